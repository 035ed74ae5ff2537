/*
 * Builds the token names from the KESTRUNE_TOKEN_TYPES table, as written and in lower case. The
 * first lookup fills both lists; later ones only index them by enumerator value.
 */
#include "sdk/config/TokenType.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace Kestrune::IDChecker {
namespace {

// In value order.
#define KESTRUNE_TOKEN_NAME(name, value) #name,
constexpr std::array<const char*, kTokenTypeCount> kNames = {KESTRUNE_TOKEN_TYPES(KESTRUNE_TOKEN_NAME)};
#undef KESTRUNE_TOKEN_NAME

struct Names {
  std::array<std::string, kTokenTypeCount> enumerator;
  std::array<std::string, kTokenTypeCount> lower;
  Names() {
    for (size_t i = 0; i < kNames.size(); ++i) {
      enumerator[i] = kNames[i];
      lower[i] = enumerator[i];
      // The unsigned char parameter matters: std::tolower is undefined for negative values other
      // than EOF.
      std::transform(lower[i].begin(), lower[i].end(), lower[i].begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
  }
};

const Names& names() {
  static const Names n;
  return n;
}

// Relies on the table's values running from 0 without gaps. With 45 tokens, 44 is the last valid
// index; -1 or 45 gives the shared empty string.
const std::string& Pick(const std::array<std::string, kTokenTypeCount>& list, TokenType type) {
  static const std::string none;
  const auto index = static_cast<std::int32_t>(type);
  return index >= 0 && index < kTokenTypeCount ? list[static_cast<size_t>(index)] : none;
}

}  // namespace

const std::string& TokenTypeName(TokenType type) { return Pick(names().enumerator, type); }
const std::string& TokenName(TokenType type) { return Pick(names().lower, type); }

}  // namespace Kestrune::IDChecker
