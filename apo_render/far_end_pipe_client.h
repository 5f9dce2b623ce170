// The render effect's end of the far-end pipe, used from the audio engine's
// real-time thread. No exchange waits longer than its budget, one period. An
// answer that is late is left to come: its buffer plays the block it sent,
// and later buffers hold their blocks back, playing them too, until the late
// answer has arrived and been dropped. The held blocks then go out
// in front of the next one, so the capture side's reference has no gap and
// its calibration stays valid. An answer is taken whole, or the connection
// is dropped: a byte pipe keeps no boundaries, and a part left behind would
// shift every later answer. A cancelled read or write keeps its buffers
// until it has ended: one the period could not wait for is parked, and the
// pipe is opened again only once it is over.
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
  const float* Answer() const { return io->answer + answerStart; }
  int AnswerSamples() const { return answerSamples; }

  // Off the real-time thread: waits a bounded time for cancelled I/O.
  void Close();

  // Test seam: while set, a cancel of pending I/O takes no effect and the
  // I/O runs until it ends by itself, as under a driver slow to cancel. Wine
  // ends a cancelled pipe operation at once.
  static void TestStallCancels(bool stall);

 private:
  class Budget;
  enum class Io { Done, Late, Failed };
  // What one read or write uses until it has ended.
  struct IoSlot {
    HANDLE event = nullptr;
    OVERLAPPED overlapped = {};
    FarEndPipeHeader header = {};
    // Held samples, and this buffer's block behind them.
    float outgoing[kFarEndMaxBlockSamples];
    float answer[kFarEndMaxBlockSamples];
  };

  bool Open(int sampleRate, const Budget& budget);
  // Collects a late answer if it has come, and drops it; false while it is
  // still due, or when the pipe was closed.
  bool DropLateAnswer(const Budget& budget);
  // Keeps the block for a later send; false when the blocks held would no
  // longer fit one send.
  bool Hold(const float* block, int samples);
  bool Write(const void* data, DWORD bytes, const Budget& budget);
  // Reads the answer to the `owedBytes` just sent within the budget, with
  // what else of it the pipe already holds. Io::Late leaves the read going.
  Io ReadAnswer(const Budget& budget, int blockSamples);
  // The rest of an answer whose first `got` bytes have come.
  bool ReadRest(DWORD* got, const Budget& budget);
  // Waits for the operation just started. On Io::Late it is still running.
  Io Wait(BOOL completedAtOnce, DWORD* transferred, DWORD timeoutMs);
  // Starts the next read or write in the current slot.
  OVERLAPPED* Overlapped();
  // Cancels the I/O still running and waits up to `waitMs` for it to end;
  // past that its slot is parked and the spare one takes over.
  void CancelPending(DWORD waitMs);
  // Takes a parked slot back once its I/O has ended; false while it runs.
  bool ReapParked();
  void Drop(DWORD cancelWaitMs);
  DWORD Waiting();

  HANDLE pipe = nullptr;
  // Made with the object, off the real-time thread.
  IoSlot* io = nullptr;
  IoSlot* spare = nullptr;
  IoSlot* parked = nullptr;
  bool ioRunning = false;
  // Bytes sent whose answer is awaited.
  DWORD owedBytes = 0;
  bool answerDue = false;
  int answerStart = 0;
  int answerSamples = 0;
  int heldSamples = 0;
};
