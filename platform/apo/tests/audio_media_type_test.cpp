/*
 * Tests how CreateAudioMediaType and CreateAudioMediaTypeFromUncompressedAudioFormat turn a wave
 * format into an IAudioMediaType. It covers the uncompressed view each kind of format yields, how
 * compressed and malformed formats are treated, and what IsEqual reports. It also checks that
 * random bytes of any length are either taken or refused without being read past. Each created
 * type is released by the test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "audio_media_type.h"

namespace {

// Builds a 16-bit PCM format whose block align and byte rate follow from the channel count; for
// example, 2 channels at 44100 give 4 bytes per frame and 176400 bytes per second.
WAVEFORMATEX Pcm16(WORD channels, DWORD rate) {
  WAVEFORMATEX f = {};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = static_cast<WORD>(2 * channels);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

TEST(AudioMediaType, UncompressedFormatOfEachWaveFormatKind) {
  WAVEFORMATEX pcm = Pcm16(2, 44100);
  WAVEFORMATEX ieee = Pcm16(1, 16000);
  ieee.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  ieee.wBitsPerSample = 32;
  WAVEFORMATEXTENSIBLE ext = FloatWaveFormat(4, 48000);
  ext.Samples.wValidBitsPerSample = 24;  // read from the extension, not the container
  ext.dwChannelMask = 0x33;
  // For plain formats the mask comes from the channel count (2 gives 3, front left plus front
  // right; 1 gives front center) and the container size is wBitsPerSample / 8; the extensible case
  // takes both its valid bits and its mask from its extension.
  struct Case {
    const WAVEFORMATEX* format;
    UINT32 size;
    GUID type;
    DWORD channels, container, valid;
    float rate;
    DWORD mask;
  } cases[] = {
      {&pcm, sizeof(pcm), kSubtypePcm, 2, 2, 16, 44100.0f, 3},
      {&ieee, sizeof(ieee), kSubtypeIeeeFloat, 1, 4, 32, 16000.0f, SPEAKER_FRONT_CENTER},
      {&ext.Format, sizeof(ext), kSubtypeIeeeFloat, 4, 4, 24, 48000.0f, 0x33},
  };
  for (const Case& c : cases) {
    IAudioMediaType* type = nullptr;
    ASSERT_EQ(CreateAudioMediaType(c.format, c.size, &type), S_OK);
    UNCOMPRESSEDAUDIOFORMAT u;
    ASSERT_EQ(type->GetUncompressedAudioFormat(&u), S_OK);
    EXPECT_TRUE(IsEqualGUID(u.guidFormatType, c.type));
    EXPECT_EQ(u.dwSamplesPerFrame, c.channels);
    EXPECT_EQ(u.dwBytesPerSampleContainer, c.container);
    EXPECT_EQ(u.dwValidBitsPerSample, c.valid);
    EXPECT_EQ(u.fFramesPerSecond, c.rate);
    EXPECT_EQ(u.dwChannelMask, c.mask);
    BOOL compressed = TRUE;
    EXPECT_EQ(type->IsCompressedFormat(&compressed), S_OK);
    EXPECT_FALSE(compressed);
    // The held format keeps the given bytes unchanged, extension included.
    EXPECT_EQ(std::memcmp(type->GetAudioFormat(), c.format, c.size), 0);
    type->Release();
  }
}

TEST(AudioMediaType, CompressedAndMalformedFormats) {
  WAVEFORMATEX mp3 = Pcm16(2, 44100);
  // A tag outside PCM, IEEE float and extensible is accepted but reported as compressed, and it
  // has no uncompressed view.
  mp3.wFormatTag = 0x55;
  IAudioMediaType* type = nullptr;
  ASSERT_EQ(CreateAudioMediaType(&mp3, sizeof(mp3), &type), S_OK);
  BOOL compressed = FALSE;
  type->IsCompressedFormat(&compressed);
  EXPECT_TRUE(compressed);
  UNCOMPRESSEDAUDIOFORMAT u;
  EXPECT_EQ(type->GetUncompressedAudioFormat(&u), APOERR_FORMAT_NOT_SUPPORTED);
  type->Release();

  WAVEFORMATEXTENSIBLE ext = FloatWaveFormat(2, 48000);
  EXPECT_EQ(CreateAudioMediaType(&ext.Format, sizeof(WAVEFORMATEX), &type), E_INVALIDARG);  // extra bytes cut
  ext.Format.cbSize = 0;
  EXPECT_EQ(CreateAudioMediaType(&ext.Format, sizeof(ext), &type), E_INVALIDARG);  // no extension
  // A buffer one byte short of a full WAVEFORMATEX is refused.
  EXPECT_EQ(CreateAudioMediaType(&mp3, sizeof(mp3) - 1, &type), E_INVALIDARG);
  EXPECT_EQ(CreateAudioMediaType(nullptr, sizeof(mp3), &type), E_POINTER);
  // A failed creation leaves the out pointer null.
  EXPECT_EQ(type, nullptr);
}

TEST(AudioMediaType, EqualityReportsTypesAndData) {
  WAVEFORMATEXTENSIBLE a = FloatWaveFormat(2, 48000), b = FloatWaveFormat(2, 44100);
  IAudioMediaType *ta = nullptr, *ta2 = nullptr, *tb = nullptr;
  CreateAudioMediaType(&a.Format, sizeof(a), &ta);
  CreateAudioMediaType(&a.Format, sizeof(a), &ta2);
  CreateAudioMediaType(&b.Format, sizeof(b), &tb);
  DWORD flags = 0;
  // Identical formats set all three flags; formats that differ only in rate keep the type flag but
  // lose both data flags.
  ASSERT_EQ(ta->IsEqual(ta2, &flags), S_OK);
  EXPECT_EQ(flags, AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES | AUDIOMEDIATYPE_EQUAL_FORMAT_DATA |
                       AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA);
  ASSERT_EQ(ta->IsEqual(tb, &flags), S_OK);
  EXPECT_EQ(flags, AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES);
  ta->Release();
  ta2->Release();
  tb->Release();
}

TEST(AudioMediaType, FromUncompressedRoundTrips) {
  UNCOMPRESSEDAUDIOFORMAT in = FloatFormat(6, 96000.0f);
  in.dwChannelMask = 0x3F;
  IAudioMediaType* type = nullptr;
  ASSERT_EQ(CreateAudioMediaTypeFromUncompressedAudioFormat(&in, &type), S_OK);
  UNCOMPRESSEDAUDIOFORMAT out;
  ASSERT_EQ(type->GetUncompressedAudioFormat(&out), S_OK);
  EXPECT_EQ(std::memcmp(&in, &out, sizeof(in)), 0);
  // Six float channels of four bytes each give a block align of 24.
  EXPECT_EQ(type->GetAudioFormat()->nBlockAlign, 24);
  type->Release();
}

// Formats handed in from outside: any bytes and any size are taken or
// refused, never read past what was given.
TEST(AudioMediaType, RandomFormatsAreTakenOrRefusedSafely) {
  std::mt19937 rng(1216);
  for (int i = 0; i < 300; ++i) {
    // The buffer holds 1 to 64 bytes. Half the time the first two bytes become a known tag. When
    // the buffer holds a whole WAVEFORMATEX, half the time cbSize is set to exactly the trailing
    // byte count, so both consistent and inconsistent sizes are reached.
    std::vector<BYTE> bytes(1 + rng() % 64);
    for (BYTE& b : bytes) b = static_cast<BYTE>(rng());
    if (bytes.size() >= 2 && rng() % 2) {
      WORD tags[] = {WAVE_FORMAT_PCM, WAVE_FORMAT_IEEE_FLOAT, WAVE_FORMAT_EXTENSIBLE};
      std::memcpy(bytes.data(), &tags[rng() % 3], 2);
    }
    if (bytes.size() >= sizeof(WAVEFORMATEX) && rng() % 2) {
      WORD cb = static_cast<WORD>(bytes.size() - sizeof(WAVEFORMATEX));
      std::memcpy(bytes.data() + offsetof(WAVEFORMATEX, cbSize), &cb, 2);
    }
    // A private copy exactly as long as claimed, so a read past it shows.
    std::vector<BYTE> given(bytes);
    IAudioMediaType* type = nullptr;
    HRESULT hr = CreateAudioMediaType(reinterpret_cast<const WAVEFORMATEX*>(given.data()),
                                      static_cast<UINT32>(given.size()), &type);
    // Buffers shorter than a WAVEFORMATEX must be refused; longer ones may be either taken or
    // refused.
    if (given.size() < sizeof(WAVEFORMATEX)) {
      EXPECT_EQ(hr, E_INVALIDARG);
      continue;
    }
    if (FAILED(hr)) {
      EXPECT_EQ(type, nullptr);
      continue;
    }
    const WAVEFORMATEX* held = type->GetAudioFormat();
    UNCOMPRESSEDAUDIOFORMAT u;
    // When an uncompressed view exists, it must agree with the held format's channel count and
    // rate.
    if (SUCCEEDED(type->GetUncompressedAudioFormat(&u))) {
      EXPECT_EQ(u.dwSamplesPerFrame, held->nChannels);
      EXPECT_EQ(u.fFramesPerSecond, static_cast<float>(held->nSamplesPerSec));
    }
    type->Release();
  }
}

}  // namespace
