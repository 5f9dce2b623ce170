#include "far_end_pipe_client.h"

#include <cstring>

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

CVXFarEndPipeClient::CVXFarEndPipeClient() : ioEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CVXFarEndPipeClient::~CVXFarEndPipeClient() {
  Close();
  if (ioEvent != nullptr) {
    CloseHandle(ioEvent);
  }
}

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
  if (ioEvent == nullptr) {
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
  const FarEndPipeHeader header = MakeFarEndHeader(sampleRate);
  return Write(&header, sizeof(header), budget.Left());
}

CVXFarEndPipeClient::Outcome CVXFarEndPipeClient::Exchange(int sampleRate, const float* block, int samples,
                                                           bool wantAnswer, DWORD budgetMs) {
  const Budget budget(budgetMs);
  if (samples <= 0 || samples > static_cast<int>(kFarEndMaxBlockSamples) || !Open(sampleRate, budget)) {
    return Outcome::NotSent;
  }
  if (answerDue && !DropLateAnswer(budget)) {
    return IsOpen() && Hold(block, samples) ? Outcome::Held : Outcome::NotSent;
  }
  if (Waiting() != 0 || heldSamples + samples > static_cast<int>(kFarEndMaxBlockSamples)) {
    // Bytes no block asked for (the rest of an answer the pipe split), or
    // a block that no longer fits behind the held ones.
    Close();
    return Outcome::NotSent;
  }
  std::memcpy(outgoing + heldSamples, block, static_cast<size_t>(samples) * sizeof(float));
  const DWORD bytes = static_cast<DWORD>(heldSamples + samples) * sizeof(float);
  heldSamples = 0;
  if (!Write(outgoing, bytes, budget.Left())) {
    return Outcome::NotSent;
  }
  if (!wantAnswer) {
    return Outcome::Sent;
  }
  owedBytes = bytes;
  const Io io = ReadAnswer(budget, samples);
  answerDue = io == Io::Late;
  return io == Io::Done ? Outcome::Answered : Outcome::Sent;
}

bool CVXFarEndPipeClient::DropLateAnswer(const Budget& budget) {
  if (WaitForSingleObject(ioEvent, 0) != WAIT_OBJECT_0) {
    return false;
  }
  answerDue = false;
  DWORD got = 0;
  if (!GetOverlappedResult(pipe, &overlapped, &got, FALSE) || !ReadRest(&got, budget.Left())) {
    Close();
    return false;
  }
  return true;
}

bool CVXFarEndPipeClient::Hold(const float* block, int samples) {
  // Room is kept for one more block of this size to go out behind them.
  if (heldSamples + 2 * samples > static_cast<int>(kFarEndMaxBlockSamples)) {
    Close();
    return false;
  }
  std::memcpy(outgoing + heldSamples, block, static_cast<size_t>(samples) * sizeof(float));
  heldSamples += samples;
  return true;
}

bool CVXFarEndPipeClient::Write(const void* data, DWORD bytes, DWORD timeoutMs) {
  if (pipe == nullptr) {
    return false;
  }
  overlapped = {};
  overlapped.hEvent = ioEvent;
  DWORD written = 0;
  const Io io = Wait(WriteFile(pipe, data, bytes, nullptr, &overlapped), &written, timeoutMs);
  if (io == Io::Late) {
    CancelPending();
  }
  if (io != Io::Done || written != bytes) {
    Close();
    return false;
  }
  return true;
}

CVXFarEndPipeClient::Io CVXFarEndPipeClient::ReadAnswer(const Budget& budget, int blockSamples) {
  overlapped = {};
  overlapped.hEvent = ioEvent;
  DWORD got = 0;
  const Io io = Wait(ReadFile(pipe, answer, owedBytes, nullptr, &overlapped), &got, budget.Left());
  if (io == Io::Late) {
    return io;
  }
  if (io == Io::Failed || !ReadRest(&got, budget.Left()) || got % sizeof(float) != 0) {
    Close();
    return Io::Failed;
  }
  // Behind held blocks the answer covers them too; this buffer plays the
  // part that answers its own block.
  const int samples = static_cast<int>(got / sizeof(float));
  answerSamples = samples < blockSamples ? samples : blockSamples;
  answerStart = samples - answerSamples;
  return Io::Done;
}

bool CVXFarEndPipeClient::ReadRest(DWORD* got, DWORD timeoutMs) {
  // A byte pipe may hand over an answer in parts: what it already holds
  // belongs to this one, up to the size owed.
  const DWORD rest = Waiting();
  if (rest == 0) {
    return true;
  }
  if (*got + rest > owedBytes) {
    return false;
  }
  overlapped = {};
  overlapped.hEvent = ioEvent;
  DWORD more = 0;
  const Io io = Wait(ReadFile(pipe, reinterpret_cast<BYTE*>(answer) + *got, rest, nullptr, &overlapped), &more,
                     timeoutMs);
  if (io == Io::Late) {
    CancelPending();
  }
  if (io != Io::Done || more != rest) {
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

CVXFarEndPipeClient::Io CVXFarEndPipeClient::Wait(BOOL completedAtOnce, DWORD* transferred, DWORD timeoutMs) {
  if (!completedAtOnce) {
    if (GetLastError() != ERROR_IO_PENDING) {
      return Io::Failed;
    }
    if (WaitForSingleObject(ioEvent, timeoutMs) != WAIT_OBJECT_0) {
      return Io::Late;
    }
  }
  return GetOverlappedResult(pipe, &overlapped, transferred, FALSE) != 0 ? Io::Done : Io::Failed;
}

void CVXFarEndPipeClient::CancelPending() {
  // The buffers stay in use until the cancelled operation has ended.
  CancelIoEx(pipe, &overlapped);
  DWORD ignored = 0;
  GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
}

void CVXFarEndPipeClient::Close() {
  if (pipe != nullptr) {
    if (answerDue) {
      CancelPending();
    }
    CloseHandle(pipe);
    pipe = nullptr;
  }
  answerDue = false;
  heldSamples = 0;
}
