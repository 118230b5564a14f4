#pragma once
// Tar members written by hand for tests and fuzz seeds: any name, type, link, mode and size
// field, so that damaged and hostile archives are as easy to make as good ones.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace kelm::setup::testing {

struct TarEntry {
  TarEntry(std::string n, std::string d = {}, char t = '0', std::string l = {}, unsigned m = 0644,
           std::string size = {}, bool broken = false)
      : name(std::move(n)), data(std::move(d)), type(t), link(std::move(l)), mode(m), sizeField(std::move(size)),
        breakSum(broken) {}
  std::string name;
  std::string data;
  char type = '0';
  std::string link;
  unsigned mode = 0644;
  std::string sizeField;  // the size field's text; empty: the data's size
  bool breakSum = false;
};

inline std::string TarHeader(const TarEntry& e) {
  std::string h(512, '\0');
  std::memcpy(&h[0], e.name.data(), std::min<std::size_t>(e.name.size(), 100));
  std::snprintf(&h[100], 8, "%07o", e.mode);
  if (e.sizeField.empty())
    std::snprintf(&h[124], 12, "%011llo", static_cast<unsigned long long>(e.data.size()));
  else
    std::memcpy(&h[124], e.sizeField.data(), std::min<std::size_t>(e.sizeField.size(), 12));
  h[156] = e.type;
  std::memcpy(&h[157], e.link.data(), std::min<std::size_t>(e.link.size(), 100));
  std::memcpy(&h[257], "ustar", 6);
  std::memcpy(&h[263], "00", 2);
  std::memset(&h[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  if (e.breakSum) ++sum;
  std::snprintf(&h[148], 8, "%06o", sum);
  return h;
}

// The header and the data padded to whole blocks.
inline std::string TarMemberBytes(const TarEntry& e) {
  std::string padded = e.data;
  padded.resize((e.data.size() + 511) / 512 * 512, '\0');
  return TarHeader(e) + padded;
}

// One pax attribute record: "LENGTH key=value\n", LENGTH counting the whole record.
inline std::string PaxRecord(const std::string& key, const std::string& value) {
  const std::string body = " " + key + "=" + value + "\n";
  std::size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

inline std::string TarEnd() { return std::string(1024, '\0'); }

}  // namespace kelm::setup::testing
