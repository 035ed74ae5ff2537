/*
 * Encodes the image in memory first and only then opens the file, so an encoding failure leaves an
 * existing file untouched.
 */
#include "engine/window/Png.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <stb_image_write.h>

namespace engine {
namespace {

void Append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

Status WritePng(const std::string& path, const RgbImage& image) {
  // Widening before multiplying keeps the product from overflowing int; a 2 x 2 image needs 12
  // bytes.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3) {
    return Failure("the image is empty or its size does not match its pixels");
  }
  std::vector<std::uint8_t> encoded;
  if (!stbi_write_png_to_func(Append, &encoded, image.width, image.height, 3, image.pixels.data(), image.width * 3)) {
    return Failure("PNG encoding failed");
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    return Failure("cannot open '" + path + "' for writing: " + std::strerror(errno));
  }
  const bool written = std::fwrite(encoded.data(), 1, encoded.size(), file) == encoded.size();
  // fclose may change errno, so the reason for a failed write is saved first.
  const int writeErrno = errno;
  // Buffered bytes may reach the disk only here, so closing can fail after a good fwrite.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::string why = "cannot write '" + path + "': " + std::strerror(written ? errno : writeErrno);
    // Leaves no truncated PNG behind.
    std::remove(path.c_str());
    return Failure(std::move(why));
  }
  return {};
}

}  // namespace engine
