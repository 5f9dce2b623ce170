// The capture effect's per-buffer entry on the audio engine's real-time
// thread, with its CPU measurement, slow mode and CPU report.
#include <atomic>
#include <cstring>

#include "apo_ctrl_key.h"
#include "capture_apo.h"
#include "capture_scale.h"

namespace {

// Shared by every capture object of the module, never reset.
std::atomic<uint32_t> g_reportCount{0};

}  // namespace

void STDMETHODCALLTYPE CVXAudioAPOLFX::APOProcess(UINT32, APO_CONNECTION_PROPERTY** ppInputConnections,
                                                  UINT32 u32NumOutputConnections,
                                                  APO_CONNECTION_PROPERTY** ppOutputConnections) {
  APO_CONNECTION_PROPERTY* in = ppInputConnections[0];
  APO_CONNECTION_PROPERTY* out = u32NumOutputConnections != 0 ? ppOutputConnections[0] : nullptr;
  // Silent buffers pass their frame count and flags through without the samples being touched.
  if (in->u32BufferFlags == BUFFER_SILENT) {
    if (out != nullptr) {
      out->u32ValidFrameCount = in->u32ValidFrameCount;
      out->u32BufferFlags = in->u32BufferFlags;
    }
    return;
  }
  // Other flags, or having no output, leave the output untouched.
  if (in->u32BufferFlags != BUFFER_VALID || out == nullptr) return;

  const UINT32 perFrame = m_u32SamplesPerFrame;
  if (perFrame == 0) {
    // Called before the first lock: no format to count samples in, so the
    // output holds nothing.
    out->u32ValidFrameCount = 0;
    out->u32BufferFlags = BUFFER_INVALID;
    return;
  }
  const UINT32 frames = in->u32ValidFrameCount;
  // Counts samples across channels: 480 frames in stereo gives 960.
  const int count = static_cast<int>(frames * perFrame);
  auto* input = reinterpret_cast<float*>(in->pBuffer);
  auto* output = reinterpret_cast<float*>(out->pBuffer);
  int n = count;
  // The copy-through uses the container size and is skipped when processing in place.
  if (effectsEnabled == 0 || formatSupported == 0) {
    if (output != input)
      std::memcpy(output, input, static_cast<size_t>(frames) * perFrame * m_u32BytesPerSampleContainer);
  } else {
    CVXCaptureDumps::Append(dumps.dumpIn, input, static_cast<size_t>(count) * sizeof(float));
    ScaleToEngine(input, count);
    // Measurement stops only in slow mode with CPU reporting off.
    const bool measuring = slowMode == 0 || cpuReportFlags != 0;
    if (measuring) {
      // 480 frames at 48000 Hz add 10 ms, so an evaluation follows every 50 such buffers.
      cpuMeter.audioMs += static_cast<int32_t>(frames * 1000u / static_cast<uint32_t>(sampleRate));
      cpuMeter.blockStart = cpuMeter.Counter();
    }
    n = engine.ProcessNearEnd(input, output, count);
    if (measuring) {
      cpuMeter.Update();
      if (cpuMeter.audioMs >= kEvaluationMs) EvaluateCpuUsage();
    }
    ScaleFromEngine(output, n);
    CVXCaptureDumps::Append(dumps.dumpOut, output, static_cast<size_t>(n) * sizeof(float));
  }
  // Converts the engine's sample count back into frames.
  out->u32ValidFrameCount = static_cast<UINT32>(n) / perFrame;
  out->u32BufferFlags = in->u32BufferFlags;
  RepeatLastSample(output, n, count);
}

void CVXAudioAPOLFX::EvaluateCpuUsage() {
  const float echo = engine.TakeEchoCpuShare();
  // Each window's share starts from zero because both counters are reset here.
  const float usage = echo + cpuMeter.Share();
  cpuMeter.busyTicks = 0;
  cpuMeter.audioMs = 0;
  const bool changed = usage != cpuUsage.load();
  if (changed) cpuUsage = usage;
  // For example, a usage of 0.35 against the default threshold of 0.3 switches to slow mode.
  if (slowMode == 0 && cpuUsage.load() > cpuThreshold) {
    // From the next call the engine runs its reduced plan, for good.
    slowMode = 1;
    engine.slowMode = 1;
  }
  ReportCpuUsage(changed ? TRUE : FALSE);
}

void CVXAudioAPOLFX::ReportCpuUsage(BOOL changed) {
  if (cpuReportFlags == 0) return;
  if (!changed && (cpuReportFlags & CpuReportFlags::OnlyOnChange)) return;
  HKEY key = CreateApoCtrlUserKey(nullptr);
  if (key == nullptr) return;
  // Written as a percentage: 0.35 becomes 35.
  SetApoCtrlDword(key, L"CPUUsage", static_cast<DWORD>(static_cast<int>(cpuUsage.load() * 100.0f)));
  if (cpuReportFlags & CpuReportFlags::SpeedAndMode) {
    SetApoCtrlDword(key, L"CPUSpeed", 0);
    SetApoCtrlDword(key, L"SlowMode", static_cast<DWORD>(slowMode.load()));
  }
  // The counter is shared by every object, and the first report writes 1.
  if (cpuReportFlags & CpuReportFlags::Count) SetApoCtrlDword(key, L"Cnt", g_reportCount.fetch_add(1) + 1);
  RegCloseKey(key);
}
