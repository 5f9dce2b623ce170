// The settings log: line formats, the module name, the switches and their
// registry view, and a log path that must not be followed through a link.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "capture_settings.h"
#include "render_settings.h"
#include "settings_log.h"
#include "settings_test_support.h"

namespace {

// Fixture for every log test: each starts with no settings key, no test endpoints, no log files
// and both logging switches set to -1, so a test sees log output only after it turns a switch on
// itself.
class SettingsLog : public ::testing::Test {
 protected:
  void SetUp() override {
    DeleteSettingsKey();
    RemoveTestEndpoints();
    RemoveLogFiles();
    SetBothLoggingSwitches(-1);
    // Makes sure this folder exists before any object writes; if it already exists the call fails
    // and its result is ignored.
    CreateDirectoryW(L"C:\\Program Files\\Orvane Electronics", nullptr);
  }
  // Switches off, log files gone and key deleted again, so the next test meets the same empty
  // state whatever this one left.
  void TearDown() override {
    SetBothLoggingSwitches(-1);
    RemoveLogFiles();
    DeleteSettingsKey();
  }
};

// This program's name, as the log cuts it.
const char kModule[] = "settings_log_tests.";

// Whether `text` is `head`, then " ddMMMyy-HH:mm:ss.<ms>: " with the
// milliseconds free of leading zeros, then `tail`.
bool IsStampedLine(const std::string& text, const std::string& head, const std::string& tail) {
  // Template for the stamp after the module name: '0' must be a digit, 'a' a letter, and every
  // other character must match exactly, ending at the dot before the milliseconds.
  const char* picture = " 00aaa00-00:00:00.";
  size_t at = head.size();
  // Rejects a wrong head or a text too short for the whole template before the loop, so the loop
  // never indexes past the end.
  if (text.compare(0, at, head) != 0 || text.size() < at + std::strlen(picture)) return false;
  for (const char* p = picture; *p; ++p, ++at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if ((*p == '0' && !std::isdigit(c)) || (*p == 'a' && !std::isalpha(c)) || (*p != '0' && *p != 'a' && c != *p))
      return false;
  }
  // Counts the millisecond digits; if nothing but digits follows, find gives npos and the count
  // becomes huge, so the range test below rejects it.
  const size_t digits = text.find_first_not_of("0123456789", at) - at;
  // One to three digits, with a leading zero allowed only when it is the single digit: "0" and "7"
  // pass, "07" and "1234" fail.
  if (digits < 1 || digits > 3 || (digits > 1 && text[at] == '0')) return false;
  // Everything after the digits must be exactly ": " plus the tail, so any extra bytes after the
  // expected line end fail the match.
  return text.compare(at + digits, std::string::npos, ": " + tail) == 0;
}

}  // namespace

TEST_F(SettingsLog, LineFormats) {
  SetBothLoggingSwitches(1);
  // Capture lines carry " (27) (3)" after the message and any number, so that tail depends on this
  // stored record; render lines carry no such fields.
  CaptureSettingsRecord stored = CaptureRecord(27);
  stored.stillvox = 1;
  stored.arrix2 = 1;
  StoreCapture(stored);
  CVXCaptureSettings capture(false, TRUE);
  CVXRenderSettings render(false, TRUE);
  RemoveLogFiles();  // the constructors' load lines

  struct Case {
    bool capture;
    const char* message;
    int number;
    BOOL blank;
    std::string tail;  // after the message
  };
  // A number of -1 adds nothing, while 0 and 231 add "(n)" right after the message; the 99 passed
  // to WriteLog never appears, and blank TRUE puts a CRLF before the module name.
  const Case cases[] = {
      {true, "WriteService successful", -1, FALSE, " (27) (3)"},
      {true, "Can't open pipe:", 0, FALSE, " (0) (27) (3)"},
      {true, "Can't open pipe:", 231, FALSE, " (231) (27) (3)"},
      {true, "Start WriteService", -1, TRUE, " (27) (3)"},
      {false, "LoadEQInfo successful", -1, FALSE, ""},
      {false, "Can't open pipe:", 0, FALSE, " (0)"},
      {false, "Start WriteService", -1, TRUE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const wchar_t* path = c.capture ? kCaptureLogPath : kRenderLogPath;
    // Each case starts from an absent file, so the bytes read back are this single call's output.
    DeleteFileW(path);
    if (c.capture)
      capture.WriteLog(c.message, c.number, 99, c.blank);
    else
      render.WriteLog(c.message, c.number, 99, c.blank);
    const std::string text = ReadFileBytes(path);
    // E.g. the blank capture case expects "\r\n" + kModule + stamp + ": Start WriteService (27)
    // (3)\r\n".
    EXPECT_TRUE(IsStampedLine(text, std::string(c.blank ? "\r\n" : "") + kModule,
                              std::string(c.message) + c.tail + "\r\n"))
        << text;
  }
}

TEST_F(SettingsLog, LinesAppendAndALongLineIsCut) {
  SetBothLoggingSwitches(1);
  CVXRenderSettings render(false, TRUE);
  render.WriteLog("first", -1, 0, FALSE);
  render.WriteLog(std::string(300, 'x').c_str(), -1, 0, FALSE);
  const std::string text = ReadFileBytes(kRenderLogPath);
  // Offset just past the first line's CRLF; the rest of the file is the second line alone.
  const size_t firstEnd = text.find("\r\n") + 2;
  EXPECT_NE(text.find(": first\r\n"), std::string::npos);
  // A 300-byte message yields a 199-byte line: the cut also drops the CRLF, and nothing is written
  // past it.
  EXPECT_EQ(text.size() - firstEnd, 199u);  // cut before its line end
}

// The name is the part after the last backslash, at most 19 bytes, converted to narrow characters
// with '?' for any letter that has no narrow form.
TEST_F(SettingsLog, ModuleNameCut) {
  struct Case {
    const wchar_t* path;
    const char* name;
  };
  const Case cases[] = {
      {L"C:\\windows\\system32\\svchost.exe", "svchost.exe"},
      {L"audiodg.exe", "audiodg.exe"},
      {L"C:\\x\\abcdefghijklmno.exe", "abcdefghijklmno.exe"},            // 19 bytes: kept
      {L"C:\\x\\abcdefghijklmnop.exe", "abcdefghijklmnop.ex"},           // 20: cut
      {L"C:\\x\\y\\VXZLSvc64_with_a_long_name.exe", "VXZLSvc64_with_a_lo"},
      {L"C:\\x\\\u0100\u4e2d.exe", "??.exe"},  // no best-fit letter
      {L"C:\\x\\", ""},
  };
  for (const Case& c : cases) {
    char out[kModuleNameSize];
    // Fills the buffer with 'z' so that a missing terminator would show as extra characters in the
    // string compare.
    std::memset(out, 'z', sizeof out);
    ModuleNameFromPath(c.path, out);
    EXPECT_STREQ(out, c.name);
  }
}

// Logging needs a non-zero value in the view this build reads by default; a value only in the
// other view does not count.
TEST_F(SettingsLog, NoFileUnlessTheSwitchIsOn) {
  struct Case {
    const char* name;
    int ownView;    // the view this build reads without asking
    int otherView;  // -1: value missing
    bool written;
  };
  const Case cases[] = {
      {"missing", -1, -1, false},
      {"zero", 0, 1, false},
      {"only in the other view", -1, 1, false},
      {"on", 1, 0, true},
      {"any non-zero", 7, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveLogFiles();
    for (const wchar_t* key : {kCaptureLogSwitchKey, kRenderLogSwitchKey}) {
      // Writes both switch keys in both views; -1 leaves the value absent.
      SetLoggingSwitch(key, c.ownView, OwnView());
      SetLoggingSwitch(key, c.otherView, OtherView());
    }
    CVXCaptureSettings capture(false, TRUE);
    CVXRenderSettings render(false, TRUE);
    capture.WriteLog("line", -1, 0, FALSE);
    render.WriteLog("line", -1, 0, FALSE);
    EXPECT_EQ(FileExists(kCaptureLogPath), c.written);
    EXPECT_EQ(FileExists(kRenderLogPath), c.written);
  }
}

// A switch stored as an 8-byte REG_QWORD reads as 0 even though its value is 1.
TEST_F(SettingsLog, SwitchOfAnotherSizeCountsAsOff) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kCaptureLogSwitchKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const uint64_t wide = 1;
  RegSetValueExW(key, L"Logging", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&wide), sizeof wide);
  RegCloseKey(key);
  EXPECT_EQ(ReadLoggingSwitch(kCaptureLogSwitchKey), 0u);
}

// The log path is made a link before each write; WriteLog must not write through it nor create the
// file it points to.
TEST_F(SettingsLog, LinkedLogFileIsNotFollowed) {
  SetBothLoggingSwitches(1);
  CVXCaptureSettings capture(false, TRUE);
  const wchar_t target[] = L"C:\\vx-log-target.txt";
  struct Case {
    const char* name;
    bool targetExists;
    BOOL (*link)(const wchar_t* link, const wchar_t* target);
  };
  const Case cases[] = {
      {"symbolic link", true,
       [](const wchar_t* l, const wchar_t* t) { return static_cast<BOOL>(CreateSymbolicLinkW(l, t, 0)); }},
      {"dangling symbolic link", false,
       [](const wchar_t* l, const wchar_t* t) { return static_cast<BOOL>(CreateSymbolicLinkW(l, t, 0)); }},
      {"hard link", true, [](const wchar_t* l, const wchar_t* t) { return CreateHardLinkW(l, t, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveLogFiles();
    DeleteFileW(target);
    HANDLE h = CreateFileW(target, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // Creating a link may need a privilege the process lacks; the last error is printed when it
    // fails.
    ASSERT_TRUE(c.link(kCaptureLogPath, target)) << GetLastError();
    // For the dangling case the target goes away after the link is made, so the expectation below
    // shows the write did not create it through the link.
    if (!c.targetExists) DeleteFileW(target);
    capture.WriteLog("through a link", -1, 0, FALSE);
    EXPECT_EQ(FileExists(target), c.targetExists);
    EXPECT_EQ(ReadFileBytes(target), "");
    RemoveLogFiles();
    DeleteFileW(target);
  }
  // Once the link is gone the same object writes its log normally, so a refused link does not
  // switch logging off for later calls.
  capture.WriteLog("plain again", -1, 0, FALSE);
  EXPECT_NE(ReadFileBytes(kCaptureLogPath).find(": plain again"), std::string::npos);
}
