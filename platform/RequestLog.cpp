/*
 * Assembles one log line from its arguments alone, and parses the answer only when the status is
 * 500 or above.
 */
#include "platform/RequestLog.h"

#include <nlohmann/json.hpp>

#include "engine/Json.h"
#include "engine/PercentEncoding.h"

namespace platform {

std::string RequestLogLine(std::string_view method, std::string_view path, int status, std::string_view answer) {
  // The cut comes before the escaping, so 300 bytes can grow to 900 characters.
  std::string line = std::string(method) + " " +
                     engine::PercentEncoded(path.substr(0, 300),
                                            [](unsigned char c) { return c >= 0x21 && c < 0x7f && c != '%'; }) +
                     " " + std::to_string(status);
  if (status >= 500) {
    const auto body = engine::ParseJson<nlohmann::json>(answer);
    if (body.is_object() && body.contains("error") && body["error"].is_string()) {
      line += " (" + body["error"].get<std::string>() + ")";
    }
  }
  return line;
}

}  // namespace platform
