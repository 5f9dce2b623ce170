// A call through both effects, each created through COM from its
// registration: the equalizer and Wavecalm switched on through the settings
// service, the equalizer's gain measured on tones at a few band centres, then
// a far end played by the render effect into a small room and heard by the
// capture effect with a near talker and noise, in one process over the real
// far-end pipe. Writes the far end, the microphone and the capture output as
// WAV files and exits non-zero when a figure falls well short.
// Usage: call_demo <output folder>
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "apo_module.h"
#include "audio_apo_gfx.h"
#include "audio_engine.h"
#include "call_rig.h"
#include "capture_apo_interfaces.h"
#include "capture_settings.h"
#include "channel_eq.h"
#include "render_settings.h"
#include "signals.h"
#include "stream_io.h"
#include "wav_file.h"

namespace {

using vxcall::kPeriod;
using vxcall::kRate;

constexpr int kCallSeconds = 14;
constexpr double kNearFrom = 10.0;
// Well below what the call measures (ERLE about 45 dB, the near talker 2 to
// 6 dB lower), so only a broken call trips them.
constexpr double kErleFloorDb = 30.0;
constexpr double kNearLossCeilingDb = 8.0;
constexpr double kEqToleranceDb = 2.0;

// Bands set for the tone measurement, two apart so that none leans on
// another, and one left flat.
struct EqBand {
  int band;
  float gainDb;
};
constexpr EqBand kEqBands[] = {{1, 6.0f}, {4, -6.0f}, {7, 4.0f}, {9, 0.0f}};
constexpr double kToneSeconds = 0.5;
constexpr double kToneAmplitude = 3000.0;

// The service may still be starting: retries for up to two minutes.
template <typename Write>
bool UntilStored(Write write) {
  const ULONGLONG giveUp = GetTickCount64() + 120000;
  while (!write()) {
    if (GetTickCount64() > giveUp) return false;
    Sleep(500);
  }
  return true;
}

bool StoreCapture(CVXCaptureSettings& client) {
  CaptureSettingsRecord rec{};
  client.GetRecord(&rec);
  rec.features = CaptureFeature::Wavecalm;
  rec.stillvox = 0;
  rec.arrix2 = 0;
  rec.arrix3 = 0;
  rec.wavecalm = 1;
  return client.WriteRegistry(&rec) != 0;
}

bool StoreRender(CVXRenderSettings& client, const float gains[kEqBandCount]) {
  RenderSettingsRecord rec{};
  client.GetRecord(&rec);
  rec.features = RenderFeature::EQ;
  rec.stillvox = 0;
  rec.eqEnabled = 1;
  for (int k = 0; k < kEqBandCount; ++k) rec.eqGains[k] = gains[k];
  return client.WriteRegistry(&rec) != 0;
}

std::unique_ptr<CVXApoStream> CreateStream(REFCLSID clsid, const wchar_t* device, const char* name) {
  IAudioProcessingObject* apo = nullptr;
  const HRESULT hr = CreateRegisteredApo(clsid, &apo);
  if (FAILED(hr)) {
    std::printf("  CoCreateInstance of the %s effect failed: 0x%08lx\n", name, static_cast<unsigned long>(hr));
    return nullptr;
  }
  std::unique_ptr<CVXApoStream> stream = vxcall::MakeCallStream(apo, device, 2);
  if (!stream) std::printf("  The %s effect did not take 48 kHz stereo.\n", name);
  return stream;
}

// Tones at the measured band centres, one after another, through the render
// effect alone; each gain read over the second half of its tone. False when
// a band is off by more than the tolerance.
bool MeasureEq() {
  std::unique_ptr<CVXApoStream> render = CreateStream(CLSID_VXAudioAPOGFX, L"{vx-demo-call-speaker}", "render");
  if (!render) return false;
  const int toneFrames = static_cast<int>(kToneSeconds * kRate);
  std::vector<float> tones;
  for (const EqBand& b : kEqBands) {
    const std::vector<float> tone = vxscene::Tone(kEqCentreHz[b.band], kRate, toneFrames, kToneAmplitude);
    tones.insert(tones.end(), tone.begin(), tone.end());
  }
  std::vector<float> out;
  CVXAudioEngine engine;
  engine.AddStream(render.get(), kPeriod, PlaySamples(&tones, 1, 2), RecordSamples(&out, 2));
  if (!engine.Run(tones.size() / kPeriod, false)) {
    std::printf("  The engine did not run.\n");
    return false;
  }
  const std::vector<float> left = vxscene::Channel(out, 2, 0, static_cast<int>(tones.size()));
  bool good = true;
  for (size_t i = 0; i < std::size(kEqBands); ++i) {
    const EqBand& b = kEqBands[i];
    const int from = static_cast<int>(i) * toneFrames + toneFrames / 2;
    const double hz = kEqCentreHz[b.band];
    const double gain = 20.0 * std::log10(vxscene::ToneAmplitude(left.data() + from, toneFrames / 2, hz, kRate) /
                                          vxscene::ToneAmplitude(tones.data() + from, toneFrames / 2, hz, kRate));
    const bool close = std::fabs(gain - b.gainDb) <= kEqToleranceDb;
    std::printf("  %6.0f Hz: band set to %+4.1f dB, tone %+5.1f dB through the render effect%s\n", hz, b.gainDb, gain,
        close ? "" : "  <- off by more than 2 dB");
    good = good && close;
  }
  return good;
}

bool WriteCall(const std::string& folder, const vxcall::Call& call) {
  bool written = true;
  for (const auto& [name, samples] : {std::make_pair("call_far_end.wav", &call.farEnd),
                                      std::make_pair("call_microphone.wav", &call.mic),
                                      std::make_pair("call_capture_output.wav", &call.captured)}) {
    const std::string path = folder + "\\" + name;
    const bool ok = vxscene::WriteWav(path, *samples, kRate, 1);
    std::printf("  %s %s\n", ok ? "Wrote" : "Could not write", path.c_str());
    written = written && ok;
  }
  return written;
}

int RunCall(CVXCaptureSettings& capture, CVXRenderSettings& render, const std::string& folder) {
  std::printf("Step 1: through the settings service, Wavecalm on for capture, the equalizer on for render.\n");
  float gains[kEqBandCount] = {};
  for (const EqBand& b : kEqBands) gains[b.band] = b.gainDb;
  if (!UntilStored([&] { return StoreCapture(capture); }) || !UntilStored([&] { return StoreRender(render, gains); })) {
    std::printf("  The settings service took no record.\n");
    return 1;
  }
  std::printf("  Stored by the service.\n");

  std::printf("Step 2: the equalizer's gain on tones at band centres (render effect created through COM):\n");
  const bool eqGood = MeasureEq();

  std::printf("Step 3: a %d s call, the equalizer flat; the near talker joins at %.0f s.\n", kCallSeconds, kNearFrom);
  const float flat[kEqBandCount] = {};
  if (!UntilStored([&] { return StoreRender(render, flat); })) {
    std::printf("  The settings service took no record.\n");
    return 1;
  }
  std::unique_ptr<CVXApoStream> renderStream =
      CreateStream(CLSID_VXAudioAPOGFX, L"{vx-demo-call-speaker}", "render");
  std::unique_ptr<CVXApoStream> captureStream =
      CreateStream(CLSID_VXAudioAPOLFX, L"{vx-demo-call-microphone}", "capture");
  if (!renderStream || !captureStream) return 1;
  const vxcall::Call call = vxcall::RunCall(renderStream.get(), captureStream.get(), kCallSeconds, kNearFrom);
  if (!call.ran) {
    std::printf("  The engine did not run.\n");
    return 1;
  }
  std::printf("  %lu periods played and captured.\n", static_cast<unsigned long>(call.renderFrames.size()));
  const vxcall::CallFigures figures = vxcall::MeasureCall(call, kNearFrom);
  if (!figures.aligned || figures.talkFrames < 20) {
    std::printf("  The capture output does not line up with the microphone.\n");
    return 1;
  }
  std::printf("Step 4: what the call measured:\n");
  std::printf("  ERLE after calibration (the 3 s of far end alone before the near talker): %.1f dB\n", figures.erleDb);
  std::printf("  the near talker in double talk: %.1f dB lower in the capture output\n", figures.nearLossDb);
  const bool written = WriteCall(folder, call);

  int rc = 0;
  if (!eqGood) {
    std::printf("FAILED: the equalizer's gain is off at a band centre.\n");
    rc = 1;
  }
  if (!(figures.erleDb >= kErleFloorDb)) {
    std::printf("FAILED: ERLE %.1f dB is below %.0f dB.\n", figures.erleDb, kErleFloorDb);
    rc = 1;
  }
  if (figures.nearLossDb > kNearLossCeilingDb) {
    std::printf("FAILED: the near talker lost %.1f dB, more than %.0f dB.\n", figures.nearLossDb, kNearLossCeilingDb);
    rc = 1;
  }
  if (!written) rc = 1;
  return rc;
}

// The demo's later steps find the records as they were before the call.
int Run(const std::string& folder) {
  CVXCaptureSettings capture(false, FALSE);
  CVXRenderSettings render(false, FALSE);
  CaptureSettingsRecord keptCapture{};
  RenderSettingsRecord keptRender{};
  capture.GetRecord(&keptCapture);
  render.GetRecord(&keptRender);
  int rc = RunCall(capture, render, folder);
  if (!UntilStored([&] { return capture.WriteRegistry(&keptCapture) != 0; }) ||
      !UntilStored([&] { return render.WriteRegistry(&keptRender) != 0; })) {
    std::printf("  The settings service took back no record.\n");
    rc = 1;
  } else {
    std::printf("  The records stored before the call are stored again.\n");
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : ".";
  // Each line shows while the call runs, also through a pipe.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const int rc = Run(folder);
  CoUninitialize();
  return rc;
}
