// What the page tests share: the settings service installed for the whole
// program, a page opened in a sheet of the test's own, screenshots.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "fx_store.h"
#include "service_fixture.h"
#include "sound_panel.h"

// Installs and starts the service beside the test program; removes it at the end.
void InstallPageTestService();

// Pumps until the page shows what the test waits for, for at most `ms`.
template <class Done>
bool PumpUntil(CVXSoundPanel& panel, Done done, DWORD ms = 8000) {
  return panel.PumpUntil(done, ms);
}

// Opens the linked page for `fx` (may be null) in `panel`.
::testing::AssertionResult OpenPage(CVXSoundPanel& panel, TestFxStore* fx, const wchar_t* caption);

// The test program's folder and a screenshot path in it.
std::string ScreenshotPath(const std::string& name);
bool UILanguageIsRightToLeft();

// Waits until the stored render record satisfies the test.
template <class Test>
bool WaitForStoredRender(Test test, DWORD timeoutMs) {
  ULONGLONG end = GetTickCount64() + timeoutMs;
  do {
    RenderSettingsRecord record;
    if (ReadStoredRecord(&record) && test(record)) return true;
    Sleep(20);
  } while (GetTickCount64() < end);
  return false;
}

// The link as the mouse drives it on the current page: every point of
// `inside` (client coordinates) shows the link cursor and captures the mouse,
// every point of `outside` gives both back; a button release while over the
// link opens the configured address, one elsewhere opens nothing.
void CheckLinkHoverAndClick(CVXSoundPanel& panel, const std::vector<POINT>& inside, const std::vector<POINT>& outside);

// The shell calls of the pages, recorded instead of made while it lives.
class CVXShellCallRecorder {
 public:
  struct Call {
    std::wstring verb, file;
    int show;
    ULONG mask;
  };
  CVXShellCallRecorder();
  ~CVXShellCallRecorder();
  const std::vector<Call>& Calls() const;
};

// The one call a link opening makes.
void ExpectOpenedLink(const CVXShellCallRecorder::Call& call);

// Stands in for the settings service on its pipe and keeps what it is sent,
// storing nothing: no reload then follows a page's write.
class CVXSettingsPacketRecorder {
 public:
  CVXSettingsPacketRecorder();
  ~CVXSettingsPacketRecorder();
  CVXSettingsPacketRecorder(const CVXSettingsPacketRecorder&) = delete;
  CVXSettingsPacketRecorder& operator=(const CVXSettingsPacketRecorder&) = delete;

  // The records received, in no particular order.
  template <class Record>
  std::vector<Record> Records() {
    std::vector<Record> out;
    for (const SettingsPacket& packet : Packets()) {
      Record rec;
      std::memcpy(&rec, packet.payload, sizeof rec);
      out.push_back(rec);
    }
    return out;
  }
  bool stopped = false;

 private:
  std::vector<SettingsPacket> Packets();

  struct Instance {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED ov{};
    bool connected = false;
  } instances[3];
};
