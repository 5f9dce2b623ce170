/*
 * Runs a subband echo canceller on blocks of aligned microphone and reference samples. The
 * constructor picks the layout from the rate, and BuildBands wires per-band rings between the
 * analysis banks, the band filters, the post filter and the synthesis bank; when any piece is
 * missing the core stays unbuilt and copies the microphone through. Each block first drains output
 * left from the last call, then, hop by hop, delays the reference bands, derives one far-end
 * activity flag, filters and rebuilds the signal, parking whatever exceeds the 2048-sample room in
 * the carry ring.
 */
#include "echo_core.h"

#include <cmath>
#include <cstring>
#include <new>

#include "rt_memory.h"

namespace {

// Band rings hold more hops than one worker block produces.
constexpr int kBandRingSize = 513;
constexpr int kFlagRingSize = 517;
// Output past one block's room waits here for the next ProcessBlock.
constexpr int kCarrySize = 1024;
constexpr float kNoMinimum = 32767.0f;

// Watch bands (0-based) of the far-end activity tracker, by rate.
constexpr int32_t kEchoWatchBands8k[] = {14, 2, 13, 3, 12, 4, 11, 7};
constexpr int32_t kEchoWatchBands12k[] = {1, 14, 2, 13, 3, 5};
constexpr int32_t kEchoWatchBands16k[] = {30, 2, 29, 3, 28, 4, 27, 7};
constexpr int32_t kEchoWatchBandsWide[] = {1, 30, 2, 29, 3, 5};

template <size_t N>
void ChooseWatchBands(const int32_t (&list)[N], const int32_t** bands, int32_t* count) {
  *bands = list;
  *count = static_cast<int32_t>(N);
}

// Hops kept ahead of the measured delay, so the filters also see the echo
// that arrives a little early.
int DelayMargin(int rate) {
  if (rate <= 8000) {
    return 4;
  }
  return rate <= 16000 ? 13 : 18;
}

// A failed nothrow allocation gives false instead of an exception, so the constructor can still
// finish, unbuilt.
template <typename T>
bool MakeRing(T** ring) {
  *ring = new (std::nothrow) T();
  return *ring != nullptr;
}

}  // namespace

// A rate of exactly 16000 already takes the wide layout: 32 bands, hop 16, half length 128.
CVXEchoCore::CVXEchoCore(int sampleRate, int delay, int /*slowMode*/) : rate(sampleRate) {
  const bool narrow = rate < 16000;
  bands = narrow ? 16 : 32;
  hop = narrow ? 8 : 16;
  halfLength = narrow ? 64 : 128;
  delayFrames = DelayToFrames(delay);
  if (rate <= 8000) {
    ChooseWatchBands(kEchoWatchBands8k, &watchBands, &watchCount);
  } else if (rate <= 12000) {
    ChooseWatchBands(kEchoWatchBands12k, &watchBands, &watchCount);
  } else if (rate <= 16000) {
    ChooseWatchBands(kEchoWatchBands16k, &watchBands, &watchCount);
  } else {
    ChooseWatchBands(kEchoWatchBandsWide, &watchBands, &watchCount);
  }
  for (int j = 0; j < watchCount; ++j) {
    watchMinOlder[j] = kNoMinimum;
    watchMinCurrent[j] = kNoMinimum;
  }
  built = BuildBands();
}

bool CVXEchoCore::BuildBands() {
  bool complete = true;
  for (int b = 0; b < bands; ++b) {
    if (!(MakeRing(&errorRings[b]) && MakeRing(&outputRings[b]) && MakeRing(&micBandRings[b]) &&
          MakeRing(&refBandRings[b]) && MakeRing(&targetRings[b]) && MakeRing(&delayedRefRings[b]) &&
          MakeRing(&talkFlagRings[b]))) {
      return false;
    }
    for (CVXRingBuffer* ring : {errorRings[b], outputRings[b], micBandRings[b], refBandRings[b], targetRings[b]}) {
      ring->Resize(kBandRingSize, 0);
      complete = complete && ring->capacity > 0;
    }
    // Starting this ring at delayFrames hops is what delays the band's reference, so delayFrames
    // must already be set here.
    delayedRefRings[b]->Resize(kBandRingSize, delayFrames);
    talkFlagRings[b]->Init(kFlagRingSize);
    const EchoBandRings wiring{micBandRings[b], delayedRefRings[b], &flagRing,
                               errorRings[b],   talkFlagRings[b],   targetRings[b]};
    bandFilters[b] = new (std::nothrow) CVXEchoBandFilter(b + 1, bands, wiring);
    complete =
        complete && bandFilters[b] != nullptr && delayedRefRings[b]->capacity > 0 && talkFlagRings[b]->capacity > 0;
  }
  flagRing.Init(kFlagRingSize);
  micAnalysis.Init(bands, hop, halfLength, micBandRings, 0);
  refAnalysis.Init(bands, hop, halfLength, refBandRings, 1);
  outputSynthesis.Init(bands, hop, halfLength, outputRings);
  outputSynthesis.suppression = 0;
  postFilter = new (std::nothrow) CVXEchoPostFilter(bands, talkFlagRings, targetRings, errorRings, outputRings);
  synthWork = static_cast<float*>(AllocRtMemory(hop * kFlagRingSize * static_cast<int>(sizeof(float))));
  refHops = static_cast<float*>(AllocRtMemory(refBandRings[0]->capacity * static_cast<int>(sizeof(float))));
  carryRing.Resize(kCarrySize, 0);
  windowLength = 1000;
  windowCount = 0;
  for (int j = 0; j < watchCount; ++j) {
    // The 16 kHz list names wide-layout bands; a narrow core cannot use it.
    complete = complete && watchBands[j] < bands;
  }
  return complete && postFilter != nullptr && postFilter->gains != nullptr && synthWork != nullptr &&
         refHops != nullptr && carryRing.capacity > 0 && flagRing.capacity > 0;
}

CVXEchoCore::~CVXEchoCore() {
  for (int b = 0; b < bands; ++b) {
    delete bandFilters[b];
    delete errorRings[b];
    delete outputRings[b];
    delete micBandRings[b];
    delete refBandRings[b];
    delete delayedRefRings[b];
    delete talkFlagRings[b];
    delete targetRings[b];
  }
  delete postFilter;
  FreeRtMemory(synthWork);
  FreeRtMemory(refHops);
}

void CVXEchoCore::SetDelay(int delay) {
  delayFrames = DelayToFrames(delay);
  for (int b = 0; b < bands; ++b) {
    if (delayedRefRings[b] != nullptr) {
      delayedRefRings[b]->Resize(kBandRingSize, delayFrames);
    }
  }
}

// Counts whole 16-sample steps, rounded down, of 16 / hop hops each. At 8 kHz, 300 samples give 18
// steps, which is 36 hops, less the margin of 4, so 32. At 48 kHz the same 300 samples give 18
// hops, which is not above the margin of 18, so 18 stays.
int CVXEchoCore::DelayToFrames(int delay) const {
  if (delay == 0) {
    return 0;
  }
  const int frames = (16 / hop) * (delay / 16);
  const int margin = DelayMargin(rate);
  return frames > margin ? frames - margin : frames;
}

// The carry ring drains first so that output keeps its order; the new frames get only the room
// that is left.
int CVXEchoCore::ProcessBlock(float* mic, float* ref, int count, float* out) {
  if (!built) {
    std::memcpy(out, mic, static_cast<size_t>(count) * sizeof(float));
    return count;
  }
  int drained = 0;
  float v = 0.0f;
  while (drained < kEchoBlockLimit && carryRing.Pop(v)) {
    out[drained++] = v;
  }
  return drained + ProcessFrames(mic, ref, count, out + drained, kEchoBlockLimit - drained);
}

int CVXEchoCore::ProcessFrames(float* mic, float* ref, int n, float* out, int room) {
  int produced = 0;
  // The reference keeps its own count, so a microphone bank that stops early
  // can never send the reference bank past the end of its block.
  int refLeft = n;
  while (n > 0) {
    micAnalysis.Push(&mic, &n, 1);
    if (refAnalysis.Push(&ref, &refLeft, 1) == 0) {
      return produced;
    }
    DelayReference();
    TrackActivity();
    produced += Synthesize(&out, &room);
  }
  return produced;
}

void CVXEchoCore::DelayReference() {
  // Band by band, so that each ring changes its count once.
  const int hops = refBandRings[0]->Count();
  for (int b = 0; b < bands; ++b) {
    // A band behind band 0 gives zeros for the hops it lacks.
    refBandRings[b]->PopPadded(refHops, hops);
    delayedRefRings[b]->PushSome(refHops, hops);
  }
}

// Every delayed ring is saved, but only the watch bands are restored, because they are the only
// ones WatchHop pops.
void CVXEchoCore::TrackActivity() {
  for (int b = 0; b < bands; ++b) {
    delayedRefRings[b]->Save();
  }
  const int hops = micBandRings[0]->Count();
  for (int h = 0; h < hops; ++h) {
    flagRing.Push(WatchHop());
  }
  // The band filters see the same reference values that the tracker read.
  for (int j = 0; j < watchCount; ++j) {
    delayedRefRings[watchBands[j]]->Restore();
  }
}

// windowCount advances only when j == 0 and wraps to 0 every 1001 hops, so all watch bands swap
// their minima together, and the older minimum spans one to two windows. The flag is 1 above 10
// dB, that is, a level-to-noise ratio over 10: 12 over 1 gives about 10.8 dB and 1, while 10 over
// 1 gives exactly 10 dB and 0.
int16_t CVXEchoCore::WatchHop() {
  float level = 0.0f;
  float noise = 0.0f;
  for (int j = 0; j < watchCount; ++j) {
    float x = 0.0f;
    delayedRefRings[watchBands[j]]->Pop(x);
    watchLevel[j] = 0.95f * watchLevel[j] + 0.05f * std::fabs(x);
    if (j == 0 && ++windowCount > windowLength) {
      windowCount = 0;
    }
    if (windowCount == 0) {
      watchMinOlder[j] = watchMinCurrent[j];
      watchMinCurrent[j] = watchLevel[j];
    } else {
      watchMinOlder[j] = std::fmin(watchMinOlder[j], watchLevel[j]);
      watchMinCurrent[j] = std::fmin(watchMinCurrent[j], watchLevel[j]);
    }
    // The noise follows only levels near the recent minimum.
    if (watchMinOlder[j] > 0.5f * watchLevel[j]) {
      watchNoise[j] = watchLevel[j] > watchNoise[j] ? 0.9995f * watchNoise[j] + 0.0005f * watchLevel[j]
                                                    : 0.995f * watchNoise[j] + 0.005f * watchLevel[j];
    }
    level += watchLevel[j];
    noise += watchNoise[j];
  }
  // Noise starts at 0, so until it has followed a level, any level above 0 flags activity.
  if (noise == 0.0f) {
    return level > 0.0f ? 1 : 0;
  }
  return 10.0f * std::log10(level / noise) > 10.0f ? 1 : 0;
}

int CVXEchoCore::Synthesize(float** out, int* room) {
  // Every band filter reads the same sequence of activity flags.
  flagRing.Save();
  for (int b = 0; b < bands; ++b) {
    flagRing.Restore();
    bandFilters[b]->Process();
  }
  postFilter->Process();
  int s = 0;
  outputSynthesis.Synthesize(synthWork, &s);
  const float* result = synthWork;
  // firstHop stays set through calls that yield nothing, so only the first hop actually
  // synthesised is dropped.
  if (firstHop != 0 && s > 0) {
    // The hop that the banks' initial values produce.
    result += hop;
    s -= hop;
    firstHop = 0;
  }
  // Only the direct samples are counted here; the carried ones are counted when a later
  // ProcessBlock drains them.
  const int direct = s < *room ? s : *room;
  std::memcpy(*out, result, static_cast<size_t>(direct) * sizeof(float));
  *out += direct;
  *room -= direct;
  for (int i = direct; i < s; ++i) {
    carryRing.Push(result[i]);
  }
  return direct;
}
