// Pins of the echo canceller's exact output: a band filter, the post filter,
// the core and the whole channel on fixed input, a far end through a
// laptop-like echo path with near talk and noise. A change meant only to be
// faster must leave every hash as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ios>
#include <ostream>
#include <string>
#include <vector>

#include "echo_band_filter.h"
#include "echo_channel.h"
#include "echo_core.h"
#include "echo_post_filter.h"
#include "echo_scene.h"
#include "manual_echo_threads.h"
#include "output_pin.h"
#include "signals.h"
#include "voice_scene.h"

namespace {

// Prints the actual hash in hex when it differs, so a mismatch shows the new value directly.
void ExpectPin(const vxtest::OutputHash& hash, const vxtest::OutputPin& pin) {
  EXPECT_EQ(hash.Value(), pin.ForThisBuild()) << "hash 0x" << std::hex << hash.Value();
}

// A loudspeaker close to the microphone: 2 ms of delay, a strong direct
// tap and a short, quickly decaying room.
std::vector<float> LaptopPath(int rate) { return vxscene::RoomEchoPath(rate, rate / 500, 0.7, 60.0, 30.0, 41); }

// Far end, its echo, and from the second second on a near talker in noise.
struct EchoInput {
  // Indexes mic up to count, so it relies on Convolve returning at least count samples. Before
  // sample rate, the near end adds only noise; from then on it adds speech mixed with noise.
  EchoInput(int rate, int count)
      : far(vxscene::SpeechLikeFarEnd(rate, count, 3000.0, 43)), mic(vxscene::Convolve(far, LaptopPath(rate))) {
    const vxscene::NoisySpeech near = vxscene::MakeNoisySpeech(rate, count, 1500.0, 40.0, 47);
    for (int i = 0; i < count; ++i) {
      mic[i] += i >= rate ? near.mix[i] : near.noise[i];
    }
  }
  std::vector<float> far;
  std::vector<float> mic;
};

// --- band filter -----------------------------------------------------------

struct BandCase {
  int band;
  int bands;
  int residualScaling;
  vxtest::OutputPin pin;
};

// Gives gtest a readable description of each parameter for its failure messages.
void PrintTo(const BandCase& c, std::ostream* os) {
  *os << "band " << c.band << " of " << c.bands << ", scaling " << c.residualScaling;
}

class EchoBandFilterPinTest : public ::testing::TestWithParam<BandCase> {};

// Band samples of a far end in spurts, its echo three samples later and near
// noise; the far end counts as active while its spurt lasts.
TEST_P(EchoBandFilterPinTest, ErrorsFlagsAndTargetsKeepTheirBits) {
  const BandCase c = GetParam();
  const int count = 12000;
  const std::vector<float> far = vxscene::SpeechLikeFarEnd(1000.0, count, 800.0, 51);
  const std::vector<float> near = vxscene::Noise(count, 20.0, 53);
  CVXRingBuffer mic(600);
  CVXRingBuffer ref(600);
  CVXRingBuffer error(600);
  CVXRingBuffer target(600);
  CVXShortRing activity;
  CVXShortRing talkFlag;
  activity.Init(517);
  talkFlag.Init(517);
  CVXEchoBandFilter filter(c.band, c.bands, EchoBandRings{&mic, &ref, &activity, &error, &talkFlag, &target});
  filter.residualScaling = c.residualScaling;
  vxtest::OutputHash hash;
  // Chunk sizes cycle 1, 37, 256, 8 (302 samples per cycle), so Process meets single samples, odd
  // lengths and large blocks. The 600-sample rings hold the largest chunk.
  const size_t chunks[] = {1, 37, 256, 8};
  size_t at = 0;
  for (size_t k = 0; at < far.size(); ++k) {
    for (size_t end = std::min(far.size(), at + chunks[k % 4]); at < end; ++at) {
      mic.Push((at >= 3 ? 0.6f * far[at - 3] : 0.0f) + near[at]);
      ref.Push(far[at]);
      // The far end counts as active while its magnitude is above 100.
      activity.Push(std::fabs(far[at]) > 100.0f ? 1 : 0);
    }
    filter.Process();
    float v = 0.0f;
    int16_t flag = 0;
    // The hash order is errors, then targets, then flags as floats, chunk by chunk. Reordering
    // these loops changes the hash even when the outputs are the same.
    while (error.Pop(v)) {
      hash.Add(&v, 1);
    }
    while (target.Pop(v)) {
      hash.Add(&v, 1);
    }
    while (talkFlag.Pop(flag)) {
      const float f = flag;
      hash.Add(&f, 1);
    }
  }
  // The final coefficients are hashed too, so a change that leaves the outputs alone but shifts
  // the taps still fails.
  hash.Add(filter.coefficients.base, static_cast<size_t>(filter.taps));
  ExpectPin(hash, c.pin);
}

INSTANTIATE_TEST_SUITE_P(Bands, EchoBandFilterPinTest,
                         ::testing::Values(
                             BandCase{1, 16, 1, {0x3cabfa119350ebdb, 0x3cabfa119350ebdb, 0x3cabfa119350ebdb}},
                             BandCase{4, 16, 1, {0xb5413ed73c28edc1, 0xb5413ed73c28edc1, 0xb5413ed73c28edc1}},
                             BandCase{8, 16, 0, {0xb2543cef855a4b0d, 0xb2543cef855a4b0d, 0xb2543cef855a4b0d}},
                             BandCase{1, 32, 0, {0xa73f10e690bc3fe7, 0xa73f10e690bc3fe7, 0xa73f10e690bc3fe7}},
                             BandCase{16, 32, 1, {0x59d660298836cbc4, 0x59d660298836cbc4, 0x59d660298836cbc4}},
                             BandCase{30, 32, 1, {0x9243000ccc145628, 0x9243000ccc145628, 0x9243000ccc145628}}),
                         [](const auto& info) {
                           return "Band" + std::to_string(info.param.band) + "Of" + std::to_string(info.param.bands) +
                                  "Scaling" + std::to_string(info.param.residualScaling);
                         });

// --- post filter -----------------------------------------------------------

struct PostCase {
  int bands;
  int enabled;
  vxtest::OutputPin pin;
};

void PrintTo(const PostCase& c, std::ostream* os) { *os << c.bands << " bands, enabled " << c.enabled; }

class EchoPostFilterPinTest : public ::testing::TestWithParam<PostCase> {};

// Flags that leave a majority of quiet bands now and then, random targets
// and band samples.
TEST_P(EchoPostFilterPinTest, GainedBandsKeepTheirBits) {
  const PostCase c = GetParam();
  // The rings are owned through unique_ptr, so their addresses stay fixed while the store vectors
  // grow. The raw pointer arrays handed to the post filter stay valid.
  std::vector<std::unique_ptr<CVXShortRing>> flagStore;
  std::vector<std::unique_ptr<CVXRingBuffer>> ringStore;
  std::vector<CVXShortRing*> flags;
  std::vector<CVXRingBuffer*> targets;
  std::vector<CVXRingBuffer*> in;
  std::vector<CVXRingBuffer*> out;
  for (int b = 0; b < c.bands; ++b) {
    flags.push_back(flagStore.emplace_back(std::make_unique<CVXShortRing>()).get());
    flags.back()->Init(517);
    for (std::vector<CVXRingBuffer*>* rings : {&targets, &in, &out}) {
      rings->push_back(ringStore.emplace_back(std::make_unique<CVXRingBuffer>(600)).get());
    }
  }
  CVXEchoPostFilter post(c.bands, flags.data(), targets.data(), in.data(), out.data());
  post.enabled = c.enabled;
  vxscene::Xorshift random(61);
  vxtest::OutputHash hash;
  for (int round = 0; round < 60; ++round) {
    // Each round pushes 1 to 40 hops per band, and draws its own share of quiet flags.
    const int hops = 1 + static_cast<int>(random.Next() % 40);
    const double quietShare = random.Unit();
    for (int h = 0; h < hops; ++h) {
      for (int b = 0; b < c.bands; ++b) {
        // The draws per band per hop come in a fixed order: flag, target, then input in -1000 to
        // 1000. Changing that order changes the random sequence and so every pinned hash.
        flags[b]->Push(random.Unit() < quietShare ? 0 : 1);
        targets[b]->Push(static_cast<float>(random.Unit()));
        in[b]->Push(static_cast<float>(2000.0 * random.Unit() - 1000.0));
      }
    }
    post.Process();
    for (int b = 0; b < c.bands; ++b) {
      float v = 0.0f;
      while (out[b]->Pop(v)) {
        hash.Add(&v, 1);
      }
    }
  }
  ExpectPin(hash, c.pin);
}

INSTANTIATE_TEST_SUITE_P(Layouts, EchoPostFilterPinTest,
                         ::testing::Values(
                             PostCase{16, 1, {0x2a9a65e181f91009, 0x2a9a65e181f91009, 0x2a9a65e181f91009}},
                             PostCase{32, 1, {0x7037241fb91469a6, 0x7037241fb91469a6, 0x7037241fb91469a6}},
                             PostCase{32, 0, {0xc285984e0581e2e1, 0xc285984e0581e2e1, 0xc285984e0581e2e1}}),
                         [](const auto& info) {
                           return std::to_string(info.param.bands) + "BandsEnabled" +
                                  std::to_string(info.param.enabled);
                         });

// --- core --------------------------------------------------------------------

struct CoreCase {
  int rate;
  int refSuppression;
  vxtest::OutputPin pin;
};

void PrintTo(const CoreCase& c, std::ostream* os) {
  *os << c.rate << " Hz, reference suppression " << c.refSuppression;
}

class EchoCorePinTest : public ::testing::TestWithParam<CoreCase> {};

// Blocks of the sizes the worker hands over, the delay a little off the
// path's so that the margin hops matter.
TEST_P(EchoCorePinTest, CancelledMicrophoneKeepsItsBits) {
  const CoreCase c = GetParam();
  const EchoInput input(c.rate, 6 * c.rate);
  // rate / 400 is 20 samples at 8000 Hz, against the path's 16, and 60 at 24000 Hz, against 48.
  CVXEchoCore core(c.rate, c.rate / 400, 0);
  ASSERT_TRUE(core.Built());
  core.refAnalysis.suppression = c.refSuppression;
  // The block sizes cycle. The loop bound keeps 2048 samples ahead, so even the largest block
  // never reads past the input.
  const int blocks[] = {2048, 248, 512, 8, 80, 1024};
  std::vector<float> mic = input.mic;
  std::vector<float> far = input.far;
  std::vector<float> out(kEchoBlockLimit);
  vxtest::OutputHash hash;
  size_t at = 0;
  for (size_t k = 0; at + 2048 <= mic.size(); ++k) {
    const int n = blocks[k % 6];
    // ProcessBlock can return a different count than it was given, so only m output samples are
    // hashed.
    const int m = core.ProcessBlock(mic.data() + at, far.data() + at, n, out.data());
    hash.Add(out.data(), static_cast<size_t>(m));
    at += static_cast<size_t>(n);
  }
  ExpectPin(hash, c.pin);
}

INSTANTIATE_TEST_SUITE_P(Rates, EchoCorePinTest,
                         ::testing::Values(
                             CoreCase{8000, 1, {0x9fdf1aaf10d1ad00, 0xbce818145cd5f5c1, 0xbce818145cd5f5c1}},
                             CoreCase{8000, 0, {0x5f489e61a83ce967, 0xce5a25d705509a1b, 0xce5a25d705509a1b}},
                             CoreCase{24000, 1, {0x9944db1711022b7f, 0xe81c8a0ef2a01456, 0xe81c8a0ef2a01456}},
                             CoreCase{24000, 0, {0x1d8136ff068fd69d, 0x2db935fde334a094, 0x2db935fde334a094}}),
                         [](const auto& info) {
                           return "Rate" + std::to_string(info.param.rate) + "Suppression" +
                                  std::to_string(info.param.refSuppression);
                         });

// --- channel -------------------------------------------------------------------

struct ChannelCase {
  int rate;
  int probeMode;
  vxtest::OutputPin pin;
};

void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.rate << " Hz, probe mode " << c.probeMode; }

class EchoChannelPinTest : public ::testing::TestWithParam<ChannelCase> {};

// The channel as the engine builds it, in 10 ms periods, its worker and
// delay measurement run on this thread after each microphone block: what it
// plays goes through the path to the microphone, which also hears the near
// talker. Both what it plays and the cancelled microphone are pinned.
TEST_P(EchoChannelPinTest, PlayedAndCancelledSamplesKeepTheirBits) {
  const ChannelCase c = GetParam();
  // One 10 ms period: 80 samples at 8000 Hz and 240 at 24000 Hz.
  const int block = c.rate / 100;
  const int count = 5 * c.rate;
  const std::vector<float> far = vxscene::SpeechLikeFarEnd(c.rate, count, 3000.0, 43);
  const vxscene::NoisySpeech near = vxscene::MakeNoisySpeech(c.rate, count, 1500.0, 40.0, 47);
  vxscene::EchoLoop loop(LaptopPath(c.rate));
  vxscene::ManualEchoThreads threads;
  CVXEchoChannel channel(c.rate, -1, 1, 1, 16, c.probeMode, 0, &threads);
  ASSERT_NE(channel.core, nullptr);
  // Reference tracking, reference suppression and the microphone high-pass are switched off for
  // this pin.
  channel.refTracking = 0;
  channel.core->refAnalysis.suppression = 0;
  channel.highPassMic = 0;
  channel.StartWorker();
  if (c.probeMode != 0) {
    // Only when probing, the delay offset is set to -8 at 8000 Hz and -2 otherwise.
    channel.delayOffset = c.rate == 8000 ? -8 : -2;
  }
  std::vector<float> played(static_cast<size_t>(block));
  std::vector<float> out(static_cast<size_t>(2 * block));
  vxtest::OutputHash hash;
  for (int at = 0; at + block <= count; at += block) {
    channel.PushFarEnd(far.data() + at, block);
    const int p = channel.PullFarEnd(played.data(), block);
    // PullFarEnd can return fewer than a block. Zeroing the rest keeps the hash and the echo loop
    // fed with a full period of known samples.
    std::fill(played.begin() + p, played.end(), 0.0f);
    hash.Add(played);
    loop.Play(played.data(), block);
    std::vector<float> mic = loop.Hear(block);
    for (int i = 0; i < block; ++i) {
      // The echo heard in this period is what was played this same period, plus near-end noise,
      // and from the first second on, near-end speech.
      mic[i] += at >= c.rate ? near.mix[at + i] : near.noise[at + i];
    }
    channel.PushNearEnd(mic.data(), block);
    // After the near block is pushed, the worker runs on this thread. The output is pulled only
    // then, and pending delay measurements run last, keeping each period in a fixed order.
    vxscene::ManualEchoThreads::Drain(&channel);
    hash.Add(out.data(), static_cast<size_t>(channel.PullNearEnd(out.data(), 2 * block)));
    threads.RunPendingDelays();
  }
  // By the end of five seconds, delay calibration must have finished.
  EXPECT_EQ(channel.calibrating.load(), 0);
  ExpectPin(hash, c.pin);
}

INSTANTIATE_TEST_SUITE_P(Rates, EchoChannelPinTest,
                         ::testing::Values(
                             ChannelCase{8000, 1, {0xa67c360ecdc0c511, 0xcf88314a07594210, 0xcf88314a07594210}},
                             ChannelCase{8000, 0, {0x75fa0818378045df, 0xab6479d4e947feeb, 0xab6479d4e947feeb}},
                             ChannelCase{24000, 1, {0x637073086ef3efc9, 0xba05d7e333ec2042, 0xba05d7e333ec2042}},
                             ChannelCase{24000, 0, {0x10ee3a5e6cf42eb8, 0xd096892eb773d017, 0xd096892eb773d017}}),
                         [](const auto& info) {
                           return "Rate" + std::to_string(info.param.rate) + "ProbeMode" +
                                  std::to_string(info.param.probeMode);
                         });

}  // namespace
