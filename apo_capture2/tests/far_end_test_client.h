// A far-end client of the tests' own: it opens the pipe, writes what a test
// tells it and reads the answers with a time limit, so that a server that
// goes quiet fails the test instead of hanging it.
#pragma once

#include <windows.h>

#include <vector>

class FarEndTestClient {
 public:
  FarEndTestClient() = default;
  ~FarEndTestClient() { Close(); }
  FarEndTestClient(const FarEndTestClient&) = delete;
  FarEndTestClient& operator=(const FarEndTestClient&) = delete;

  // Retries while the pipe is missing or busy, up to timeoutMs.
  bool Open(DWORD timeoutMs = 3000);
  bool Send(const void* data, DWORD bytes);
  bool SendHeader(int sampleRate, int channels = 1);
  // Up to `capacity` bytes of one answer; -1 when the pipe failed or
  // nothing came within timeoutMs.
  int Receive(void* buffer, DWORD capacity, DWORD timeoutMs = 3000);
  // A block of floats and its answer; the answer's samples, -1 on failure.
  int Exchange(const std::vector<float>& block, std::vector<float>* answer, DWORD timeoutMs = 3000);
  // True once the server has closed its end (a read fails at once).
  bool ServerClosed(DWORD timeoutMs = 3000);
  void Close();
  bool IsOpen() const { return pipe != INVALID_HANDLE_VALUE; }

 private:
  bool Finish(OVERLAPPED& ov, BOOL started, DWORD timeoutMs, DWORD* got);

  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};
