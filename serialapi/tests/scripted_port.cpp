/*
 * Helpers for tests that run the library on scripted ports: connecting with autoconnect, and
 * building little-endian reply bytes.
 */
#include "serialapi/tests/scripted_port.h"

namespace glimmora::testing {

bool ScriptedLibrary::connect() {
  settings.autoconnect = 1;
  if (lib->initialize() != 0) return false;
  return eventually([this] { return lib->link().ready(); });
}

Bytes replyFrame(std::uint16_t code, Bytes payload) {
  // The code goes low byte first, followed by two zero bytes: replyFrame(0x0102, {9}) gives {02,
  // 01, 00, 00, 09}.
  payload.insert(payload.begin(), {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8), 0, 0});
  return payload;
}

Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace glimmora::testing
