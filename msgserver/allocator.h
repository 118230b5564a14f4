#pragma once
// How the message server's allocator treats large blocks.

namespace kelm::msgserver {

// Consoles' request texts of up to 1 MiB come and go: a block that large gets a mapping of its own,
// returned when it is freed. Left alone, the C library's allocator raises its threshold once the
// first such block is freed and then keeps every freed one in its heap, so the memory a console's
// queue took stayed with the server after the console went. Called once, before any thread starts.
void KeepLargeBlocksMapped();

}  // namespace kelm::msgserver
