#pragma once
// Event bodies written straight into their text, without building a JSON
// tree first. Each function appends exactly what ToJsonText (engine/Json.h)
// writes for the same value: plain text and whole numbers here, anything
// else (escapes, other scripts, floating point) through it.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform::analytics {

void AppendJson(std::string& out, const nlohmann::ordered_json& value);
// A JSON string of text.
void AppendJsonString(std::string& out, std::string_view text);
void AppendJsonInteger(std::string& out, std::int64_t value);

}  // namespace platform::analytics
