#include <cstdio>

int main() {
  std::puts("cubeflow: the runtime is being assembled");
  return 0;
}
