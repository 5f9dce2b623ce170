// The capture effect end to end: the DLL registered by regsvr32 and created
// through COM, a 48 kHz stereo talker in noise with a side interferer
// streamed through it by the audio-engine host with Stillvox and Arrix3 on,
// Stillvox switched off and on again through the settings service while it
// streams, and what each part did measured and written as WAV files.
// Usage: capture_demo <output folder>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "apo_module.h"
#include "apo_stream.h"
#include "audio_media_type.h"
#include "audio_engine.h"
#include "capture_apo_interfaces.h"
#include "capture_settings.h"
#include "fx_property_keys.h"
#include "mic_pair.h"
#include "signals.h"
#include "stream_io.h"
#include "voice_scene.h"
#include "wav_file.h"

namespace {

constexpr int kRate = 48000;
constexpr int kSeconds = 12;
constexpr int kSwitchOffPeriod = 400;  // 4 s
constexpr int kSwitchOnPeriod = 800;   // 8 s

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

// Writes the stored capture record through the service and waits until the
// store holds it.
bool StoreSwitches(CVXCaptureSettings& client, uint32_t stillvox, uint32_t arrix3) {
  CaptureSettingsRecord rec{};
  client.GetRecord(&rec);
  rec.features = 0x1F;
  rec.stillvox = stillvox;
  rec.arrix2 = 0;
  rec.arrix3 = arrix3;
  rec.wavecalm = 0;
  return client.WriteRegistry(&rec) != 0;
}

// Level of the noise in the talker's pauses, before over after, within
// [fromS, toS) of the scene.
double PauseAttenuation(const vxscene::SideInterfererScene& scene, const std::vector<float>& in,
                        const std::vector<float>& out, double fromS, double toS) {
  const std::vector<float> talker = vxscene::Channel(scene.talker, 2, 0, kSeconds * kRate);
  std::vector<int> frames;
  for (int f : vxscene::PauseFrames(talker, kRate, 100.0, fromS))
    if (f < static_cast<int>(toS * 100)) frames.push_back(f);
  if (frames.size() < 5) return 0.0;
  return vxscene::FrameLevelRatioDb(in, out, kRate, frames);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : ".";
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);

  Say("Step 1: the stored capture settings, through the settings service: Stillvox and Arrix3 on.\n");
  CVXCaptureSettings client(false, FALSE);
  // The service may still be starting.
  const ULONGLONG giveUp = GetTickCount64() + 120000;
  while (!StoreSwitches(client, 1, 1)) {
    if (GetTickCount64() > giveUp) {
      Say("  The settings service took no record.\n");
      return 1;
    }
    Sleep(500);
  }
  Say("  Stored by the service.\n");

  Say("Step 2: the capture effect created through COM from its registration.\n");
  IAudioProcessingObject* apo = nullptr;
  HRESULT hr = CreateRegisteredApo(CLSID_VXAudioAPOLFX, &apo);
  if (FAILED(hr)) {
    Say("  CoCreateInstance failed: 0x%08lx\n", static_cast<unsigned long>(hr));
    return 1;
  }
  {
    CVXApoStream stream(apo, L"{0.0.1.00000000}.{vx-demo-microphone}");
    apo->Release();
    stream.FxStore().SetUInt32(PKEY_VXCapture_Features, 0x1F);
    hr = stream.Initialize();
    Say("  Initialize: 0x%08lx\n", static_cast<unsigned long>(hr));
    WAVEFORMATEXTENSIBLE wave = FloatWaveFormat(2, kRate);
    UNCOMPRESSEDAUDIOFORMAT input, output;
    if (FAILED(hr) || FAILED(stream.Negotiate(wave.Format, &input, &output)) ||
        FAILED(stream.Lock(input, output, PeriodFrames(kRate)))) {
      Say("  The effect did not take 48 kHz stereo.\n");
      return 1;
    }
    Say("  Locked at %.0f Hz, %lu channels.\n", input.fFramesPerSecond, static_cast<unsigned long>(input.dwSamplesPerFrame));

    Say("Step 3: %d s of a talker in front, noise from the side, streamed in 10 ms periods;\n", kSeconds);
    Say("        Stillvox switched off through the service at 4 s and on again at 8 s.\n");
    const vxscene::SideInterfererScene scene =
        vxscene::MakeSideInterferer(kRate, kSeconds * kRate, 3000.0, 1500.0, 6.0, 21, 22);
    std::vector<float> out;
    CVXAudioEngine engine;
    engine.AddStep([&](uint64_t period) {
      if (period == kSwitchOffPeriod) Say("  4 s: Stillvox off: %s\n", StoreSwitches(client, 0, 1) ? "stored" : "failed");
      if (period == kSwitchOnPeriod) Say("  8 s: Stillvox on: %s\n", StoreSwitches(client, 1, 1) ? "stored" : "failed");
    });
    engine.AddStream(&stream, PeriodFrames(kRate), PlaySamples(&scene.mix, 2, 2), RecordSamples(&out, 2));
    if (!engine.Run(kSeconds * kPeriodsPerSecond, true)) {
      Say("  The engine thread did not start.\n");
      return 1;
    }
    Say("  %llu periods streamed.\n", static_cast<unsigned long long>(engine.PeriodsRun()));

    const std::vector<float> outLeft = vxscene::Channel(out, 2, 0, kSeconds * kRate);
    const std::vector<float> inLeft = vxscene::Channel(scene.mix, 2, 0, kSeconds * kRate);
    Say("Step 4: what the effect did, measured in the talker's pauses (left channel):\n");
    Say("  0-4 s,  Stillvox and Arrix3: noise %.1f dB lower\n", PauseAttenuation(scene, inLeft, outLeft, 1.5, 4.0));
    Say("  4-8 s,  Arrix3 alone:        noise %.1f dB lower\n", PauseAttenuation(scene, inLeft, outLeft, 4.5, 8.0));
    Say("  8-12 s, Stillvox and Arrix3: noise %.1f dB lower\n", PauseAttenuation(scene, inLeft, outLeft, 8.5, 12.0));
    const std::string inPath = folder + "\\capture_input.wav";
    const std::string outPath = folder + "\\capture_output.wav";
    const bool written = vxscene::WriteWav(inPath, scene.mix, kRate, 2) && vxscene::WriteWav(outPath, out, kRate, 2);
    Say("  %s %s and %s\n", written ? "Wrote" : "Could not write", inPath.c_str(), outPath.c_str());
  }
  CoUninitialize();
  return 0;
}
