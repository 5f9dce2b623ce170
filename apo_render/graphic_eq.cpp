#include "graphic_eq.h"

#include <new>
#include <optional>

#include "denormal_flush_scope.h"

namespace {

// Channels with a slot: pairs up to 5.1, all eight only for 7.1; any other
// layout of more channels is taken as 5.1 with extras.
int SlotCount(int channels) {
  if (channels == 8) {
    return 8;
  }
  if (channels >= 6) {
    return 6;
  }
  if (channels >= 4) {
    return 4;
  }
  return channels >= 2 ? 2 : 1;
}

}  // namespace

CVXGraphicEQ::~CVXGraphicEQ() { DeleteSlots(); }

int CVXGraphicEQ::Setup(int rate, int channels_, int bits, float factor) {
  if (rate != sampleRate || channels_ != channels || bits != bitsPerSample || factor != bandwidthFactor) {
    sampleRate = rate;
    channels = channels_;
    bitsPerSample = bits;
    bandwidthFactor = factor;
    DeleteSlots();
  }
  // A frame without samples, or a rate the bands cannot be designed for, has nothing to equalize.
  if (channelEq[0] != nullptr || channels < 1 || rate <= 0) {
    return 0;
  }
  const int slots = SlotCount(channels);
  for (int i = 0; i < slots; ++i) {
    channelEq[i] = new (std::nothrow) CVXChannelEQ(static_cast<float>(rate), bits, factor);
    if (channelEq[i] == nullptr) {
      // All slots or none: a partial set would equalize some channels only.
      DeleteSlots();
      return 0;
    }
    channelEq[i]->channelStride = channels;
    channelEq[i]->channelIndex = i;
  }
  return 1;
}

void CVXGraphicEQ::SetGains(const float gains[kEqBandCount]) {
  for (CVXChannelEQ* slot : channelEq) {
    if (slot == nullptr) {
      break;
    }
    slot->SetGains(gains);
  }
}

void CVXGraphicEQ::Process(const float* in, float* out, int count) {
  if (channelEq[0] == nullptr) {
    return;
  }
  // Only working bands decay into the slow subnormal range; with none at
  // work the samples pass with their bits as they are, subnormals included.
  std::optional<DenormalFlushScope> flushDenormals;
  if (channelEq[0]->Active()) {
    flushDenormals.emplace();
  }
  for (CVXChannelEQ* slot : channelEq) {
    if (slot == nullptr) {
      break;
    }
    slot->Process(in, out, count);
  }
}

void CVXGraphicEQ::DeleteSlots() {
  for (CVXChannelEQ*& slot : channelEq) {
    delete slot;
    slot = nullptr;
  }
}
