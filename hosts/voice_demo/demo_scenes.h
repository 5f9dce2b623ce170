// The voice engine on generated scenes, as the demo plays them: what went in,
// what came out and the figures measured on it, each with the range a working
// engine stays in.
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "voice_engine.h"

namespace vxdemo {

// The open end of a figure's range.
constexpr double kUnbounded = std::numeric_limits<double>::infinity();

struct SceneFigure {
  std::string what;
  double value = 0.0;
  double low = 0.0;
  double high = 0.0;
  bool Sane() const { return std::isfinite(value) && value >= low && value <= high; }
};

struct SceneRun {
  std::string name;   // stem of the scene's WAV files
  std::string setup;  // rate, channels, features and length, for the reader
  int rate = 0;
  int channels = 0;
  // Interleaved, 16-bit scale.
  std::vector<float> input;
  std::vector<float> output;
  // The far end as the loudspeaker played it, where there is one (mono).
  std::vector<float> played;
  std::vector<SceneFigure> figures;
  // What kept the run from completing; empty when it did.
  std::string failure;
};

// Mono 16 kHz speech in steady noise through Stillvox: noise lowered in the
// speech pauses, speech lost in the talk spurts.
SceneRun RunStillvoxScene(double seconds);

// Mono 48 kHz: a far-end talker through a small room into the microphone, with
// a near talker in the last `doubleTalkSeconds`, through Wavecalm on the
// platform's threads. ERLE late in the far-end-only part and the share of the
// near talker kept in double talk.
SceneRun RunWavecalmScene(double farOnlySeconds, double doubleTalkSeconds);

// Two microphones at 48 kHz, a talker in front and a noise interferer at the
// side, through one beam former (Arrix2 or Arrix3): how far the interferer
// comes out below the same noise from the front.
SceneRun RunBeamScene(EngineFeature beam, double seconds);

}  // namespace vxdemo
