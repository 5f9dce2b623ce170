// The render effect's end of the far-end pipe, used from the audio engine's
// real-time thread. No exchange waits longer than its budget, one period. An
// answer that is late is left to come: its buffer plays its own signal, and
// later buffers hold their blocks back, playing their own signal too, until
// the late answer has arrived and been dropped. The held blocks then go out
// in front of the next one, so the capture side's reference has no gap and
// its calibration stays valid. An answer is taken whole, or the connection
// is dropped: a byte pipe keeps no boundaries, and a part left behind would
// shift every later answer.
#pragma once

#include <windows.h>

#include "far_end_pipe.h"

class CVXFarEndPipeClient {
 public:
  // What one buffer's exchange did.
  enum class Outcome {
    NotSent,   // no pipe: the buffer plays its own signal
    Held,      // an earlier answer is still due: the block waits to go out with a later one
    Sent,      // the block went out; no answer to play
    Answered,  // the block's own answer is in `Answer()`
  };

  CVXFarEndPipeClient();
  ~CVXFarEndPipeClient();
  CVXFarEndPipeClient(const CVXFarEndPipeClient&) = delete;
  CVXFarEndPipeClient& operator=(const CVXFarEndPipeClient&) = delete;

  // What a buffer of `frames` at `rate` Hz may spend on the pipe: one period
  // (at least 1 ms).
  static DWORD WaitMs(UINT32 frames, int rate);

  bool IsOpen() const { return pipe != nullptr; }
  // An answer is late and still awaited.
  bool AnswerDue() const { return answerDue; }

  // One buffer's `samples` mono samples (1 to kFarEndMaxBlockSamples) out
  // and, when `wantAnswer`, their answer back, all within `budgetMs`. While
  // closed it first opens the pipe and sends the header for `sampleRate`.
  Outcome Exchange(int sampleRate, const float* block, int samples, bool wantAnswer, DWORD budgetMs);
  // After Outcome::Answered: the answer's samples for this buffer's block.
  const float* Answer() const { return answer + answerStart; }
  int AnswerSamples() const { return answerSamples; }

  void Close();

 private:
  class Budget;
  enum class Io { Done, Late, Failed };

  bool Open(int sampleRate, const Budget& budget);
  // Collects a late answer if it has come, and drops it; false while it is
  // still due, or when the pipe was closed.
  bool DropLateAnswer(const Budget& budget);
  // Keeps the block for a later send; false, and the pipe closed, when the
  // blocks held would no longer fit one send.
  bool Hold(const float* block, int samples);
  bool Write(const void* data, DWORD bytes, DWORD timeoutMs);
  // Reads the answer to the `owedBytes` just sent within the budget, with
  // what else of it the pipe already holds. Io::Late leaves the read going.
  Io ReadAnswer(const Budget& budget, int blockSamples);
  // The rest of an answer whose first `got` bytes have come.
  bool ReadRest(DWORD* got, DWORD timeoutMs);
  // Waits for the operation just started. On Io::Late it is still running.
  Io Wait(BOOL completedAtOnce, DWORD* transferred, DWORD timeoutMs);
  void CancelPending();
  DWORD Waiting();

  HANDLE pipe = nullptr;
  HANDLE ioEvent = nullptr;
  OVERLAPPED overlapped = {};
  // Bytes sent whose answer is awaited.
  DWORD owedBytes = 0;
  bool answerDue = false;
  int answerStart = 0;
  int answerSamples = 0;
  // Held samples, and this buffer's block behind them.
  int heldSamples = 0;
  float outgoing[kFarEndMaxBlockSamples];
  float answer[kFarEndMaxBlockSamples];
};
