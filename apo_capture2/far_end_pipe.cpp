/*
 * Builds and checks the pipe header, the block sizes and the reply length; each check is a pure
 * function of sizes and header fields.
 */
#include "far_end_pipe.h"

#include <cstring>

FarEndPipeHeader MakeFarEndHeader(int sampleRate) { return {VX_PACKET_MAGIC, sampleRate, 1}; }

bool DecodeFarEndHeader(const void* data, size_t size, FarEndPipeHeader* out) {
  if (size != kFarEndHeaderBytes) return false;
  std::memcpy(out, data, kFarEndHeaderBytes);
  return true;
}

bool FarEndHeaderAccepted(const FarEndPipeHeader& header, int captureRate) {
  return header.magic == VX_PACKET_MAGIC && header.sampleRate == captureRate;
}

bool FarEndFormatUsable(const FarEndPipeHeader& header) {
  return header.sampleRate >= 8000 && header.sampleRate <= 192000 && header.channels >= 1 && header.channels <= 4;
}

bool FarEndBlockValid(size_t bytes) {
  // Example: 16384 bytes (4096 floats) passes, 6 bytes fails the multiple-of-4 test, and 0 bytes
  // fails the minimum.
  return bytes >= sizeof(FarEndSample) && bytes <= kFarEndPipeBufferBytes && bytes % sizeof(FarEndSample) == 0;
}

size_t FarEndReplyBytes(size_t blockBytes, int samples) {
  // Example: a 400-byte block whose processing gave no samples replies with 400 bytes, and one
  // that gave 80 samples replies with 320 bytes.
  return samples > 0 ? static_cast<size_t>(samples) * sizeof(FarEndSample) : blockBytes;
}
