#pragma once
// The request log of the local servers (the analytics collector, the
// configuration server): one line an answer.
#include <string>
#include <string_view>

namespace platform {

// "METHOD PATH STATUS": the path cut to 300 bytes, those outside printable
// ASCII written as %XX; for the server's own failures (5xx) the "error" of
// its JSON answer follows in brackets, so that the console says why.
std::string RequestLogLine(std::string_view method, std::string_view path, int status, std::string_view answer);

}  // namespace platform
