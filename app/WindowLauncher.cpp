#include "app/HandOver.h"
#include "app/Session.h"

// The window and its libraries live in a binary of their own, so that
// headless runs and tools never load them.
int RunWindowed(const Options&, char** argv) {
  return HandOver("cubeflow-window", argv, "cubeflow", "window", "; run with --headless");
}
