// A far-end pipe server for the render effect's tests: one client at a time
// on the real pipe, its header and blocks recorded, each block answered as
// the test says.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "far_end_pipe.h"

// A way a byte pipe may hand an answer over in two parts.
struct FarEndSplit {
  DWORD firstBytes;
  DWORD pauseMs;
};

class FarEndTestServer {
 public:
  // The reply to one block (its samples given); an empty reply sends nothing.
  using Answer = std::function<std::vector<float>(const std::vector<float>& block)>;

  explicit FarEndTestServer(Answer answer);
  ~FarEndTestServer();
  FarEndTestServer(const FarEndTestServer&) = delete;
  FarEndTestServer& operator=(const FarEndTestServer&) = delete;

  // Every header received, one per connection.
  std::vector<FarEndPipeHeader> Headers();
  // Reads of block data, and the samples they brought.
  int Blocks() const { return blocks.load(); }
  int Samples() const { return samples.load(); }
  // Waits up to `ms` for `n` samples in all.
  bool WaitForSamples(int n, int ms) const;
  // Replies wait, blocks still being read, until released: a capture side
  // that has stalled.
  void HoldReplies() { ResetEvent(replyGate); }
  void ReleaseReplies() { SetEvent(replyGate); }
  // Each reply in two writes: its first `firstBytes` bytes, then after
  // `pauseMs` the rest.
  void SplitReplies(DWORD firstBytes, DWORD pauseMs) {
    splitBytes = firstBytes;
    splitPauseMs = pauseMs;
  }

  static std::vector<float> Echo(const std::vector<float>& block) { return block; }
  // Each sample negated: an answer told apart from its block.
  static std::vector<float> Negate(const std::vector<float>& block) {
    std::vector<float> reply = block;
    for (float& v : reply) v = -v;
    return reply;
  }

 private:
  void Serve();
  bool ReadSome(void* data, DWORD capacity, DWORD* got);
  bool WriteAll(const void* data, DWORD bytes);
  bool Reply(const std::vector<float>& reply);

  Answer answer;
  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE ioEvent = nullptr;
  HANDLE stopEvent = nullptr;
  HANDLE listening = nullptr;
  HANDLE replyGate = nullptr;
  std::atomic<int> blocks{0};
  std::atomic<int> samples{0};
  std::atomic<DWORD> splitBytes{0};
  std::atomic<DWORD> splitPauseMs{0};
  std::mutex lock;
  std::vector<FarEndPipeHeader> headers;
  std::thread thread;
};
