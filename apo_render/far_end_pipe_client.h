// The render effect's end of the far-end pipe, used from the audio engine's
// real-time thread. Every operation is bounded: a write or read that does not
// complete within its time limit is cancelled and the pipe closed, so a
// stalled capture side costs one late buffer, not a stopped stream; the next
// buffer opens the pipe again.
#pragma once

#include <windows.h>

class CVXFarEndPipeClient {
 public:
  CVXFarEndPipeClient();
  ~CVXFarEndPipeClient();
  CVXFarEndPipeClient(const CVXFarEndPipeClient&) = delete;
  CVXFarEndPipeClient& operator=(const CVXFarEndPipeClient&) = delete;

  // Opens the pipe and sends the header for `sampleRate`; false (closed)
  // when there is no server to take this client or the header is not taken.
  bool Open(int sampleRate, DWORD timeoutMs);
  bool IsOpen() const { return pipe != nullptr; }
  // The whole of `bytes`, or false and the pipe closed.
  bool Write(const void* data, DWORD bytes, DWORD timeoutMs);
  // What one read returns, at most `capacity` bytes; -1 and the pipe closed
  // when the read fails or no answer comes in time.
  int Read(void* data, DWORD capacity, DWORD timeoutMs);
  void Close();

 private:
  // Waits for the operation just started; false when it failed or timed out
  // (then it is cancelled, and finished, before this returns).
  bool Finish(BOOL completedAtOnce, DWORD* transferred, DWORD timeoutMs);

  HANDLE pipe = nullptr;
  HANDLE ioEvent = nullptr;
  OVERLAPPED overlapped = {};
};
