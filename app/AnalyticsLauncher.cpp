#include <vector>

#include "app/AnalyticsCommand.h"
#include "app/HandOver.h"

// The collector and its HTTP server live in a binary of their own, so that
// headless runs and the other tools never load the server's libraries.
int RunAnalyticsCommand(int argc, char** argv) {
  std::vector<char*> args;
  args.push_back(const_cast<char*>("cubeflow-collector"));
  args.push_back(const_cast<char*>("analytics"));
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  return HandOver("cubeflow-collector", args.data(), "cubeflow analytics", "collector", "");
}
