/*
 * Fixes glibc's mmap threshold at 128 KiB; other C libraries are left alone.
 */
#include "msgserver/allocator.h"

#include <malloc.h>

namespace kelm::msgserver {

void KeepLargeBlocksMapped() {
#ifdef __GLIBC__
  (void)::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace kelm::msgserver
