#include "engine/window/Png.h"

#include <string>

#include <stb_image_write.h>

#include "engine/Files.h"

namespace engine {
namespace {

void Append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

Status WritePng(const std::string& path, const RgbImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3) {
    return Failure("the image is empty or its size does not match its pixels");
  }
  std::string encoded;
  if (!stbi_write_png_to_func(Append, &encoded, image.width, image.height, 3, image.pixels.data(), image.width * 3)) {
    return Failure("PNG encoding failed");
  }
  // Whole or not at all: a failed write leaves what was there, and never
  // removes it (a device, an earlier screenshot).
  return WriteFileReplacing(path, encoded);
}

}  // namespace engine
