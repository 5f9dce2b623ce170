// The whole engine's exact output in its main switch sets: a laptop call of
// a few seconds through both ends, with the echo workers run on this thread,
// hashed over everything the far end played and the near end wrote.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ios>
#include <iterator>
#include <string>
#include <tuple>

#include "laptop_call.h"
#include "output_pin.h"

namespace {

// Pins the engine's exact output for each switch set and rate. Each case builds a LaptopCall from
// its switches and runs it period by period. Everything the far end played and the near end wrote
// goes into one OutputHash. The final value is compared with the case's pin for that rate.
// Settings turns a case's switch letters and levels into CallSettings. The test parameter pairs an
// index into kCases with an index into kRates, and the same rate index picks the entry in pins. A
// changed hash fails with a message that prints the new value as a literal ready to paste.
constexpr int kRates[] = {16000, 48000};
// Long enough for the echo channels to calibrate and then cancel for two
// seconds.
constexpr int kSeconds = 3;
// Seed passed to each LaptopCall; a different seed gives a different call, so every pin in kCases
// rests on this value.
constexpr uint32_t kSeed = 41;

// One engine configuration; Settings copies each field into CallSettings and turns each switch
// letter into one EngineFeatures flag.
struct EngineSwitches {
  int channels;
  const char* switches;  // S Stillvox, 2 Arrix2, 3 Arrix3, W Wavecalm
  // 0 in every case except the SpectralLevel and Spectral ones, which use 1 to 3.
  int spectralLevel;
  int noArrayMode;
  int slowMode;
  // Non-zero only in BothArraysSteered, which steers by 30.
  int steerAngle;
};

struct EngineCase {
  // Used as the test name prefix, followed by At and the rate, so it must stay unique and made of
  // characters gtest accepts in names.
  const char* name;
  EngineSwitches on;
  vxtest::OutputPin pins[2];  // at 16000 and 48000 Hz
};

// Mono and stereo devices without an array run no-array mode, as the
// capture effect sets it; array devices beam form and cancel the echo of
// both microphones at 8000 Hz.
const EngineCase kCases[] = {
    {"Subband",
     {1, "S", 0, 1, 0, 0},
     {{0x896a4df70d9a5707ull, 0x25c209bae597e8d7ull, 0x25c209bae597e8d7ull},
      {0x5f0ca2187c9ed904ull, 0xc198ae2c3fc51e49ull, 0xc198ae2c3fc51e49ull}}},
    {"SpectralLevel1",
     {1, "S", 1, 1, 0, 0},
     {{0x14ceb084eab9af12ull, 0xef3cee829766ec71ull, 0xef3cee829766ec71ull},
      {0x0617676d75baab4dull, 0x6b2e9da365786b33ull, 0x6b2e9da365786b33ull}}},
    {"SpectralLevel2",
     {1, "S", 2, 1, 0, 0},
     {{0x482a2d0d91852c01ull, 0xe8e4dce5d089b629ull, 0xe8e4dce5d089b629ull},
      {0x8d92595dc2b51a02ull, 0x127b701bd9c91682ull, 0x127b701bd9c91682ull}}},
    {"SpectralLevel3",
     {1, "S", 3, 1, 0, 0},
     {{0x7a1ec137a02958e0ull, 0x44395d6800b73780ull, 0x44395d6800b73780ull},
      {0x99192d532d2b1766ull, 0x2835690588980227ull, 0x2835690588980227ull}}},
    {"Echo",
     {1, "W", 0, 1, 0, 0},
     {{0xc8e39e4b923787fbull, 0x604a0e7e96b331a3ull, 0x604a0e7e96b331a3ull},
      {0x8bf71e9f3a8fd027ull, 0x7e3f650919c8c3b6ull, 0x7e3f650919c8c3b6ull}}},
    {"EchoSubband",
     {1, "SW", 0, 1, 0, 0},
     {{0x765bf7e8045985bbull, 0x49f466e300ffdec0ull, 0x49f466e300ffdec0ull},
      {0x4f36413c612af3a4ull, 0x8759a2f4dfb908a3ull, 0x8759a2f4dfb908a3ull}}},
    {"EchoSpectral",
     {1, "SW", 2, 1, 0, 0},
     {{0x76732349c9fac177ull, 0xdeffbdc51fe33e07ull, 0xdeffbdc51fe33e07ull},
      {0xac82ae0ea7c565e7ull, 0x97ebdec36f3099f6ull, 0x97ebdec36f3099f6ull}}},
    {"StereoNoArraySubband",
     {2, "S", 0, 1, 0, 0},
     {{0x0fd129999912e9d1ull, 0xf109e46def45be5dull, 0xf109e46def45be5dull},
      {0xa8df05656603271eull, 0x3e44fc28693d63eeull, 0x3e44fc28693d63eeull}}},
    {"StereoNoArrayEcho",
     {2, "SW", 0, 1, 0, 0},
     {{0x3d26515ffbbc91f8ull, 0x24a30e356e422d70ull, 0x24a30e356e422d70ull},
      {0xd23f42f037402fbcull, 0xa8c79ae059e236f4ull, 0xa8c79ae059e236f4ull}}},
    {"PairSubband",
     {2, "S", 0, 0, 0, 0},
     {{0x8eccacb6167d7004ull, 0x30c06b376e0774ebull, 0x30c06b376e0774ebull},
      {0x069be83edebf8895ull, 0x87fafb67b1e1f0caull, 0x87fafb67b1e1f0caull}}},
    {"PairSpectral",
     {2, "S", 2, 0, 0, 0},
     {{0xcf17e8a603c2aed6ull, 0xb8ae863694d935a9ull, 0xb8ae863694d935a9ull},
      {0xbcfe68a69eac90f8ull, 0x352e44fc7cd902a6ull, 0x352e44fc7cd902a6ull}}},
    {"Arrix2",
     {2, "2", 0, 0, 0, 0},
     {{0xf3b633f23f99f0d9ull, 0xdf57de307b8b7111ull, 0xdf57de307b8b7111ull},
      {0x6441f3a8f1c5eaa2ull, 0x31533111638e76ceull, 0x31533111638e76ceull}}},
    {"Arrix2Subband",
     {2, "S2", 0, 0, 0, 0},
     {{0x443bec6f1201c425ull, 0x1102f46a4e49cdb1ull, 0x1102f46a4e49cdb1ull},
      {0xa2082db7c872fae6ull, 0x34bb97eee8d7ebceull, 0x34bb97eee8d7ebceull}}},
    {"Arrix2Spectral",
     {2, "S2", 2, 0, 0, 0},
     {{0x4292b22cd2f32f95ull, 0x737951f36025f3b5ull, 0x737951f36025f3b5ull},
      {0x1cc026bfe90cea2aull, 0xaf379dec30cb742aull, 0xaf379dec30cb742aull}}},
    {"Arrix3",
     {2, "3", 0, 0, 0, 0},
     {{0x05f050269e7366ddull, 0x05f050269e7366ddull, 0x05f050269e7366ddull},
      {0x6b5be531c321110aull, 0x6b5be531c321110aull, 0x6b5be531c321110aull}}},
    {"Arrix3Subband",
     {2, "S3", 0, 0, 0, 0},
     {{0x4f7191c3cf5af0e9ull, 0xf4fc0c0ea85dc711ull, 0xf4fc0c0ea85dc711ull},
      {0xa20569e0b897a596ull, 0x99a59ca35a620fc6ull, 0x99a59ca35a620fc6ull}}},
    {"Arrix3Spectral",
     {2, "S3", 2, 0, 0, 0},
     {{0xfd458fd22827e0b9ull, 0xfe7e740d2fbb4571ull, 0xfe7e740d2fbb4571ull},
      {0x58d476ce9f8092eeull, 0x0e42792035b9219eull, 0x0e42792035b9219eull}}},
    {"BothArraysSteered",
     {2, "S23", 0, 0, 0, 30},
     {{0x3c6dc8f175294861ull, 0xc4ead18cb809f3b5ull, 0xc4ead18cb809f3b5ull},
      {0xe3ffaa127f00516aull, 0xa5b33f2494b3f032ull, 0xa5b33f2494b3f032ull}}},
    {"Arrix2Echo",
     {2, "S2W", 0, 0, 0, 0},
     {{0xe3e8e575d2808a68ull, 0x1acfd18216bcc3e0ull, 0x1acfd18216bcc3e0ull},
      {0x49e776eda33e7728ull, 0x267a4121129b2ec8ull, 0x267a4121129b2ec8ull}}},
    {"ArrayEcho",
     {2, "S23W", 0, 0, 0, 0},
     {{0xbc15f9bffaf39d94ull, 0xbc7601c3f8f86a00ull, 0xbc7601c3f8f86a00ull},
      {0xc2341482d1487c00ull, 0x26a153df7657fa68ull, 0x26a153df7657fa68ull}}},
    {"ArrayEchoSlow",
     {2, "S23W", 0, 0, 1, 0},
     {{0x3d26515ffbbc91f8ull, 0x24a30e356e422d70ull, 0x24a30e356e422d70ull},
      {0xcb9abccf633d61e4ull, 0x13236b69e0e70b28ull, 0x13236b69e0e70b28ull}}},
};

// has() reports whether a letter occurs in the switches string, and the four results fill
// EngineFeatures in the order S, 2, 3, W; for example "S23W" turns all four on, while "SW" turns
// on only the first and the last.
vxscene::CallSettings Settings(const EngineSwitches& c, int rate) {
  const auto has = [&c](char s) { return std::strchr(c.switches, s) != nullptr; };
  vxscene::CallSettings settings;
  settings.channels = c.channels;
  settings.rate = rate;
  settings.features = vxscene::EngineFeatures{has('S'), has('2'), has('3'), has('W')};
  settings.spectralLevel = c.spectralLevel;
  settings.noArrayMode = c.noArrayMode;
  settings.slowMode = c.slowMode;
  settings.steerAngle = c.steerAngle;
  return settings;
}

// The parameter is (case index, rate index), both indices, so one kCases row serves both rates.
class VoiceEnginePin : public ::testing::TestWithParam<std::tuple<size_t, int>> {};

TEST_P(VoiceEnginePin, OutputOfACallIsUnchanged) {
  // r indexes both kRates and the case's pins; it is not itself a rate.
  const auto [index, r] = GetParam();
  const EngineCase& c = kCases[index];
  vxscene::LaptopCall call(Settings(c.on, kRates[r]), kSeconds, kSeed);
  vxtest::OutputHash hash;
  // 100 periods per second of call, 300 with kSeconds 3; each period's played buffer is hashed
  // before its written one, so swapping them changes every value.
  for (int p = 0; p < 100 * kSeconds; ++p) {
    call.Period();
    hash.Add(call.Played());
    hash.Add(call.Written());
  }
  // Only cases with W build echo channels, so EchoLeft is asserted non-null before it is read.
  if (std::strchr(c.on.switches, 'W') != nullptr) {
    // The pin covers the cancelling itself, not only the calibration.
    const CVXEchoChannel* left = call.rig.engine.EchoLeft();
    ASSERT_NE(left, nullptr);
    // By the end of the call calibration must have finished and the channel must report no
    // overflow.
    EXPECT_EQ(left->calibrating.load(), 0);
    EXPECT_EQ(left->overflow.load(), 0);
  }
  // On a mismatch the message prints PIN, the case name, the rate and the new hash as a hex
  // literal ending in ull, the form the pins are written in.
  EXPECT_EQ(hash.Value(), c.pins[r].ForThisBuild())
      << "PIN " << c.name << " " << kRates[r] << " 0x" << std::hex << hash.Value() << "ull";
}

// Every case runs at both rates, and names join case name, At and rate, for example
// SubbandAt16000.
INSTANTIATE_TEST_SUITE_P(Calls, VoiceEnginePin,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kCases)), ::testing::Values(0, 1)),
                         [](const auto& info) {
                           return std::string(kCases[std::get<0>(info.param)].name) + "At" +
                                  std::to_string(kRates[std::get<1>(info.param)]);
                         });

}  // namespace
