#include "far_end_pipe_client.h"

#include "far_end_pipe.h"

CVXFarEndPipeClient::CVXFarEndPipeClient() : ioEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CVXFarEndPipeClient::~CVXFarEndPipeClient() {
  Close();
  if (ioEvent != nullptr) {
    CloseHandle(ioEvent);
  }
}

bool CVXFarEndPipeClient::Open(int sampleRate, DWORD timeoutMs) {
  if (pipe != nullptr) {
    return true;
  }
  if (ioEvent == nullptr) {
    return false;
  }
  // Overlapped, so that no call on the pipe can hold the real-time thread
  // longer than its time limit.
  HANDLE h = CreateFileW(kFarEndPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return false;
  }
  pipe = h;
  const FarEndPipeHeader header = MakeFarEndHeader(sampleRate);
  return Write(&header, sizeof(header), timeoutMs);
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

int CVXFarEndPipeClient::Read(void* data, DWORD capacity, DWORD timeoutMs) {
  if (pipe == nullptr) {
    return -1;
  }
  overlapped = {};
  overlapped.hEvent = ioEvent;
  DWORD read = 0;
  const BOOL done = ReadFile(pipe, data, capacity, nullptr, &overlapped);
  if (!Finish(done, &read, timeoutMs)) {
    Close();
    return -1;
  }
  return static_cast<int>(read);
}

bool CVXFarEndPipeClient::Finish(BOOL completedAtOnce, DWORD* transferred, DWORD timeoutMs) {
  if (!completedAtOnce) {
    if (GetLastError() != ERROR_IO_PENDING) {
      return false;
    }
    if (WaitForSingleObject(ioEvent, timeoutMs) != WAIT_OBJECT_0) {
      // The buffers stay in use until the cancelled operation has ended.
      CancelIo(pipe);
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
