/*
 * Splits a variant's text at its first colon into a checked name and its settings, which
 * ApplySettingOverrides turns into the overrides.
 */
#include "app/simulate/Variant.h"

#include <cctype>

namespace simulate {

engine::Result<Variant> ParseVariant(const std::string& text) {
  const size_t colon = text.find(':');
  Variant variant;
  // Without a colon, npos makes substr take the whole text as the name.
  variant.name = text.substr(0, colon);
  if (variant.name.empty()) return engine::Failure("variant '" + text + "' needs a name before the colon");
  // The type is unsigned because isalnum is undefined for negative char values.
  for (const unsigned char c : variant.name) {
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') {
      return engine::Failure("variant name '" + variant.name + "' may hold only letters, digits, '-', '_' and '.'");
    }
  }
  if (colon == std::string::npos) return variant;
  variant.assignments = text.substr(colon + 1);
  // So "slow" is accepted but "slow:" is not.
  if (variant.assignments.empty()) return engine::Failure("variant " + variant.name + " needs SETTING=VALUE after ':'");
  if (const engine::Status applied = ApplySettingOverrides(variant.assignments, variant.overrides); !applied) {
    return engine::Failure("variant " + variant.name + ": " + applied.Error());
  }
  return variant;
}

}  // namespace simulate
