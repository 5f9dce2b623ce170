#include "far_end_pipe_client.h"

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

namespace {

// A late answer costs the capture side a new calibration. Its far-end
// thread, sharing a loaded machine, misses one period often enough to keep
// it calibrating; four are missed rarely.
constexpr ULONGLONG kWaitPeriods = 4;

}  // namespace

DWORD CVXFarEndPipeClient::WaitMs(UINT32 frames, int rate) {
  if (rate <= 0) {
    return 1;
  }
  const ULONGLONG ms = kWaitPeriods * frames * 1000 / static_cast<ULONGLONG>(rate);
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
  if (Waiting() != 0) {
    // Bytes no block asked for: the rest of an answer the pipe split.
    Close();
    return Outcome::NotSent;
  }
  const DWORD bytes = static_cast<DWORD>(samples) * sizeof(float);
  if (!Write(block, bytes, budget.Left())) {
    return Outcome::NotSent;
  }
  if (!wantAnswer) {
    return Outcome::Sent;
  }
  owedBytes = bytes;
  return ReadAnswer(budget) ? Outcome::Answered : Outcome::Sent;
}

bool CVXFarEndPipeClient::Write(const void* data, DWORD bytes, DWORD timeoutMs) {
  if (pipe == nullptr) {
    return false;
  }
  overlapped = {};
  overlapped.hEvent = ioEvent;
  DWORD written = 0;
  const BOOL done = WriteFile(pipe, data, bytes, nullptr, &overlapped);
  if (!Finish(done, &written, timeoutMs) || written != bytes) {
    Close();
    return false;
  }
  return true;
}

bool CVXFarEndPipeClient::ReadAnswer(const Budget& budget) {
  overlapped = {};
  overlapped.hEvent = ioEvent;
  DWORD got = 0;
  if (!Finish(ReadFile(pipe, answer, owedBytes, nullptr, &overlapped), &got, budget.Left())) {
    Close();
    return false;
  }
  // A byte pipe may hand over an answer in parts: what it already holds
  // belongs to this one, up to the block's size.
  const DWORD rest = Waiting();
  if (rest != 0) {
    DWORD more = 0;
    overlapped = {};
    overlapped.hEvent = ioEvent;
    if (got + rest > owedBytes ||
        !Finish(ReadFile(pipe, reinterpret_cast<BYTE*>(answer) + got, rest, nullptr, &overlapped), &more,
                budget.Left()) ||
        more != rest) {
      Close();
      return false;
    }
    got += more;
  }
  if (got % sizeof(float) != 0) {
    Close();
    return false;
  }
  answerSamples = static_cast<int>(got / sizeof(float));
  return true;
}

DWORD CVXFarEndPipeClient::Waiting() {
  DWORD waiting = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) {
    return 0;
  }
  return waiting;
}

bool CVXFarEndPipeClient::Finish(BOOL completedAtOnce, DWORD* transferred, DWORD timeoutMs) {
  if (!completedAtOnce) {
    if (GetLastError() != ERROR_IO_PENDING) {
      return false;
    }
    if (WaitForSingleObject(ioEvent, timeoutMs) != WAIT_OBJECT_0) {
      // The buffers stay in use until the cancelled operation has ended.
      CancelIoEx(pipe, &overlapped);
      GetOverlappedResult(pipe, &overlapped, transferred, TRUE);
      return false;
    }
  }
  return GetOverlappedResult(pipe, &overlapped, transferred, FALSE) != 0;
}

void CVXFarEndPipeClient::Close() {
  if (pipe != nullptr) {
    CloseHandle(pipe);
    pipe = nullptr;
  }
}
