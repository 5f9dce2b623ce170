/*
 * Tests the two closures that feed and drain the engine. PlaySamples(&audio, audioChannels,
 * inputChannels) gives a source that fills period `p`'s frames from audio frame p × frames on,
 * divided by kSampleScale, and returns BUFFER_SILENT once the audio is used up.
 * RecordSamples(&out, channels) gives a sink that multiplies back by the scale; the expected 16384
 * for 0.5 puts that scale at 32768.
 */
#include <gtest/gtest.h>

#include <vector>

#include "stream_io.h"

namespace {

TEST(PlaySamples, PeriodsOfScaledAudioThenSilence) {
  // 5 stereo frames in periods of 2: the third period is cut short.
  std::vector<float> audio = {100, -100, 200, -200, 300, -300, 400, -400, 500, -500};
  // Periods of 2 frames, so period 1 starts at audio frame 2 and reads {300, -300, 400, -400}.
  auto source = PlaySamples(&audio, 2, 2);
  std::vector<float> input(4, 9.0f);
  EXPECT_EQ(source(1, input.data(), 2), BUFFER_VALID);
  EXPECT_EQ(input, (std::vector<float>{300 / kSampleScale, -300 / kSampleScale, 400 / kSampleScale,
                                       -400 / kSampleScale}));
  // Only frame 4 is left for period 2, so the source still reports BUFFER_VALID and zeroes the
  // rest of the buffer.
  EXPECT_EQ(source(2, input.data(), 2), BUFFER_VALID);
  EXPECT_EQ(input, (std::vector<float>{500 / kSampleScale, -500 / kSampleScale, 0, 0}));
  input.assign(4, 9.0f);
  // Past the end the whole buffer is zeroed, overwriting the 9s, and the period is flagged silent.
  EXPECT_EQ(source(3, input.data(), 2), BUFFER_SILENT);
  EXPECT_EQ(input, (std::vector<float>(4, 0.0f)));
}

TEST(PlaySamples, ChannelsTheInputLacksOrHasBeyondTheAudio) {
  std::vector<float> mono = {1000, 2000};
  std::vector<float> stereo = {1000, -1000, 2000, -2000};
  std::vector<float> input(4, 9.0f);
  // Mono audio into a 2-channel input fills the first channel and zeroes the second.
  EXPECT_EQ(PlaySamples(&mono, 1, 2)(0, input.data(), 2), BUFFER_VALID);
  EXPECT_EQ(input, (std::vector<float>{1000 / kSampleScale, 0, 2000 / kSampleScale, 0}));
  input.assign(2, 9.0f);
  // Stereo audio into a 1-channel input keeps only the first channel.
  EXPECT_EQ(PlaySamples(&stereo, 2, 1)(0, input.data(), 2), BUFFER_VALID);
  EXPECT_EQ(input, (std::vector<float>{1000 / kSampleScale, 2000 / kSampleScale}));
}

TEST(RecordSamples, ValidFramesSilentZerosInvalidNothing) {
  std::vector<float> out;
  auto sink = RecordSamples(&out, 2);
  const float output[] = {0.5f, -0.25f, 0.125f, 1.0f};
  sink(0, output, 2, BUFFER_VALID);
  sink(1, output, 1, BUFFER_SILENT);
  sink(2, output, 2, BUFFER_INVALID);
  sink(3, output, 1, BUFFER_VALID);
  // 2 valid frames give 4 values, the silent frame gives 2 zeros, the invalid period adds nothing,
  // and the last valid frame gives 2 values.
  EXPECT_EQ(out, (std::vector<float>{16384, -8192, 4096, 32768, 0, 0, 16384, -8192}));
}

}  // namespace
