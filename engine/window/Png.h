#pragma once
// PNG files of 8-bit RGB images.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/Result.h"

namespace engine {

struct RgbImage {
  int width = 0;
  int height = 0;
  // Rows top to bottom, three bytes per pixel.
  std::vector<std::uint8_t> pixels;
};

// Encodes `image` and writes it to `path` as WriteFileReplacing does.
Status WritePng(const std::string& path, const RgbImage& image);

}  // namespace engine
