// The capture-side voice engine: microphone buffers in, processed buffers
// out, with the speaker signal as echo reference. It steers, decimates,
// high-passes, cancels the echo, beam forms, suppresses noise and brings the
// result back to the native rate and layout. Samples are float in 16-bit
// scale, interleaved, 1 to 4 channels, 8000 to 192000 Hz.
#pragma once

#include <atomic>
#include <cstdint>

#include "adaptive_beamformer.h"
#include "echo_channel.h"
#include "echo_thread_starter.h"
#include "high_pass.h"
#include "phase_beamformer.h"
#include "resampler.h"
#include "ring_buffer.h"
#include "spectral_suppressor.h"
#include "subband_suppressor.h"
#include "voice_engine_echo_pair.h"
#include "voice_engine_rate_plan.h"

enum class EngineFeature : int32_t {
  Stillvox = 0,
  Arrix2 = 1,
  Wavecalm = 2,  // the capture APO drives the echo channels itself
  Arrix3 = 3,
};

struct VXEngineSetting {
  int32_t id = 0;  // an EngineFeature
  int32_t reserved1 = 0;
  int32_t reserved2 = 0;
  int32_t value = 0;
};

class CVXVoiceEngine {
 public:
  static constexpr int kChunkSamples = 1024;
  static constexpr int kWorkFloats = 1034;
  // A steering ring of 48 + 4 slots; one slot stays free for the sample
  // pushed before the oldest is popped.
  static constexpr int kSteerRingSize = 48;
  static constexpr int kMaxSteerDelay = kSteerRingSize + 4 - 1;

  CVXVoiceEngine();
  virtual ~CVXVoiceEngine();

  CVXVoiceEngine(const CVXVoiceEngine&) = delete;
  CVXVoiceEngine& operator=(const CVXVoiceEngine&) = delete;

  // Configuration threads; takes effect at the next near-end call.
  void SetFeature(const VXEngineSetting& setting);
  // Before processing starts: 0 off, 1 to 3 the spectral suppressors' depth.
  void SetSpectralLevel(int level);
  // Whether the echo channels cancel (pass through when 0); any thread. The
  // channels themselves are the engine's to replace, so callers never write
  // their flags.
  void SetEchoActive(int on);
  int GetEchoRate();

  // Real-time thread: `count` interleaved samples of nearChannelsRequest
  // channels; in place allowed. Returns the samples written, never more
  // than `count`.
  int ProcessNearEnd(float* in, float* out, int count);
  int UpdateSteering();
  // A mono (kind 1) or two-channel (kind 2, `count` frames) signal over
  // `channels` channels, zeros above channel 1; returns the samples written.
  static int ExpandChannels(const float* in, int kind, int count, float* out, int channels);

  // Far-end pipe thread: `count` interleaved samples of farChannelsRequest
  // channels in, the samples to play out (in place allowed); returns the
  // samples written, never more than `count`.
  int ProcessFarEnd(float* in, float* out, int count);
  // Far-end pipe thread: builds a new echo channel pair and retires the old
  // one once the real-time thread has let it go.
  void CreateEchoChannels(int enable);
  static void PassFarEndThrough(const float* in, float* out, int count, int channels);

  // Real-time thread, outside ProcessNearEnd: the echo channels' processor
  // shares added up (0 without channels), their meters' counters restarted.
  float TakeEchoCpuShare();

  // The pair in force, for the thread that creates pairs.
  CVXEchoChannel* EchoLeft() const;
  CVXEchoChannel* EchoRight() const;
  // Plan and factor of the last reconfiguration.
  const VXRatePlan& NearPlan() const { return nearPlan; }
  const VXRatePlan& FarPlan() const { return farPlan; }

  std::atomic<int32_t> steerRequest{0};
  std::atomic<int32_t> echoEnabled{0};
  std::atomic<int32_t> probeEnabled{1};
  std::atomic<int32_t> spectralMode{0};
  std::atomic<int32_t> farEndActive{0};
  std::atomic<int32_t> noArrayMode{0};
  std::atomic<int32_t> slowMode{0};
  CVXRingBuffer steerRingLeft;
  CVXRingBuffer steerRingRight;
  CVXPhaseBeamformer* phaseBeamformer = nullptr;
  CVXHighPass highPassLeft;
  CVXHighPass highPassRight;
  CVXResampler downLeft;
  CVXResampler downRight;
  CVXResampler upLeft;
  CVXResampler upMono;
  CVXResampler upRight;
  CVXAdaptiveBeamformer* adaptiveBeamformer = nullptr;
  CVXSubbandSuppressor* subbandMono = nullptr;
  CVXSubbandSuppressor* subbandLeft = nullptr;
  CVXSubbandSuppressor* subbandRight = nullptr;
  CVXSpectralSuppressor* spectralMono = nullptr;
  CVXSpectralSuppressor* spectralLeft = nullptr;
  CVXSpectralSuppressor* spectralRight = nullptr;
  int32_t arrix3 = 0;
  int32_t arrix2 = 1;
  std::atomic<int32_t> arrix3Request{0};
  std::atomic<int32_t> arrix2Request{1};
  std::atomic<int32_t> stillvoxRequest{1};
  int32_t stillvox = 1;
  int32_t internalRate = 0;
  std::atomic<int32_t> echoDelayLeft{0};
  std::atomic<int32_t> echoDelayRight{0};
  std::atomic<int32_t> echoRate{0};
  std::atomic<int32_t> micSpacing{0};
  std::atomic<int32_t> nearChannelsRequest{1};
  std::atomic<int32_t> nearRateRequest{0};
  int32_t steerDelay = 0;
  int32_t nearChannels = 1;
  int32_t steerDelayApplied = 0;
  std::atomic<int32_t> steerAngle{0};
  int32_t nearRate = 11025;
  float* nearBufA = nullptr;
  float* nearBufB = nullptr;
  float* nearBufC = nullptr;
  CVXResampler farDown;
  CVXResampler farUp;
  int32_t farInternalRate = 0;
  std::atomic<int32_t> farChannelsRequest{1};
  std::atomic<int32_t> farRateRequest{0};
  int32_t farChannels = 1;
  int32_t farRate = 11025;
  float* farBufA = nullptr;
  float* farBufB = nullptr;
  // Starts the echo channels' threads; null starts platform threads.
  CVXEchoThreadStarter* echoThreads = nullptr;

 private:
  // Per-chunk state of the near-end pipeline.
  struct NearChunk {
    int o;                // working sample count
    int c;                // samples per frame in s
    float* s;             // the work buffer holding the data
    bool echoDuplicated;  // channel 0 alone was cancelled and copied to both
    bool echoRunning;     // the canceller is past calibration and active
    int frames;           // frames of the chunk as it came in
  };

  void Latch();
  void ApplyStillvox();
  void ApplyBeamSuppression();
  void PlanNearEnd(int echoOn);
  void Reconfigure(const VXRatePlan& plan, int channels);
  static void SetConverter(CVXResampler& converter, const VXRatePlan& plan, int stride, int offset);

  int ProcessNearChunk(const float* in, int count, float* out, VXEchoPair* echo, int echoOn);
  void ReduceChannels(NearChunk& k) const;
  void ApplySteeringDelay(NearChunk& k);
  void Decimate(NearChunk& k);
  void HighPass(NearChunk& k);
  void CancelEcho(NearChunk& k, VXEchoPair& echo);
  void BeamAndSuppress(NearChunk& k);
  // The mono suppressor (spectral in spectral mode, else subband), and the
  // left and right ones on both channels of nearBufA into nearBufB.
  int SuppressMono(float* in, int count, float* out, int capacity);
  void SuppressPair(NearChunk& k);
  void Interpolate(NearChunk& k);
  void Spread(NearChunk& k) const;
  float* OtherBuffer(const float* s) const { return s == nearBufB ? nearBufA : nearBufB; }
  // In place allowed; nothing for a count below 1.
  static void CopyFloats(float* to, const float* from, int count);

  // Hazard protocol with the pair's replacer: the real-time thread
  // announces the pair it uses before using it.
  VXEchoPair* HoldEchoPair();
  void ReleaseEchoPair();
  void ApplyEchoActive(VXEchoPair* pair) const;

  // Re-lock: a new near rate whose echo rate (no-array mode follows the
  // stream) differs from the one the channels run at.
  bool EchoRateStale() const;
  void RechooseEchoRate();

  int ProcessFarChunk(const float* in, int count, float* out, VXEchoPair& echo, bool probeActive);
  void PlanFarEnd(int echoOn);

  std::atomic<VXEchoPair*> echoPair{nullptr};
  std::atomic<VXEchoPair*> nearHeldPair{nullptr};
  std::atomic<int32_t> echoActive{1};
  // The near rate the echo rate was chosen for.
  std::atomic<int32_t> echoRateNearRate{0};
  VXRatePlan nearPlan{0, 1, 0};
  int32_t nearPlanChannels = 0;
  VXRatePlan farPlan{0, 1, 0};
  bool farFed = false;
};
