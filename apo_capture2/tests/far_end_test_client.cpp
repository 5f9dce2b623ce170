/*
 * The test client performs every pipe operation as overlapped I/O on one manual-reset event. Send
 * and Receive start an operation, and Finish waits for it within a time limit. On timeout, Finish
 * cancels the operation and waits for the cancellation, so the OVERLAPPED on the caller's stack is
 * never written after the call returns. Open must succeed before Send, Receive or Exchange can do
 * anything.
 */
#include "far_end_test_client.h"

#include "far_end_pipe.h"

bool FarEndTestClient::Open(DWORD timeoutMs) {
  Close();
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  do {
    // With share mode 0 and OPEN_EXISTING, this fails while the pipe is missing or busy. The loop
    // retries every 2 ms and always tries at least once, even when timeoutMs is 0.
    pipe = CreateFileW(kFarEndPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                       nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return true;
    Sleep(2);
  } while (GetTickCount64() < end);
  return false;
}

bool FarEndTestClient::Finish(OVERLAPPED& ov, BOOL started, DWORD timeoutMs, DWORD* got) {
  // If the call was not started, any error other than ERROR_IO_PENDING is a failure. If it was
  // started, it completed at once, and its result is read without waiting.
  if (!started && GetLastError() != ERROR_IO_PENDING) return false;
  if (!started && WaitForSingleObject(event, timeoutMs) != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &ov);
    DWORD ignored = 0;
    // Waits for the cancelled operation to finish, so neither the OVERLAPPED nor the buffer is
    // touched after return.
    GetOverlappedResult(pipe, &ov, &ignored, TRUE);
    return false;
  }
  return GetOverlappedResult(pipe, &ov, got, FALSE) != FALSE;
}

bool FarEndTestClient::Send(const void* data, DWORD bytes) {
  if (pipe == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED ov{};
  ov.hEvent = event;
  // The event is manual-reset and must be cleared before each operation, or an earlier completion
  // would end the wait at once.
  ResetEvent(event);
  DWORD done = 0;
  // A write that moves fewer bytes than asked counts as a failure.
  return Finish(ov, WriteFile(pipe, data, bytes, &done, &ov), 3000, &done) && done == bytes;
}

bool FarEndTestClient::SendHeader(int sampleRate, int channels) {
  FarEndPipeHeader h = MakeFarEndHeader(sampleRate);
  h.channels = channels;
  return Send(&h, sizeof h);
}

int FarEndTestClient::Receive(void* buffer, DWORD capacity, DWORD timeoutMs) {
  if (pipe == INVALID_HANDLE_VALUE) return -1;
  OVERLAPPED ov{};
  ov.hEvent = event;
  ResetEvent(event);
  DWORD got = 0;
  if (!Finish(ov, ReadFile(pipe, buffer, capacity, &got, &ov), timeoutMs, &got)) return -1;
  return static_cast<int>(got);
}

int FarEndTestClient::Exchange(const std::vector<float>& block, std::vector<float>* answer, DWORD timeoutMs) {
  const DWORD bytes = static_cast<DWORD>(block.size() * sizeof(float));
  if (!Send(block.data(), bytes)) return -1;
  answer->assign(block.size(), 0.0f);
  // At most the block's own byte count is read.
  const int got = Receive(answer->data(), bytes, timeoutMs);
  if (got < 0) return -1;
  // The byte count is rounded down to whole samples; for example, 1922 bytes give 480 samples.
  answer->resize(static_cast<size_t>(got) / sizeof(float));
  return got / static_cast<int>(sizeof(float));
}

bool FarEndTestClient::ServerClosed(DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  do {
    DWORD avail = 0;
    // PeekNamedPipe fails once the server has closed its end, and also when this client has no
    // open pipe.
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr)) return true;
    Sleep(10);
  } while (GetTickCount64() < end);
  return false;
}

void FarEndTestClient::Close() {
  if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
  pipe = INVALID_HANDLE_VALUE;
}
