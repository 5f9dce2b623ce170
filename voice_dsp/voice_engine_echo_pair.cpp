/*
 * Builds and tears down the two echo channels that the engine shares between its threads. Both
 * channels are configured identically and started before the pair is published.
 */
#include "voice_engine_echo_pair.h"

#include <new>

namespace {

// All settings are written before StartWorker, so the worker never runs with defaults. A failed
// allocation yields null.
CVXEchoChannel* BuildChannel(int rate, int probeMode, int slowMode, CVXEchoThreadStarter* starter) {
  auto* channel = new (std::nothrow) CVXEchoChannel(rate, -1, 1, 1, 16, probeMode, slowMode, starter);
  if (channel == nullptr) {
    return nullptr;
  }
  channel->refTracking = 0;
  channel->residualScaling = 1;
  channel->levelControl = 0;
  channel->outputScale = 1.0f;
  if (CVXEchoCore* core = channel->core) {
    core->refAnalysis.suppression = 0;
    for (int b = 0; b < core->bands; ++b) {
      if (core->bandFilters[b] != nullptr) {
        core->bandFilters[b]->residualScaling = 1;
      }
    }
    core->levelControl = 0;
    core->outputScale = 1.0f;
  }
  // The engine high-passes the microphone before the channel.
  channel->highPassMic = 0;
  channel->StartWorker();
  return channel;
}

}  // namespace

VXEchoPair::VXEchoPair(int rate, int probeMode, int slowMode, CVXEchoThreadStarter* starter)
    : left(BuildChannel(rate, probeMode, slowMode, starter)), right(BuildChannel(rate, probeMode, slowMode, starter)) {}

VXEchoPair::~VXEchoPair() {
  delete left;
  delete right;
}
