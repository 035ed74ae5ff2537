#pragma once
// Percent-encoding of names in request paths, for the client's URLs and the
// server's request log.
#include <string>
#include <string_view>

namespace platform::configserver {

// text with every byte for which keep is false written as %XX.
template <class Keep>
std::string PercentEncoded(std::string_view text, Keep keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

}  // namespace platform::configserver
