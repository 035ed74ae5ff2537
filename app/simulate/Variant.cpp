#include "app/simulate/Variant.h"

#include <cctype>

namespace simulate {

VariantResult ParseVariant(const std::string& text) {
  const size_t colon = text.find(':');
  Variant variant;
  variant.name = text.substr(0, colon);
  if (variant.name.empty()) return {std::nullopt, "variant '" + text + "' needs a name before the colon"};
  for (const unsigned char c : variant.name) {
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') {
      return {std::nullopt, "variant name '" + variant.name + "' may hold only letters, digits, '-', '_' and '.'"};
    }
  }
  if (colon == std::string::npos) return {variant, {}};
  variant.assignments = text.substr(colon + 1);
  if (variant.assignments.empty()) return {std::nullopt, "variant " + variant.name + " needs SETTING=VALUE after ':'"};
  if (const std::string error = ApplySettingOverrides(variant.assignments, variant.overrides); !error.empty()) {
    return {std::nullopt, "variant " + variant.name + ": " + error};
  }
  return {variant, {}};
}

}  // namespace simulate
