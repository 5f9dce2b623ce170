// Pins of the subband suppressor's exact output at each rate the voice engine
// runs it, mono and as one channel of a stereo stream, suppression on and off.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "output_pin.h"
#include "subband_suppressor.h"
#include "voice_scene.h"

namespace {

struct PinCase {
  const char* name;
  int rate;
  int channels;
  int suppression;
  // Blocks between two flips of the switch, 0 for none.
  int flipEvery;
  vxtest::OutputPin pin;
};

// Three seconds take the tracker past its last window growth (1000 hops).
constexpr double kSeconds = 3.0;

// Speech in noise, one talker per channel, interleaved.
std::vector<float> Input(int rate, int channels) {
  const int samples = static_cast<int>(kSeconds * rate);
  std::vector<float> x(static_cast<size_t>(samples * channels));
  for (int c = 0; c < channels; ++c) {
    const std::vector<float> mix = vxscene::MakeNoisySpeech(rate, samples, 3000.0, 300.0, 11u + static_cast<uint32_t>(c)).mix;
    for (int k = 0; k < samples; ++k) {
      x[static_cast<size_t>(k * channels + c)] = mix[static_cast<size_t>(k)];
    }
  }
  return x;
}

// One suppressor per channel, as the engine keeps them, fed 10 ms blocks in
// place; the hash covers every element each call wrote, channel by channel.
uint64_t RunPin(const PinCase& c) {
  std::vector<float> x = Input(c.rate, c.channels);
  std::vector<CVXSubbandSuppressor> channels(static_cast<size_t>(c.channels));
  for (int ch = 0; ch < c.channels; ++ch) {
    CVXSubbandSuppressor& s = channels[static_cast<size_t>(ch)];
    s.SetRate(c.rate);
    s.SetChannel(ch, c.channels);
    s.SetSuppression(c.suppression);
  }
  const int block = c.rate / 100 * c.channels;
  std::vector<float> out(static_cast<size_t>(block));
  vxtest::OutputHash hash;
  int on = c.suppression;
  int blocks = 0;
  for (size_t at = 0; at + static_cast<size_t>(block) <= x.size(); at += static_cast<size_t>(block)) {
    if (c.flipEvery != 0 && blocks != 0 && blocks % c.flipEvery == 0) {
      on = 1 - on;
      for (CVXSubbandSuppressor& s : channels) {
        s.SetSuppression(on);
      }
    }
    ++blocks;
    for (int ch = 0; ch < c.channels; ++ch) {
      const int written = channels[static_cast<size_t>(ch)].Process(x.data() + at, block, out.data(), block);
      for (int i = ch; i < written; i += c.channels) {
        hash.Add(&out[static_cast<size_t>(i)], 1);
      }
    }
  }
  return hash.Value();
}

const PinCase kCases[] = {
    {"Mono8000On", 8000, 1, 1, 0, {0x8e36755df721764aull, 0xa2f9b2a788fe7423ull, 0xa2f9b2a788fe7423ull}},
    {"Mono8000Off", 8000, 1, 0, 0, {0xb6d38c318ca6fc48ull, 0x60e4e82d330f265ull, 0x60e4e82d330f265ull}},
    {"Mono16000On", 16000, 1, 1, 0, {0xe275ae99bb048177ull, 0x99d5793c52e25fc2ull, 0x99d5793c52e25fc2ull}},
    {"Mono16000Off", 16000, 1, 0, 0, {0x24e4cdd7dd3caaeull, 0x6af821a7e62ce4a9ull, 0x6af821a7e62ce4a9ull}},
    {"Mono24000On", 24000, 1, 1, 0, {0x6ac4886ee6d90b47ull, 0x568dcf29e17fed3dull, 0x568dcf29e17fed3dull}},
    {"Mono24000Off", 24000, 1, 0, 0, {0x11047afbe0c3627dull, 0x43bea5a4ee5ce905ull, 0x43bea5a4ee5ce905ull}},
    {"Mono48000On", 48000, 1, 1, 0, {0x7a9f0267e53c826aull, 0x5036c06f814ca560ull, 0x5036c06f814ca560ull}},
    {"Mono48000Off", 48000, 1, 0, 0, {0x7eada50cb2a7efd1ull, 0x3c2c37b990ea39c2ull, 0x3c2c37b990ea39c2ull}},
    {"Stereo16000On", 16000, 2, 1, 0, {0xc71d8a921c72539dull, 0xc7567e7606aa65dfull, 0xc7567e7606aa65dfull}},
    {"Stereo48000On", 48000, 2, 1, 0, {0x4db98873742ccc25ull, 0xd76a67192ea1fe4aull, 0xd76a67192ea1fe4aull}},
    // Switched on after a second, off again after two.
    {"Mono16000Flipped", 16000, 1, 0, 100, {0xb8797bcacd5c6d2bull, 0x49017a9373c30719ull, 0x49017a9373c30719ull}},
};

void PrintTo(const PinCase& c, std::ostream* os) { *os << c.name; }

class SubbandSuppressorPin : public ::testing::TestWithParam<PinCase> {};

INSTANTIATE_TEST_SUITE_P(Rates, SubbandSuppressorPin, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(SubbandSuppressorPin, OutputUnchanged) {
  const PinCase& c = GetParam();
  const uint64_t hash = RunPin(c);
  EXPECT_EQ(hash, c.pin.ForThisBuild()) << c.name << " gives 0x" << std::hex << hash;
}

}  // namespace
