// vx_audio_engine: plays a WAV file or a generated scene through one APO as
// the audio engine would, and writes what the APO made of it.
//
//   vx_audio_engine --dll <path> --clsid {...} [--registered]
//                   (--in <file.wav> | --scene talker-in-noise|side-interferer|far-end-room [--rate N] [--seconds N])
//                   [--out <file.wav>] [--fx {fmtid},pid=value ...] [--realtime]
//
// --registered runs regsvr32 on the DLL and creates the class through COM
// (and unregisters it afterwards); without it the class comes straight from
// the DLL. --fx sets a VT_UI4 value in the FX store before Initialize.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "apo_module.h"
#include "apo_stream.h"
#include "audio_engine.h"
#include "echo_scene.h"
#include "mic_pair.h"
#include "rt_platform.h"
#include "stream_io.h"
#include "voice_scene.h"
#include "wav_file.h"

namespace {

// One --fx argument: a property key and the VT_UI4 value to put in the FX store.
struct FxValue {
  PROPERTYKEY key;
  UINT32 value;
};

// ParseOptions checks these fields after parsing; rate and seconds are used only for scenes.
struct Options {
  std::wstring dll;
  CLSID clsid = GUID_NULL;
  bool registered = false;
  std::string in, scene, out;
  int rate = 48000;
  double seconds = 3.0;
  std::vector<FxValue> fx;
  bool realTime = false;
};

std::wstring Wide(const char* text) {
  // The first call only measures and counts the terminator, so "abc" gives n = 4 and a 3-character
  // string.
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
  return out;
}

bool ParseGuid(const char* text, GUID* guid) { return SUCCEEDED(CLSIDFromString(Wide(text).c_str(), guid)); }

// "{fmtid},pid=value" with decimal pid and value.
bool ParseFx(const char* text, FxValue* fx) {
  const char* comma = std::strchr(text, ',');
  // The equals sign is looked for only after the comma.
  const char* equals = comma ? std::strchr(comma, '=') : nullptr;
  if (!comma || !equals) return false;
  if (!ParseGuid(std::string(text, comma).c_str(), &fx->key.fmtid)) return false;
  char* end = nullptr;
  unsigned long pid = std::strtoul(comma + 1, &end, 10);
  // The pid has to run right up to the equals sign: for ",x=1" strtoul stops at 'x' and the
  // argument is refused.
  if (end != equals) return false;
  unsigned long value = std::strtoul(equals + 1, &end, 10);
  // The value has to fill the rest of the argument and cannot be empty, so ",0=" is refused.
  if (*end || equals[1] == '\0') return false;
  fx->key.pid = pid;
  fx->value = static_cast<UINT32>(value);
  return true;
}

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // The two bare flags are matched first; any other option given as the last argument has no
    // value and fails.
    bool hasValue = i + 1 < argc;
    if (a == "--registered") {
      o->registered = true;
    } else if (a == "--realtime") {
      o->realTime = true;
    } else if (!hasValue) {
      return false;
    } else if (a == "--dll") {
      o->dll = Wide(argv[++i]);
    } else if (a == "--clsid") {
      if (!ParseGuid(argv[++i], &o->clsid)) return false;
    } else if (a == "--in") {
      o->in = argv[++i];
    } else if (a == "--scene") {
      o->scene = argv[++i];
    } else if (a == "--out") {
      o->out = argv[++i];
    } else if (a == "--rate") {
      o->rate = std::atoi(argv[++i]);
    } else if (a == "--seconds") {
      o->seconds = std::atof(argv[++i]);
    } else if (a == "--fx") {
      FxValue fx;
      if (!ParseFx(argv[++i], &fx)) return false;
      o->fx.push_back(fx);
    } else {
      return false;
    }
  }
  // Exactly one of --in and --scene.
  bool oneSource = o->in.empty() != o->scene.empty();
  // atoi and atof return 0 for text that is not a number, so such a --rate or --seconds fails
  // these range checks.
  return !o->dll.empty() && !IsEqualGUID(o->clsid, GUID_NULL) && oneSource && o->rate >= 8000 &&
         o->rate <= 192000 && o->seconds > 0 && o->seconds <= 600;
}

bool MakeScene(const Options& o, vxscene::WavAudio* audio) {
  // Frames per channel: 48000 × 0.2 gives 9600.
  int count = static_cast<int>(o.rate * o.seconds);
  audio->rate = o.rate;
  if (o.scene == "talker-in-noise") {
    audio->channels = 1;
    audio->samples = vxscene::MakeNoisySpeech(o.rate, count, 3000.0, 300.0, 11).mix;
  } else if (o.scene == "side-interferer") {
    audio->channels = 2;
    audio->samples = vxscene::MakeSideInterferer(o.rate, count, 3000.0, 2000.0, 3.0, 12, 13).mix;
  } else if (o.scene == "far-end-room") {
    audio->channels = 1;
    audio->samples = vxscene::Convolve(vxscene::SpeechLikeFarEnd(o.rate, count, 3000.0, 14),
                                       vxscene::RoomEchoPath(o.rate, 40, 0.5, 200.0, 300.0, 15));
  } else {
    return false;
  }
  return true;
}

int Fail(const char* what, HRESULT hr) {
  // HRESULTs are printed as eight hex digits.
  std::printf("audio engine: %s failed (0x%08lX)\n", what, static_cast<unsigned long>(hr));
  return 1;
}

int Play(const Options& o, IAudioProcessingObject* apo, const vxscene::WavAudio& audio) {
  // This endpoint id is what property-change notifications name.
  CVXApoStream stream(apo, L"{0.0.1.00000000}.{vx-audio-engine-host}");
  // Values go into the FX store before Initialize so the APO finds them there when it starts; a
  // failed store write is not reported.
  for (const FxValue& fx : o.fx) stream.FxStore().SetUInt32(fx.key, fx.value);
  HRESULT hr = stream.Initialize();
  if (FAILED(hr)) return Fail("Initialize", hr);

  // 16-bit PCM: block align is 2 × channels and bytes per second is rate × align, so 48 kHz stereo
  // gives 4 and 192000.
  WAVEFORMATEX requested = {WAVE_FORMAT_PCM,
                            static_cast<WORD>(audio.channels),
                            static_cast<DWORD>(audio.rate),
                            static_cast<DWORD>(audio.rate * 2 * audio.channels),
                            static_cast<WORD>(2 * audio.channels),
                            16,
                            0};
  UNCOMPRESSEDAUDIOFORMAT in, out;
  hr = stream.Negotiate(requested, &in, &out);
  if (FAILED(hr)) return Fail("format negotiation", hr);
  // Period length follows the negotiated input rate, which may differ from the file's rate.
  UINT32 frames = PeriodFrames(in.fFramesPerSecond);
  hr = stream.Lock(in, out, frames);
  if (FAILED(hr)) return Fail("LockForProcess", hr);
  std::printf("audio engine: %d ch %d Hz 16-bit offered; locked %lu ch %.0f Hz in, %lu ch %.0f Hz out, float32\n",
              audio.channels, audio.rate, static_cast<unsigned long>(in.dwSamplesPerFrame), in.fFramesPerSecond,
              static_cast<unsigned long>(out.dwSamplesPerFrame), out.fFramesPerSecond);

  std::vector<float> result;
  CVXAudioEngine engine;
  // Both lambdas keep pointers to audio.samples and result, which stay alive until Play returns.
  engine.AddStream(&stream, frames, PlaySamples(&audio.samples, audio.channels, in.dwSamplesPerFrame),
                   RecordSamples(&result, out.dwSamplesPerFrame));
  size_t total = audio.samples.size() / audio.channels;
  // Rounded up, so a partial last period is played: 4000 frames in 160-frame periods make 25, and
  // 4001 would make 26.
  uint64_t periods = (total + frames - 1) / frames;
  int64_t start = vxrt::PerfCounter();
  // The thread is started as real time only when --realtime was given.
  if (!engine.Run(periods, o.realTime)) return Fail("starting the processing thread", E_FAIL);
  double took = double(vxrt::PerfCounter() - start) / double(vxrt::PerfFrequency());
  std::printf("audio engine: %llu periods of %u frames (%.2f s of audio) in %.2f s%s\n",
              static_cast<unsigned long long>(engine.PeriodsRun()), frames, double(periods) / kPeriodsPerSecond, took,
              o.realTime ? ", real time" : "");
  // A failed unlock ends Play before anything is written.
  hr = stream.Unlock();
  if (FAILED(hr)) return Fail("UnlockForProcess", hr);
  if (!o.out.empty()) {
    // The file takes the negotiated output rate and channel count, not the input's.
    if (!vxscene::WriteWav(o.out, result, static_cast<int>(out.fFramesPerSecond),
                           static_cast<int>(out.dwSamplesPerFrame))) {
      return Fail("writing the output", E_FAIL);
    }
    std::printf("audio engine: wrote %s\n", o.out.c_str());
  }
  return 0;
}

int Run(const Options& o) {
  vxscene::WavAudio audio;
  if (!o.in.empty() && !vxscene::ReadWav(o.in, audio)) return Fail("reading the input", E_FAIL);
  if (!o.scene.empty() && !MakeScene(o, &audio)) return Fail("making the scene", E_INVALIDARG);

  IAudioProcessingObject* apo = nullptr;
  // The module is declared outside the branch so its DLL stays loaded through Play and the Release
  // below; it is freed when Run returns.
  CVXApoModule module;
  HRESULT hr;
  if (o.registered) {
    // The flag is false here and true in the call that unregisters the DLL after playback.
    hr = vxcom::RunRegsvr32(o.dll, false);
    if (FAILED(hr)) return Fail("regsvr32", hr);
    hr = CreateRegisteredApo(o.clsid, &apo);
  } else {
    hr = module.Load(o.dll);
    if (SUCCEEDED(hr)) hr = module.Create(o.clsid, &apo);
  }
  if (FAILED(hr)) return Fail("creating the APO", hr);
  std::printf("audio engine: APO created %s\n", o.registered ? "through its registered class" : "from its DLL");
  int result = Play(o, apo, audio);
  apo->Release();
  if (o.registered) {
    // COM is asked to drop DLLs it no longer uses before the DLL is unregistered; the
    // unregistration result is ignored.
    CoFreeUnusedLibraries();
    vxcom::RunRegsvr32(o.dll, true);
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::printf(
        "usage: vx_audio_engine --dll <path> --clsid {...} [--registered]\n"
        "       (--in <file.wav> | --scene talker-in-noise|side-interferer|far-end-room [--rate N] [--seconds N])\n"
        "       [--out <file.wav>] [--fx {fmtid},pid=value ...] [--realtime]\n");
    // Exit code 2 marks bad arguments; 1 marks a failed step.
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int result = Run(options);
  CoUninitialize();
  return result;
}
