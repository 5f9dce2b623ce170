// The far-end reference pipe as both ends speak it. The render effect is the
// client: right after it opens the pipe it writes one FarEndPipeHeader, then
// per buffer one block of its mono signal and, unless the capture record
// holds FarEndListenOnly, reads the reply with a buffer of the block's size.
// The capture effect is the server: it answers every block with the samples
// to play (the block itself, or the calibration probe). Any failed write or
// read makes the client close its handle and open again on a later buffer,
// starting over with the header. The pipe is duplex, byte mode and one
// instance, so the exchange relies on strict alternation, not on message
// boundaries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings_records.h"

constexpr wchar_t kFarEndPipeName[] = L"\\\\.\\pipe\\VXZLWavecalmData";
// Buffer of each direction, and the largest block the server reads.
constexpr uint32_t kFarEndPipeBufferBytes = 16384;
constexpr uint32_t kFarEndMaxBlockSamples = kFarEndPipeBufferBytes / sizeof(float);
constexpr uint32_t kFarEndPipeTimeoutMs = 1000;

// Three little-endian 32-bit words.
struct FarEndPipeHeader {
  uint32_t magic;      // VX_PACKET_MAGIC
  int32_t sampleRate;  // the render stream's rate in Hz
  int32_t channels;    // samples per frame of the blocks; the render side sends 1
};
static_assert(sizeof(FarEndPipeHeader) == 12);
constexpr size_t kFarEndHeaderBytes = sizeof(FarEndPipeHeader);

// A block (`FarEndBlock`) has no header of its own: interleaved 32-bit
// little-endian floats, full scale +-1.0, `channels` samples per frame.
using FarEndSample = float;
static_assert(sizeof(FarEndSample) == 4);

// What the render side sends right after opening.
FarEndPipeHeader MakeFarEndHeader(int sampleRate);
// Exactly 12 bytes make a header; anything shorter or longer is refused.
bool DecodeFarEndHeader(const void* data, size_t size, FarEndPipeHeader* out);
// The capture side serves a far end of the magic at its own stream's rate.
bool FarEndHeaderAccepted(const FarEndPipeHeader& header, int captureRate);
// An accepted header's format reaches the engine only within these bounds.
bool FarEndFormatUsable(const FarEndPipeHeader& header);
// A block is 1 to kFarEndMaxBlockSamples whole samples.
bool FarEndBlockValid(size_t bytes);
// The reply to a block of `blockBytes` whose processing gave `samples`
// samples: those, or, when there are none, the block's length of zeros (a
// 0-byte write on a byte pipe never reaches the reader, who would wait for
// good).
size_t FarEndReplyBytes(size_t blockBytes, int samples);
