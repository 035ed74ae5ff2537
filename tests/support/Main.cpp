#include <gtest/gtest.h>

#include "engine/Log.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Tests read the log through listeners; keep the output readable.
  engine::Log::SetStderrSink(false);
  return RUN_ALL_TESTS();
}
