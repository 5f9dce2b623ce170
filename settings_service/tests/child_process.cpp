/*
 * Starts a program with its standard input on one pipe and its output and errors together on
 * another. A reader thread splits the output into lines, stamps each with its arrival time, and
 * wakes waiters through a condition variable. Tests feed input with SendLine, wait for lines by
 * prefix, and wait for or kill the process. The destructor kills a child that is still running and
 * joins the reader. Free helpers run a program to its end, quote paths, find the test program's
 * folder, and send Ctrl+C to a child's console.
 */
#include "child_process.h"

#include <chrono>
#include <string>

ChildProcess::~ChildProcess() {
  // The child is killed first so its end of the output pipe closes; the reader's blocking ReadFile
  // then returns and the join can finish.
  if (m_info.hProcess != nullptr && Wait(0) == STILL_ACTIVE) Kill();
  CloseInput();
  if (m_reader.joinable()) m_reader.join();
  if (m_output != nullptr) CloseHandle(m_output);
  if (m_info.hProcess != nullptr) CloseHandle(m_info.hProcess);
  if (m_info.hThread != nullptr) CloseHandle(m_info.hThread);
}

bool ChildProcess::Start(const std::string& commandLine, bool ownConsole) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE childInput, childOutput;
  // Both pipes are created inheritable, and the parent's own ends are then made non-inheritable,
  // so the child inherits only its ends.
  if (!CreatePipe(&childInput, &m_input, &inherit, 0)) return false;
  if (!CreatePipe(&m_output, &childOutput, &inherit, 0)) return false;
  SetHandleInformation(m_input, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(m_output, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childInput;
  startup.hStdOutput = childOutput;
  startup.hStdError = childOutput;
  std::string line = commandLine;
  // CreateProcessA may write into the command line, so it gets a copy.
  BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, ownConsole ? CREATE_NEW_CONSOLE : 0,
                                nullptr, nullptr, &startup, &m_info);
  // The parent's copies of the child's ends are closed; otherwise the output pipe would never
  // reach end of file.
  CloseHandle(childInput);
  CloseHandle(childOutput);
  if (!started) return false;
  m_reader = std::thread([this] { ReadOutput(); });
  return true;
}

void ChildProcess::ReadOutput() {
  char buffer[512];
  DWORD count;
  // The read fails once every writer has closed, and that ends the loop.
  while (ReadFile(m_output, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ULONGLONG now = GetTickCount64();
    for (DWORD i = 0; i < count; ++i) {
      char c = buffer[i];
      // LF ends a line and CR is dropped, so "ok\r\n" is stored as "ok"; all lines from one read
      // share one arrival time.
      if (c == '\n') {
        m_lines.push_back({m_partial, now});
        m_partial.clear();
      } else if (c != '\r') {
        m_partial += c;
      }
    }
    m_arrived.notify_all();
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  // Text after the last LF still counts as a line.
  if (!m_partial.empty()) m_lines.push_back({m_partial, GetTickCount64()});
  m_partial.clear();
  m_ended = true;
  m_arrived.notify_all();
}

void ChildProcess::SendLine(const std::string& line) {
  std::string text = line + "\n";
  DWORD written;
  WriteFile(m_input, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void ChildProcess::CloseInput() {
  if (m_input != nullptr) CloseHandle(m_input);
  m_input = nullptr;
}

int ChildProcess::WaitForLine(const std::string& prefix, DWORD timeoutMs, int from) {
  std::unique_lock<std::mutex> lock(m_mutex);
  int found = -1;
  auto seen = [&] {
    // The search starts at index from, so a caller can look past lines it has already matched.
    for (size_t i = from; i < m_lines.size(); ++i) {
      if (m_lines[i].text.compare(0, prefix.size(), prefix) == 0) {
        found = static_cast<int>(i);
        return true;
      }
    }
    // The wait also ends when output has ended without a match, so a child that has exited does
    // not cost the whole timeout.
    return m_ended;
  };
  m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), seen);
  return found;
}

DWORD ChildProcess::Wait(DWORD timeoutMs) {
  DWORD code = STILL_ACTIVE;
  if (WaitForSingleObject(m_info.hProcess, timeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(m_info.hProcess, &code);
  // The reader is joined once the process has ended, so Lines and Output then hold everything
  // read.
  if (code != STILL_ACTIVE && m_reader.joinable()) m_reader.join();
  return code;
}

void ChildProcess::Kill() {
  // Exit code 99 marks a killed child, and the wait gives it up to ten seconds to go.
  TerminateProcess(m_info.hProcess, 99);
  WaitForSingleObject(m_info.hProcess, 10000);
}

std::vector<OutputLine> ChildProcess::Lines() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lines;
}

std::string ChildProcess::Output() {
  std::string text;
  for (const OutputLine& line : Lines()) text += line.text + "\n";
  return text;
}

std::string RunProgram(const std::string& commandLine, DWORD timeoutMs, DWORD* exitCode) {
  // Wine on a loaded machine now and then fails to start a process at all;
  // such a start never reached the program, so it is made once more.
  DWORD error = 0;
  // At most two attempts are made; the error from the last failed start goes into the returned
  // text.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ChildProcess child;
    if (!child.Start(commandLine)) {
      error = GetLastError();
      continue;
    }
    child.CloseInput();
    DWORD code = child.Wait(timeoutMs);
    if (exitCode != nullptr) *exitCode = code;
    return child.Output();
  }
  return "<not started: error " + std::to_string(error) + ">";
}

std::string Quoted(const std::string& path) {
  std::string quoted(1, '"');
  quoted.append(path).push_back('"');
  return quoted;
}

std::string ProgramFolder() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A failed call gives length 0 and an empty result; for "C:\t\x.exe", everything up to and
  // including the last backslash is kept.
  std::string folder(path, length);
  return folder.substr(0, folder.find_last_of('\\') + 1);
}

// A process ignores its own Ctrl+C while it borrows the child's console.
bool SendCtrlC(DWORD processId) {
  // A process can belong to only one console, so this one drops its own and does not reattach
  // afterwards.
  FreeConsole();
  if (!AttachConsole(processId)) return false;
  HANDLE oldInput = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  SetStdHandle(STD_INPUT_HANDLE, input);
  // The event goes to every process on the console (group 0), so this process ignores Ctrl+C while
  // attached.
  SetConsoleCtrlHandler(nullptr, TRUE);
  BOOL sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  // The pause gives the child time to receive the event before the console is freed and Ctrl+C
  // handling is restored.
  Sleep(500);
  FreeConsole();
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetStdHandle(STD_INPUT_HANDLE, oldInput);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  return sent != FALSE;
}
