// A program started by a test: its output collected line by line as it
// arrives (with the arrival time), its input fed by the test.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct OutputLine {
  std::string text;
  ULONGLONG arrivedMs;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // With ownConsole the program gets a console of its own, to which a test
  // can deliver console control events.
  bool Start(const std::string& commandLine, bool ownConsole = false);
  void SendLine(const std::string& line);
  void CloseInput();
  // The first line from index `from` on that begins with prefix, waiting up
  // to timeoutMs; -1 when none came.
  int WaitForLine(const std::string& prefix, DWORD timeoutMs, int from = 0);
  // Exit code, or STILL_ACTIVE when the program did not end in time.
  DWORD Wait(DWORD timeoutMs);
  void Kill();

  std::vector<OutputLine> Lines();
  std::string Output();
  DWORD Id() const { return m_info.dwProcessId; }

 private:
  void ReadOutput();

  PROCESS_INFORMATION m_info{};
  HANDLE m_input = nullptr;
  HANDLE m_output = nullptr;
  std::thread m_reader;
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::vector<OutputLine> m_lines;
  std::string m_partial;
  bool m_ended = false;
};

// Runs a program to its end and returns everything it printed.
std::string RunProgram(const std::string& commandLine, DWORD timeoutMs, DWORD* exitCode = nullptr);

// A path in double quotes, as a command line takes it.
std::string Quoted(const std::string& path);

// The folder of the running test program, with a trailing backslash.
std::string ProgramFolder();

// Delivers Ctrl+C to a program started with its own console.
bool SendCtrlC(DWORD processId);
