// Screenshots as PNG files: 8-bit RGB, compressed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// `rgb` holds height rows of width x 3 bytes, top row first. Empty on failure.
std::vector<uint8_t> EncodePng(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb);
bool WritePngFile(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb);
