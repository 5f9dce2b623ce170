#include "far_end_pipe_client.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {

std::atomic<bool> stallCancels{false};

}  // namespace

// Milliseconds left of a budget, from the performance counter.
class CVXFarEndPipeClient::Budget {
 public:
  explicit Budget(DWORD ms) : ms(ms) {
    QueryPerformanceCounter(&start);
    QueryPerformanceFrequency(&frequency);
  }
  DWORD Left() const {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const LONGLONG spent = (now.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart;
    return spent >= static_cast<LONGLONG>(ms) ? 0 : ms - static_cast<DWORD>(spent);
  }

 private:
  DWORD ms;
  LARGE_INTEGER start;
  LARGE_INTEGER frequency;
};

CVXFarEndPipeClient::CVXFarEndPipeClient() {
  for (IoSlot** slot : {&io, &spare}) {
    *slot = new (std::nothrow) IoSlot;
    if (*slot != nullptr) {
      (*slot)->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
  }
}

CVXFarEndPipeClient::~CVXFarEndPipeClient() {
  Close();
  for (IoSlot* slot : {io, spare}) {
    if (slot != nullptr && slot->event != nullptr) {
      CloseHandle(slot->event);
    }
    delete slot;
  }
  // A parked slot whose I/O never ended is left to it: freeing it could let
  // the I/O write into freed memory.
}

void CVXFarEndPipeClient::TestStallCancels(bool stall) { stallCancels.store(stall); }

DWORD CVXFarEndPipeClient::WaitMs(UINT32 frames, int rate) {
  if (rate <= 0) {
    return 1;
  }
  const ULONGLONG ms = static_cast<ULONGLONG>(frames) * 1000 / static_cast<ULONGLONG>(rate);
  return ms > 0 ? static_cast<DWORD>(ms) : 1;
}

bool CVXFarEndPipeClient::Open(int sampleRate, const Budget& budget) {
  if (pipe != nullptr) {
    return true;
  }
  if (!ReapParked() || io == nullptr || io->event == nullptr || spare == nullptr || spare->event == nullptr) {
    return false;
  }
  // Overlapped, so that no call on the pipe can hold the real-time thread
  // longer than its budget.
  HANDLE h = CreateFileW(kFarEndPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return false;
  }
  pipe = h;
  io->header = MakeFarEndHeader(sampleRate);
  return Write(&io->header, sizeof(io->header), budget);
}

CVXFarEndPipeClient::Outcome CVXFarEndPipeClient::Exchange(int sampleRate, const float* block, int samples,
                                                           bool wantAnswer, DWORD budgetMs) {
  const Budget budget(budgetMs);
  if (samples <= 0 || samples > static_cast<int>(kFarEndMaxBlockSamples) || !Open(sampleRate, budget)) {
    return Outcome::NotSent;
  }
  if (answerDue && !DropLateAnswer(budget)) {
    if (IsOpen() && Hold(block, samples)) {
      return Outcome::Held;
    }
    Drop(budget.Left());
    return Outcome::NotSent;
  }
  if (Waiting() != 0 || heldSamples + samples > static_cast<int>(kFarEndMaxBlockSamples)) {
    // Bytes no block asked for (the rest of an answer the pipe split), or
    // a block that no longer fits behind the held ones.
    Drop(budget.Left());
    return Outcome::NotSent;
  }
  std::memcpy(io->outgoing + heldSamples, block, static_cast<size_t>(samples) * sizeof(float));
  const DWORD bytes = static_cast<DWORD>(heldSamples + samples) * sizeof(float);
  heldSamples = 0;
  if (!Write(io->outgoing, bytes, budget)) {
    return Outcome::NotSent;
  }
  if (!wantAnswer) {
    return Outcome::Sent;
  }
  owedBytes = bytes;
  const Io result = ReadAnswer(budget, samples);
  answerDue = result == Io::Late;
  return result == Io::Done ? Outcome::Answered : Outcome::Sent;
}

bool CVXFarEndPipeClient::DropLateAnswer(const Budget& budget) {
  if (WaitForSingleObject(io->event, 0) != WAIT_OBJECT_0) {
    return false;
  }
  answerDue = false;
  ioRunning = false;
  DWORD got = 0;
  // A part that is not whole samples has more to come, which would shift
  // every later answer.
  if (!GetOverlappedResult(pipe, &io->overlapped, &got, FALSE) || !ReadRest(&got, budget) ||
      got % sizeof(float) != 0) {
    Drop(budget.Left());
    return false;
  }
  return true;
}

bool CVXFarEndPipeClient::Hold(const float* block, int samples) {
  // Room is kept for one more block of this size to go out behind them.
  if (heldSamples + 2 * samples > static_cast<int>(kFarEndMaxBlockSamples)) {
    return false;
  }
  std::memcpy(io->outgoing + heldSamples, block, static_cast<size_t>(samples) * sizeof(float));
  heldSamples += samples;
  return true;
}

bool CVXFarEndPipeClient::Write(const void* data, DWORD bytes, const Budget& budget) {
  if (pipe == nullptr) {
    return false;
  }
  DWORD written = 0;
  OVERLAPPED* ov = Overlapped();
  if (Wait(WriteFile(pipe, data, bytes, nullptr, ov), &written, budget.Left()) != Io::Done || written != bytes) {
    Drop(budget.Left());
    return false;
  }
  return true;
}

CVXFarEndPipeClient::Io CVXFarEndPipeClient::ReadAnswer(const Budget& budget, int blockSamples) {
  DWORD got = 0;
  OVERLAPPED* ov = Overlapped();
  const Io result = Wait(ReadFile(pipe, io->answer, owedBytes, nullptr, ov), &got, budget.Left());
  if (result == Io::Late) {
    return result;
  }
  if (result == Io::Failed || !ReadRest(&got, budget) || got % sizeof(float) != 0) {
    Drop(budget.Left());
    return Io::Failed;
  }
  // Behind held blocks the answer covers them too; this buffer plays the
  // part that answers its own block.
  const int samples = static_cast<int>(got / sizeof(float));
  answerSamples = samples < blockSamples ? samples : blockSamples;
  answerStart = samples - answerSamples;
  return Io::Done;
}

bool CVXFarEndPipeClient::ReadRest(DWORD* got, const Budget& budget) {
  // A byte pipe may hand over an answer in parts: what it already holds
  // belongs to this one, up to the size owed.
  const DWORD rest = Waiting();
  if (rest == 0) {
    return true;
  }
  if (*got + rest > owedBytes) {
    return false;
  }
  DWORD more = 0;
  OVERLAPPED* ov = Overlapped();
  const Io result =
      Wait(ReadFile(pipe, reinterpret_cast<BYTE*>(io->answer) + *got, rest, nullptr, ov), &more, budget.Left());
  if (result != Io::Done || more != rest) {
    return false;
  }
  *got += more;
  return true;
}

DWORD CVXFarEndPipeClient::Waiting() {
  DWORD waiting = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) {
    return 0;
  }
  return waiting;
}

OVERLAPPED* CVXFarEndPipeClient::Overlapped() {
  io->overlapped = {};
  io->overlapped.hEvent = io->event;
  return &io->overlapped;
}

CVXFarEndPipeClient::Io CVXFarEndPipeClient::Wait(BOOL completedAtOnce, DWORD* transferred, DWORD timeoutMs) {
  if (!completedAtOnce) {
    if (GetLastError() != ERROR_IO_PENDING) {
      return Io::Failed;
    }
    if (WaitForSingleObject(io->event, timeoutMs) != WAIT_OBJECT_0) {
      ioRunning = true;
      return Io::Late;
    }
  }
  return GetOverlappedResult(pipe, &io->overlapped, transferred, FALSE) != 0 ? Io::Done : Io::Failed;
}

void CVXFarEndPipeClient::CancelPending(DWORD waitMs) {
  if (!ioRunning) {
    return;
  }
  ioRunning = false;
  if (!stallCancels.load()) {
    CancelIoEx(pipe, &io->overlapped);
  }
  if (WaitForSingleObject(io->event, waitMs) != WAIT_OBJECT_0) {
    // Open takes it back first, so a spare is always here.
    parked = io;
    io = spare;
    spare = nullptr;
  }
}

bool CVXFarEndPipeClient::ReapParked() {
  if (parked != nullptr && WaitForSingleObject(parked->event, 0) == WAIT_OBJECT_0) {
    spare = parked;
    parked = nullptr;
  }
  return parked == nullptr;
}

void CVXFarEndPipeClient::Drop(DWORD cancelWaitMs) {
  if (pipe != nullptr) {
    CancelPending(cancelWaitMs);
    CloseHandle(pipe);
    pipe = nullptr;
  }
  answerDue = false;
  heldSamples = 0;
}

void CVXFarEndPipeClient::Close() {
  Drop(kFarEndPipeTimeoutMs);
  if (parked != nullptr) {
    WaitForSingleObject(parked->event, kFarEndPipeTimeoutMs);
    ReapParked();
  }
}
