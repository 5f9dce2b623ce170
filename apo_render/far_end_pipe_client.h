// The render effect's end of the far-end pipe, used from the audio engine's
// real-time thread. Every operation is bounded: a write or read that does not
// complete within its time limit is cancelled and the pipe closed, so a
// stalled capture side costs one late buffer, not a stopped stream; the next
// buffer opens the pipe again. An answer is taken whole, or the connection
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
    Sent,      // the block went out; no answer to play
    Answered,  // the block's own answer is in `Answer()`
  };

  CVXFarEndPipeClient();
  ~CVXFarEndPipeClient();
  CVXFarEndPipeClient(const CVXFarEndPipeClient&) = delete;
  CVXFarEndPipeClient& operator=(const CVXFarEndPipeClient&) = delete;

  // What a buffer of `frames` at `rate` Hz may spend on the pipe: a few
  // periods (at least 1 ms).
  static DWORD WaitMs(UINT32 frames, int rate);

  bool IsOpen() const { return pipe != nullptr; }

  // One buffer's `samples` mono samples (1 to kFarEndMaxBlockSamples) out
  // and, when `wantAnswer`, their answer back, all within `budgetMs`. While
  // closed it first opens the pipe and sends the header for `sampleRate`.
  Outcome Exchange(int sampleRate, const float* block, int samples, bool wantAnswer, DWORD budgetMs);
  // After Outcome::Answered: the answer's samples.
  const float* Answer() const { return answer; }
  int AnswerSamples() const { return answerSamples; }

  void Close();

 private:
  class Budget;

  bool Open(int sampleRate, const Budget& budget);
  bool Write(const void* data, DWORD bytes, DWORD timeoutMs);
  // Reads the answer within the budget, with what else of it the pipe
  // already holds; false, and the pipe closed, when it does not come whole.
  bool ReadAnswer(const Budget& budget);
  // Waits for the operation just started; false when it failed or timed
  // out (then it is cancelled, and finished, before this returns).
  bool Finish(BOOL completedAtOnce, DWORD* transferred, DWORD timeoutMs);
  DWORD Waiting();

  HANDLE pipe = nullptr;
  HANDLE ioEvent = nullptr;
  OVERLAPPED overlapped = {};
  // Bytes of the block whose answer is awaited.
  DWORD owedBytes = 0;
  int answerSamples = 0;
  float answer[kFarEndMaxBlockSamples];
};
