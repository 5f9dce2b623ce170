/*
 * Runs a one-instance named-pipe server on its own thread, which records each connection's header
 * and answers each block of samples. The constructor creates the pipe, starts Serve and waits
 * until the first connect has been posted. Serve loops: connect, read one header, then read blocks
 * and write their answers until a read or reply fails or stopEvent is set, then disconnect and
 * listen again. Every overlapped operation shares ioEvent, reset before each one, so I/O runs one
 * operation at a time on the server thread.
 */
#include "far_end_test_server.h"

#include <cstring>

// All four events are manual-reset; replyGate starts signalled, so replies flow until HoldReplies
// resets it.
FarEndTestServer::FarEndTestServer(Answer a)
    : answer(std::move(a)),
      ioEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      listening(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      replyGate(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {
  // One instance only, and FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail while another server
  // holds the name.
  pipe = CreateNamedPipeW(kFarEndPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, kFarEndPipeBufferBytes,
                          kFarEndPipeBufferBytes, kFarEndPipeTimeoutMs, nullptr);
  // A client that connects as soon as the constructor returns finds the server already listening.
  thread = std::thread([this] { Serve(); });
  // A client that comes at once finds the server listening.
  WaitForSingleObject(listening, 2000);
}

FarEndTestServer::~FarEndTestServer() {
  // stopEvent is set first so that any wait in Serve, ReadSome or Reply returns, and join can
  // finish before the handles it uses are closed.
  SetEvent(stopEvent);
  thread.join();
  if (pipe != INVALID_HANDLE_VALUE) {
    CloseHandle(pipe);
  }
  CloseHandle(ioEvent);
  CloseHandle(stopEvent);
  CloseHandle(listening);
  CloseHandle(replyGate);
}

std::vector<FarEndPipeHeader> FarEndTestServer::Headers() {
  std::lock_guard<std::mutex> guard(lock);
  return headers;
}

bool FarEndTestServer::WaitForSamples(int n, int ms) const {
  // The time limit counts sleeps, not the clock: with ms = 10 it sleeps at most five times before
  // returning false.
  for (int waited = 0; samples.load() < n; waited += 2) {
    if (waited >= ms) {
      return false;
    }
    Sleep(2);
  }
  return true;
}

bool FarEndTestServer::WriteAll(const void* data, DWORD bytes) {
  DWORD written = 0;
  OVERLAPPED wo{};
  wo.hEvent = ioEvent;
  ResetEvent(ioEvent);
  // Waits for the write with no stop check; the result is true only if every byte went out.
  if (!WriteFile(pipe, data, bytes, nullptr, &wo) && GetLastError() != ERROR_IO_PENDING) {
    return false;
  }
  return GetOverlappedResult(pipe, &wo, &written, TRUE) && written == bytes;
}

bool FarEndTestServer::Reply(const std::vector<float>& reply) {
  const HANDLE events[] = {stopEvent, replyGate};
  // Returns false if stopEvent wins, so a held reply does not block the destructor's join.
  if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
    return false;
  }
  const auto* bytes = reinterpret_cast<const BYTE*>(reply.data());
  const DWORD total = static_cast<DWORD>(reply.size() * sizeof(float));
  // A split applies only when it is nonzero and shorter than the reply: 100 bytes of a 1920-byte
  // reply writes 100, pauses, then writes 1820.
  const DWORD first = splitBytes.load() != 0 && splitBytes.load() < total ? splitBytes.load() : total;
  if (!WriteAll(bytes, first)) {
    return false;
  }
  if (first < total) {
    Sleep(splitPauseMs.load());
    if (!WriteAll(bytes + first, total - first)) {
      return false;
    }
  }
  return true;
}

bool FarEndTestServer::ReadSome(void* data, DWORD capacity, DWORD* got) {
  OVERLAPPED ov{};
  ov.hEvent = ioEvent;
  ResetEvent(ioEvent);
  if (!ReadFile(pipe, data, capacity, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) {
    return false;
  }
  const HANDLE events[] = {stopEvent, ioEvent};
  // On stop the read is cancelled and its completion awaited before returning, since ov and the
  // caller's buffer must outlive the I/O.
  if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
    CancelIo(pipe);
    GetOverlappedResult(pipe, &ov, got, TRUE);
    return false;
  }
  // In byte mode a read can bring fewer bytes than it asked for.
  return GetOverlappedResult(pipe, &ov, got, FALSE) != 0;
}

void FarEndTestServer::Serve() {
  while (WaitForSingleObject(stopEvent, 0) != WAIT_OBJECT_0) {
    OVERLAPPED ov{};
    ov.hEvent = ioEvent;
    ResetEvent(ioEvent);
    const BOOL connected = ConnectNamedPipe(pipe, &ov);
    // The error is taken at once, before SetEvent can overwrite it.
    const DWORD err = GetLastError();
    SetEvent(listening);
    if (!connected) {
      // ERROR_PIPE_CONNECTED means a client arrived before the connect was posted and counts as
      // connected; any other error disconnects, pauses 2 ms and retries.
      if (err == ERROR_IO_PENDING) {
        const HANDLE events[] = {stopEvent, ioEvent};
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
          CancelIo(pipe);
          return;
        }
      } else if (err != ERROR_PIPE_CONNECTED) {
        DisconnectNamedPipe(pipe);
        Sleep(2);
        continue;
      }
    }
    FarEndPipeHeader header{};
    DWORD got = 0;
    // The header must arrive whole in one read, or the connection is dropped without reading any
    // blocks.
    if (ReadSome(&header, sizeof(header), &got) && got == sizeof(header)) {
      {
        std::lock_guard<std::mutex> guard(lock);
        headers.push_back(header);
      }
      std::vector<float> block(kFarEndMaxBlockSamples);
      while (ReadSome(block.data(), kFarEndPipeBufferBytes, &got) && got > 0) {
        // got / 4 turns bytes into float samples; a trailing partial float is left out.
        const std::vector<float> reply = answer(std::vector<float>(block.begin(), block.begin() + got / 4));
        blocks.fetch_add(1);
        samples.fetch_add(static_cast<int>(got / 4));
        // An empty answer sends nothing; a failed reply ends this connection.
        if (!reply.empty() && !Reply(reply)) {
          break;
        }
      }
    }
    // Disconnecting lets the server listen again for the next client.
    DisconnectNamedPipe(pipe);
  }
}
