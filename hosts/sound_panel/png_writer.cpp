/*
 * Encodes 8-bit RGB pixels as PNG in memory with stb_image_write, collecting its output through a
 * callback into a byte vector, and can write that vector to a file. Size checks before encoding
 * keep the encoder's int counts in range; an empty vector means failure.
 */
#include "png_writer.h"

#include <cstdio>
#include <limits>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace {

// stb calls this with each piece of output; context is the vector being filled.
void Append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

std::vector<uint8_t> EncodePng(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> out;
  // The encoder counts its filtered rows and its output in int.
  const uint64_t filtered = (uint64_t{width} * 3 + 1) * height;
  // Dividing rgb.size() instead of multiplying width by height avoids overflow while rejecting a
  // buffer too short for the image.
  if (width == 0 || height == 0 || filtered > std::numeric_limits<int>::max() / 2 ||
      rgb.size() / 3 / width < height)
    return out;
  const int stride = static_cast<int>(width * 3);
  if (!stbi_write_png_to_func(Append, &out, static_cast<int>(width), static_cast<int>(height), 3, rgb.data(), stride))
    out.clear();
  return out;
}

bool WritePngFile(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> png = EncodePng(width, height, rgb);
  if (png.empty()) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  // fclose is checked as well, since buffered data can fail to be written when the file is closed.
  return std::fclose(f) == 0 && ok;
}
