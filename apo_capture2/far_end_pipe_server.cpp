#include "far_end_pipe_server.h"

#include <sddl.h>

#include <cmath>
#include <cstring>
#include <string>

#include "capture_dumps.h"
#include "far_end_pipe.h"
#include "voice_engine.h"

namespace {

constexpr float kSampleScale = 32767.0f;
constexpr DWORD kRetryConnectMs = 5;

// "D:P" protected DACL: the system and the user this process runs as.
std::wstring PipeSecurity() {
  std::wstring sddl = L"D:P(A;;GA;;;SY)";
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sddl;
  alignas(TOKEN_USER) BYTE info[256];
  DWORD size = 0;
  LPWSTR sid = nullptr;
  if (GetTokenInformation(token, TokenUser, info, sizeof info, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(info)->User.Sid, &sid)) {
    sddl += L"(A;;GA;;;";
    sddl += sid;
    sddl += L")";
    LocalFree(sid);
  }
  CloseHandle(token);
  return sddl;
}

}  // namespace

HANDLE CreateFarEndPipe() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(PipeSecurity().c_str(), SDDL_REVISION_1,
                                                            &sa.lpSecurityDescriptor, nullptr))
    return INVALID_HANDLE_VALUE;
  HANDLE pipe = CreateNamedPipeW(kFarEndPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                 kFarEndPipeBufferBytes, kFarEndPipeBufferBytes, kFarEndPipeTimeoutMs, &sa);
  LocalFree(sa.lpSecurityDescriptor);
  return pipe;
}

void BoundFarEndSamples(float* samples, int count) {
  for (int i = 0; i < count; ++i) {
    const float v = samples[i];
    if (!std::isfinite(v)) {
      samples[i] = 0.0f;
    } else if (v > 1.0f) {
      samples[i] = 1.0f;
    } else if (v < -1.0f) {
      samples[i] = -1.0f;
    }
  }
}

CVXFarEndPipeServer::~CVXFarEndPipeServer() { Stop(); }

bool CVXFarEndPipeServer::Start(const Session& s) {
  std::lock_guard<std::mutex> lock(startStop);
  // Only one thread serves the single pipe instance: the old one must have
  // let go of it before the new one is created.
  EndThread();
  for (HANDLE* e : {&farEndStopEvent, &ioEvent}) {
    if (*e == nullptr) *e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (*e == nullptr) return false;
    ResetEvent(*e);
  }
  pipe = CreateFarEndPipe();
  if (pipe == INVALID_HANDLE_VALUE) return false;
  session = s;
  thread = vxrt::ThreadCreate(FarEndThreadProc, this, true);
  if (thread == nullptr) {
    CloseHandle(pipe);
    pipe = INVALID_HANDLE_VALUE;
    return false;
  }
  session.engine->echoDelayLeft.store(session.echoDelayLeft);
  session.engine->echoDelayRight.store(session.echoDelayRight);
  farEndRunning.store(1);
  vxrt::ThreadSetPriority(thread, vxrt::ThreadPriority::Highest);
  vxrt::ThreadResume(thread);
  return true;
}

void CVXFarEndPipeServer::Stop() {
  std::lock_guard<std::mutex> lock(startStop);
  EndThread();
  for (HANDLE* e : {&farEndStopEvent, &ioEvent}) {
    if (*e != nullptr) CloseHandle(*e);
    *e = nullptr;
  }
}

void CVXFarEndPipeServer::EndThread() {
  farEndRunning.store(0);
  if (thread != nullptr) {
    SetEvent(farEndStopEvent);
    vxrt::ThreadJoin(thread, vxrt::kWaitInfinite);
    vxrt::ThreadClose(thread);
    thread = nullptr;
  }
  if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
  pipe = INVALID_HANDLE_VALUE;
}

void CVXFarEndPipeServer::FarEndThreadProc(void* server) { static_cast<CVXFarEndPipeServer*>(server)->Serve(); }

void CVXFarEndPipeServer::Serve() {
  while (farEndRunning.load() != 0) {
    if (!ConnectClient()) continue;
    if (!ClientIsThisProcess()) {
      clientsRefused.fetch_add(1);
    } else if (ServeClient()) {
      clientsServed.fetch_add(1);
    } else {
      clientsRefused.fetch_add(1);
    }
    DisconnectNamedPipe(pipe);
  }
}

bool CVXFarEndPipeServer::ConnectClient() {
  OVERLAPPED ov{};
  ov.hEvent = ioEvent;
  ResetEvent(ioEvent);
  if (ConnectNamedPipe(pipe, &ov)) return true;
  const DWORD err = GetLastError();
  if (err == ERROR_PIPE_CONNECTED) return true;
  if (err == ERROR_IO_PENDING) {
    DWORD unused = 0;
    return Finish(ov, FALSE, INFINITE, &unused) == Io::Done;
  }
  // A client that came and went before it was accepted leaves the instance
  // to be reset; anything else is retried shortly.
  if (err == ERROR_NO_DATA) DisconnectNamedPipe(pipe);
  WaitForSingleObject(farEndStopEvent, kRetryConnectMs);
  return false;
}

bool CVXFarEndPipeServer::ClientIsThisProcess() const {
  ULONG pid = 0;
  return GetNamedPipeClientProcessId(pipe, &pid) && pid == GetCurrentProcessId();
}

bool CVXFarEndPipeServer::ServeClient() {
  FarEndPipeHeader header{};
  uint8_t raw[kFarEndHeaderBytes];
  DWORD got = 0;
  if (Read(raw, sizeof raw, kFarEndPipeTimeoutMs, &got) != Io::Done) return false;
  const bool accepted = DecodeFarEndHeader(raw, got, &header) && FarEndHeaderAccepted(header, session.sampleRate);
  if (accepted) {
    if (FarEndFormatUsable(header)) {
      session.engine->farRateRequest.store(header.sampleRate);
      session.engine->farChannelsRequest.store(header.channels);
    }
    session.engine->CreateEchoChannels(1);
  }
  float block[kFarEndMaxBlockSamples];
  // A refused client gets one block back unchanged, if it sends one soon.
  const DWORD blockWait = accepted ? INFINITE : kFarEndPipeTimeoutMs;
  while (farEndRunning.load() != 0) {
    if (Read(block, sizeof block, blockWait, &got) != Io::Done) break;
    if (!AnswerBlock(block, got, accepted)) break;
    if (!accepted) {
      // Disconnecting drops what the client has not read yet: wait until it
      // has taken its answer and moves on (its next block, or its close).
      Read(block, sizeof block, kFarEndPipeTimeoutMs, &got);
      break;
    }
  }
  return accepted;
}

bool CVXFarEndPipeServer::AnswerBlock(float* block, DWORD bytes, bool accepted) {
  if (!FarEndBlockValid(bytes)) return false;
  // Strict alternation: bytes still waiting are the rest of a block longer
  // than the pipe's buffer, or a client that does not wait for its answer.
  // Either is dropped before any of its samples is used. A listening client
  // waits for nothing, so its next block may already be there.
  if (!session.listenOnly && !BlockWasWhole()) return false;
  const int count = static_cast<int>(bytes / sizeof(float));
  DWORD reply = bytes;
  if (accepted && farEndRunning.load() != 0) {
    CVXCaptureDumps* dumps = session.dumps;
    if (dumps != nullptr) CVXCaptureDumps::Append(dumps->dumpInFarEnd, block, bytes);
    BoundFarEndSamples(block, count);
    for (int i = 0; i < count; ++i) block[i] *= kSampleScale;
    const int m = session.engine->ProcessFarEnd(block, block, count);
    if (session.listenOnly) return true;
    for (int i = 0; i < m; ++i) block[i] /= kSampleScale;
    reply = static_cast<DWORD>(FarEndReplyBytes(bytes, m));
    if (m <= 0) std::memset(block, 0, reply);
    if (dumps != nullptr) CVXCaptureDumps::Append(dumps->dumpOutFarEnd, block, reply);
  } else if (session.listenOnly) {
    return true;
  }
  if (Write(block, reply) != Io::Done) return false;
  blocksAnswered.fetch_add(1);
  return true;
}

bool CVXFarEndPipeServer::BlockWasWhole() const {
  DWORD waiting = 0;
  return PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) && waiting == 0;
}

CVXFarEndPipeServer::Io CVXFarEndPipeServer::Read(void* buffer, DWORD size, DWORD timeoutMs, DWORD* got) {
  OVERLAPPED ov{};
  ov.hEvent = ioEvent;
  ResetEvent(ioEvent);
  *got = 0;
  return Finish(ov, ReadFile(pipe, buffer, size, got, &ov), timeoutMs, got);
}

CVXFarEndPipeServer::Io CVXFarEndPipeServer::Write(const void* data, DWORD bytes) {
  OVERLAPPED ov{};
  ov.hEvent = ioEvent;
  ResetEvent(ioEvent);
  DWORD done = 0;
  const Io io = Finish(ov, WriteFile(pipe, data, bytes, &done, &ov), kFarEndPipeTimeoutMs, &done);
  return io == Io::Done && done == bytes ? Io::Done : Io::Failed;
}

// Waits for an overlapped operation on the stop event and its own; an
// operation given up is cancelled and waited for, so that neither its
// buffer nor its record is in use when the caller returns.
CVXFarEndPipeServer::Io CVXFarEndPipeServer::Finish(OVERLAPPED& ov, BOOL started, DWORD timeoutMs, DWORD* got) {
  if (!started && GetLastError() != ERROR_IO_PENDING) return Io::Failed;
  if (!started) {
    HANDLE waits[2] = {farEndStopEvent, ioEvent};
    const DWORD w = WaitForMultipleObjects(2, waits, FALSE, timeoutMs);
    if (w != WAIT_OBJECT_0 + 1) {
      CancelIoEx(pipe, &ov);
      DWORD ignored = 0;
      GetOverlappedResult(pipe, &ov, &ignored, TRUE);
      return w == WAIT_TIMEOUT ? Io::TimedOut : Io::Stopped;
    }
  }
  return GetOverlappedResult(pipe, &ov, got, FALSE) ? Io::Done : Io::Failed;
}
