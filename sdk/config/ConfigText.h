#pragma once
// Text helpers of the configuration document: the text form of a JSON value
// and the two kinds of trimming it uses.
#include <string>
#include <string_view>

#include "engine/Json.h"

namespace IDCheckerInternalKestrune {

using engine::Json;

// A string as it is, null as empty, anything else as compact JSON (123 -> "123").
std::string ValueText(const Json& value);
// Removes leading and trailing space characters (U+0020) only.
std::string TrimSpaces(std::string_view text);
// Removes leading and trailing white space: spaces, tabs, line breaks.
std::string TrimWhiteSpace(std::string_view text);
// ASCII lower case.
std::string ToLower(std::string text);

}  // namespace IDCheckerInternalKestrune
