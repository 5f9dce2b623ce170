/*
 * Converts a float stream by 63/64 or 64/63 using four fixed fractional-delay FIR phases over a
 * 25-sample circular history. Process primes the history once after each Reset, then runs the
 * forward or the reverse cycle. Both cycles walk count through four quarters of period, and each
 * step pushes one input and emits one output with that quarter's phase. Forward (period 64) drops
 * one input per cycle, and reverse (period 63) adds one output per cycle. count, skipPending and
 * extraDone carry an unfinished cycle into the next call.
 */
#include "polyphase_filter.h"

#include <cstdlib>

// Phase 0 is symmetric about tap 12, phase 2 about 12.5, and phases 1 and 3
// mirror each other; the phases are not normalised (sums 0.88079, 0.87928,
// 1.11921, 0.87928).
const float CVXPolyphaseFilter::kPolyphaseFir[kPhases][kTaps] = {
    {
        -0.12273395f, 0.031686224f, -0.01415872f, 0.03278249f, -0.022629747f,
        0.035305366f, -0.029267391f, 0.038107056f, -0.03414692f, 0.040248197f,
        -0.037234407f, 0.041586228f, 0.96169996f, 0.041586228f, -0.037234407f,
        0.040248197f, -0.03414692f, 0.038107056f, -0.029267391f, 0.035305366f,
        -0.022629747f, 0.03278249f, -0.01415872f, 0.031686224f, -0.12273395f,
    },
    {
        0.0f, -0.00018250577f, -0.020658385f, 0.0025170618f, -0.013973916f,
        1.100063e-05f, -0.0038164791f, -0.010232677f, 0.015170986f, -0.03723787f,
        0.06524282f, -0.15085201f, 0.8696894f, 0.3247712f, -0.15426533f,
        0.10058145f, -0.080250874f, 0.059104845f, -0.054114025f, 0.037366055f,
        -0.039668176f, 0.021455517f, -0.031275928f, 0.0076598856f, -0.027759805f,
    },
    {
        0.0f, 0.010232841f, 0.015635252f, -0.0017549722f, 0.021174135f,
        -0.016342763f, 0.034081016f, -0.037822776f, 0.059307665f, -0.07733932f,
        0.121137895f, -0.20536512f, 0.63666177f, 0.63666177f, -0.20536512f,
        0.121137895f, -0.07733932f, 0.059307665f, -0.037822776f, 0.034081016f,
        -0.016342763f, 0.021174135f, -0.0017549722f, 0.015635252f, 0.010232841f,
    },
    {
        0.0f, -0.027759805f, 0.0076598856f, -0.031275928f, 0.021455517f,
        -0.039668176f, 0.037366055f, -0.054114025f, 0.059104845f, -0.080250874f,
        0.10058145f, -0.15426533f, 0.3247712f, 0.8696894f, -0.15085201f,
        0.06524282f, -0.03723787f, 0.015170986f, -0.010232677f, -0.0038164791f,
        1.100063e-05f, -0.013973916f, 0.0025170618f, -0.020658385f, -0.00018250577f,
    },
};

void CVXPolyphaseFilter::Reset(int newStep) {
  primed = 0;
  extraDone = 0;
  step = newStep;
  // 64 for the forward direction, 63 for the reverse.
  period = std::abs(newStep);
  // Starting at slot 0 puts the priming zeros in slots 0..11 and the primed inputs in 12..23. The
  // first output's push then lands in slot 24, and DotProduct reads slots 0..24 in order, so tap
  // 12 falls on the first input: priming cancels the filter's 12-sample delay.
  position = 0;
  primeTaken = 0;
}

int CVXPolyphaseFilter::Process(const float* in, int inCount, float* out, int outCapacity) {
  Run run{in, inCount, out, outCapacity, 0};
  // Returns 0 while priming is still short; samples taken for priming give no output.
  if (primed == 0 && !Prime(run)) {
    return 0;
  }
  return step < 0 ? ProcessReverse(run) : ProcessForward(run);
}

bool CVXPolyphaseFilter::Prime(Run& run) {
  // Calls with fewer than 12 samples carry the priming over to the next one
  // instead of reading past their input.
  if (primeTaken == 0 && run.inLeft > 0) {
    // The primeTaken guard makes the zeros and the cycle reset happen once per Reset, not on every
    // call that continues the priming.
    for (int i = 0; i < kPrimeSamples; ++i) {
      Push(0.0f);
    }
    count = 0;
    skipPending = 0;
    // Integer division: 16 for period 64, 15 for period 63.
    quarter = period / 4;
  }
  while (primeTaken < kPrimeSamples && run.inLeft > 0) {
    Push(*run.in++);
    --run.inLeft;
    --run.units;
    ++primeTaken;
  }
  if (primeTaken < kPrimeSamples) {
    return false;
  }
  primed = 1;
  return true;
}

int CVXPolyphaseFilter::ProcessForward(Run& run) {
  // Consumes the input that the previous call owed at the end of its cycle.
  if (skipPending != 0 && run.inLeft > 0) {
    skipPending = 0;
    Push(*run.in++);
    --run.inLeft;
    --run.units;
  }
  while (run.units > 0) {
    // With quarter 16, phases 0, 1 and 2 take 16 inputs each and phase 3 takes 15 (48..62), then
    // one input is skipped: 64 inputs give 63 outputs.
    if (!EmitUntil(run, quarter, 0) || !EmitUntil(run, 2 * quarter, 1) || !EmitUntil(run, 3 * quarter, 2) ||
        !EmitUntil(run, period - 1, 3)) {
      break;
    }
    // The cycle's last input is consumed without an output, now or at the
    // start of the next call.
    if (run.units > 0 && run.inLeft > 0) {
      Push(*run.in++);
      --run.inLeft;
      --run.units;
    } else {
      skipPending = 1;
    }
    // count restarts even when the skip is deferred, because skipPending remembers the skip.
    count = 0;
  }
  return run.written;
}

int CVXPolyphaseFilter::ProcessReverse(Run& run) {
  while (run.units > 0) {
    // With quarter 15 the cycle emits 15 outputs with phase 0, the extra one, then 15 with phase
    // 3, 15 with phase 2 and 18 with phase 1 (45..62): 63 inputs give 64 outputs.
    if (!EmitUntil(run, quarter, 0)) {
      break;
    }
    // The cycle's extra output: phase 3 on the same history.
    if (count == quarter && run.units > 0 && extraDone == 0) {
      Emit(run, 3);
      extraDone = 1;
    }
    if (!EmitUntil(run, 2 * quarter, 3) || !EmitUntil(run, 3 * quarter, 2) || !EmitUntil(run, period, 1)) {
      break;
    }
    count = 0;
    extraDone = 0;
  }
  return run.written;
}

bool CVXPolyphaseFilter::EmitUntil(Run& run, int end, int phase) {
  // A call cut short leaves count inside a quarter; on the next call the earlier quarters'
  // EmitUntil return at once because count already reaches their end.
  while (count < end) {
    if (!PushAndEmit(run, phase)) {
      return false;
    }
    ++count;
  }
  return true;
}

bool CVXPolyphaseFilter::PushAndEmit(Run& run, int phase) {
  // Checked before pushing, so no input is consumed without its output.
  if (run.units <= 0 || run.inLeft <= 0) {
    return false;
  }
  Push(*run.in++);
  --run.inLeft;
  Emit(run, phase);
  return true;
}

void CVXPolyphaseFilter::Emit(Run& run, int phase) {
  run.out[run.written++] = DotProduct(phase);
  --run.units;
}

float CVXPolyphaseFilter::DotProduct(int phase) const {
  const float* taps = kPolyphaseFir[phase];
  float y = 0.0f;
  int k = 0;
  // Ring order, oldest first: with position 5, taps 0..19 read slots 5..24 and taps 20..24 read
  // slots 0..4.
  for (int i = position; i < kTaps; ++i) {
    y += taps[k++] * history[i];
  }
  for (int i = 0; i < position; ++i) {
    y += taps[k++] * history[i];
  }
  // Clamps to the 16-bit sample range.
  if (y > 32767.0f) {
    return 32767.0f;
  }
  if (y < -32767.0f) {
    return -32767.0f;
  }
  return y;
}
