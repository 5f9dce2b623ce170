// The server end of the far-end pipe: a thread of its own that accepts the
// render effect's connection, checks its header, feeds every block to the
// voice engine as the echo reference and answers with what the speakers are
// to play. After a client leaves or is refused it waits for the next one.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "rt_platform.h"

class CVXCaptureDumps;
class CVXVoiceEngine;

class CVXFarEndPipeServer {
 public:
  // What one thread serves; the engine and the dumps outlive it.
  struct Session {
    CVXVoiceEngine* engine = nullptr;
    CVXCaptureDumps* dumps = nullptr;  // may be null
    int sampleRate = 0;                // the capture stream's rate
    bool listenOnly = false;           // blocks are consumed, nothing is answered
    int echoDelayLeft = 0;             // restored delays for the engine
    int echoDelayRight = 0;
  };

  CVXFarEndPipeServer() = default;
  ~CVXFarEndPipeServer();
  CVXFarEndPipeServer(const CVXFarEndPipeServer&) = delete;
  CVXFarEndPipeServer& operator=(const CVXFarEndPipeServer&) = delete;

  // Stops a thread still running, then creates the pipe and starts a new
  // thread on it. False when the pipe (one instance in the process) or the
  // thread cannot be made; nothing runs then.
  bool Start(const Session& session);
  // Ends the thread, its pending read or write cancelled, and waits for it;
  // the pipe is closed on return. Safe to call when nothing runs.
  void Stop();
  bool Running() const { return farEndRunning.load() != 0; }

  // What the thread has done, for diagnostics and tests.
  uint32_t ClientsServed() const { return clientsServed.load(); }
  uint32_t ClientsRefused() const { return clientsRefused.load(); }
  uint32_t BlocksAnswered() const { return blocksAnswered.load(); }

  static void FarEndThreadProc(void* server);

 private:
  enum class Io { Done, Failed, Stopped, TimedOut };

  // Under startStop: the thread stopped and joined, the pipe closed.
  void EndThread();
  void Serve();
  bool ConnectClient();
  bool ClientIsThisProcess() const;
  // Serves one connection until it ends; true when its header was accepted.
  bool ServeClient();
  // Answers one block; false when the client is to be dropped.
  bool AnswerBlock(float* block, DWORD bytes, bool accepted);
  bool BlockWasWhole() const;
  Io Read(void* buffer, DWORD size, DWORD timeoutMs, DWORD* got);
  Io Write(const void* data, DWORD bytes);
  Io Finish(OVERLAPPED& ov, BOOL started, DWORD timeoutMs, DWORD* got);

  std::mutex startStop;  // configuration threads only
  Session session;
  vxrt::Thread* thread = nullptr;
  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE farEndStopEvent = nullptr;
  HANDLE ioEvent = nullptr;
  std::atomic<int32_t> farEndRunning{0};
  std::atomic<uint32_t> clientsServed{0};
  std::atomic<uint32_t> clientsRefused{0};
  std::atomic<uint32_t> blocksAnswered{0};
};

// The pipe with its access rules: this process's user and the system only,
// local clients only. INVALID_HANDLE_VALUE when it exists already.
HANDLE CreateFarEndPipe();

// A received block made safe for the engine: what no speaker can play
// (non-finite values, beyond full scale) is brought back within +-1.0.
void BoundFarEndSamples(float* samples, int count);
