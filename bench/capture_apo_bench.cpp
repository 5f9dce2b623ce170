// The capture effect's cost per 10 ms period at 48 kHz stereo with every
// effect on (Stillvox, Arrix2, Arrix3, Wavecalm), measured around APOProcess
// as the audio-engine host calls it: the effect created and initialised by
// the host, negotiated and locked, a far end arriving over the real pipe from
// the render effect's own client in the step before, the periods paced in
// real time. A Windows program: only there is APOProcess built.
//
// Prints the call's time (mean, median, 99th percentile, longest), its share
// of one core, and the effect's own CPU report (near end plus the echo
// workers), with the slow mode it ended in.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "apo_stream.h"
#include "audio_engine.h"
#include "audio_media_type.h"
#include "capture_apo.h"
#include "capture_settings.h"
#include "far_end_pipe_client.h"
#include "fx_property_keys.h"
#include "rt_platform.h"
#include "signals.h"

namespace {

constexpr int kRate = 48000;
constexpr UINT32 kPeriod = kRate / 100;
constexpr uint64_t kWarmUpPeriods = 300;  // calibration and the converters' start
constexpr uint64_t kMeasuredPeriods = 1000;
constexpr DWORD kPipeTimeoutMs = 40;

void StoreEveryEffectOn() {
  CVXCaptureSettings writer(false, TRUE);
  CaptureSettingsRecord rec{};
  rec.features = 0x1F;
  rec.stillvox = rec.arrix2 = rec.arrix3 = rec.wavecalm = 1;
  writer.WriteRegistry(&rec);
}

// The render side: its mono signal each period, and the answer it plays,
// heard again by both microphones one period later.
class FarEnd {
 public:
  explicit FarEnd(const std::vector<float>* signal) : signal(signal) {}
  void Exchange(uint64_t period) {
    const size_t at = static_cast<size_t>(period % 100) * kPeriod;
    std::vector<float> block(signal->begin() + static_cast<long>(at),
                             signal->begin() + static_cast<long>(at + kPeriod));
    heard = played;
    played.assign(kPeriod, 0.0f);
    if (!client.Open(kRate, kPipeTimeoutMs) || !client.Write(block.data(), kPeriod * sizeof(float), kPipeTimeoutMs)) {
      ++failures;
      return;
    }
    const int got = client.Read(played.data(), kPeriod * sizeof(float), kPipeTimeoutMs);
    if (got <= 0) ++failures;
  }
  std::vector<float> heard = std::vector<float>(kPeriod);
  uint64_t failures = 0;

 private:
  const std::vector<float>* signal;
  CVXFarEndPipeClient client;
  std::vector<float> played = std::vector<float>(kPeriod);
};

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  StoreEveryEffectOn();
  auto* apo = vxcom::CreateObject<CVXAudioAPOLFX>();
  int rc = 1;
  {
    CVXApoStream stream(static_cast<IAudioProcessingObject*>(apo), L"{vx-capture-bench}");
    stream.FxStore().SetUInt32(PKEY_VXCapture_Features, 0x1F);
    stream.FxStore().SetUInt32(PKEY_VXCapture_CpuThreshold, 99);  // the full plan throughout
    const WAVEFORMATEXTENSIBLE wave = FloatWaveFormat(2, kRate);
    UNCOMPRESSEDAUDIOFORMAT in, out;
    if (stream.Initialize() != S_OK || stream.Negotiate(wave.Format, &in, &out) != S_OK ||
        stream.Lock(in, out, kPeriod) != S_OK) {
      std::fprintf(stderr, "capture_apo_bench: the effect could not be set up\n");
    } else {
      const std::vector<float> farSignal = vxscene::Noise(100 * kPeriod, 0.3, 7);
      const std::vector<float> micNoise = vxscene::Noise(200 * kPeriod, 0.03, 9);
      FarEnd farEnd(&farSignal);
      std::vector<double> callUs;
      callUs.reserve(kMeasuredPeriods);
      const double ticksPerUs = static_cast<double>(vxrt::PerfFrequency()) / 1e6;
      CVXAudioEngine engine;
      engine.AddStep([&](uint64_t period) { farEnd.Exchange(period); });
      engine.AddStep([&](uint64_t period) {
        float* samples = stream.InputBuffer();
        const size_t at = static_cast<size_t>(period % 100) * 2 * kPeriod;
        for (UINT32 i = 0; i < kPeriod; ++i) {
          samples[2 * i] = micNoise[at + 2 * i] + 0.5f * farEnd.heard[i];
          samples[2 * i + 1] = micNoise[at + 2 * i + 1] + 0.4f * farEnd.heard[i];
        }
        const int64_t start = vxrt::PerfCounter();
        stream.Process(kPeriod, BUFFER_VALID);
        const int64_t end = vxrt::PerfCounter();
        if (period >= kWarmUpPeriods) callUs.push_back(static_cast<double>(end - start) / ticksPerUs);
      });
      if (engine.Run(kWarmUpPeriods + kMeasuredPeriods, true) && !callUs.empty()) {
        double sum = 0.0;
        for (double us : callUs) sum += us;
        const double mean = sum / static_cast<double>(callUs.size());
        const CVXAudioAPOLFX::State s = apo->GetState();
        std::printf("BM_CaptureEffectApoProcess/48k_stereo_all_effects periods=%zu\n", callUs.size());
        std::printf("  call_us mean=%.1f median=%.1f p99=%.1f max=%.1f\n", mean, Percentile(callUs, 0.5),
                    Percentile(callUs, 0.99), Percentile(callUs, 1.0));
        std::printf("  core_share=%.4f (mean call / 10 ms period)\n", mean / 10000.0);
        std::printf("  effect_cpu_usage=%.4f slow_mode=%d far_end_failures=%llu\n", s.cpuUsage, s.slowMode,
                    static_cast<unsigned long long>(farEnd.failures));
        rc = 0;
      }
    }
  }
  apo->Release();
  CoUninitialize();
  return rc;
}
