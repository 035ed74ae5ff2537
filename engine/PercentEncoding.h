#pragma once
// Percent-encoding of text in request paths (the configuration client's
// URLs, the local servers' request logs) and its decoding for a server's
// paths and forms.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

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

// text with every %XX written as its byte (and '+' as a space in a form);
// none when a '%' is not followed by two hexadecimal digits.
inline std::optional<std::string> PercentDecoded(std::string_view text, bool plusIsSpace) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex(text[i + 1]);
      const int low = hex(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += plusIsSpace && text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// The fields of an application/x-www-form-urlencoded body, in order; none
// when one is not validly encoded.
inline std::optional<std::vector<std::pair<std::string, std::string>>> FormFields(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> fields;
  while (!body.empty()) {
    const std::size_t amp = body.find('&');
    const std::string_view field = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    if (field.empty()) continue;
    const std::size_t eq = field.find('=');
    auto name = PercentDecoded(field.substr(0, eq), true);
    auto value = PercentDecoded(eq == std::string_view::npos ? std::string_view() : field.substr(eq + 1), true);
    if (!name || !value) return std::nullopt;
    fields.emplace_back(std::move(*name), std::move(*value));
  }
  return fields;
}

}  // namespace engine
