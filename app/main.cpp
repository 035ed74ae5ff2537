#include <cstdio>
#include <string>
#include <vector>

#include "app/Options.h"
#include "app/Session.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const ParseResult parsed = ParseOptions(args);
  if (!parsed.options) {
    std::fprintf(stderr, "cubeflow: %s\n\n%s", parsed.error.c_str(), UsageText().c_str());
    return 2;
  }
  const Options& options = *parsed.options;
  if (options.headless) return RunHeadless(options);
  std::fprintf(stderr, "cubeflow: the window is not built in this binary; use --headless\n");
  return 1;
}
