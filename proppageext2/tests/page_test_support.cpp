/*
 * Helpers shared by the page tests. A gtest environment reinstalls and starts the settings service
 * once per program and removes it at the end. Other helpers open the page through its shell
 * extension in a test sheet, build screenshot paths, and drive the link with the mouse.
 * CVXShellCallRecorder swaps the page's ShellExecuteEx pointer for a logger backed by one
 * file-level vector, which each recorder clears when constructed. CVXSettingsPacketRecorder stops
 * the real service, listens on its pipe with three instances, reads at most one message from each
 * when Packets is called, and restarts the service when destroyed.
 */
#include <gtest/gtest.h>

#include "page_test_support.h"

#include "audio_prop_page.h"
#include "child_process.h"
#include "page_ext_base.h"
#include "service_fixture.h"
#include "settings_pipe_client.h"

namespace {

// File-level because RecordShellCall is a plain function pointer and can carry no state of its
// own.
std::vector<CVXShellCallRecorder::Call> g_shellCalls;

BOOL WINAPI RecordShellCall(SHELLEXECUTEINFOW* info) {
  // The strings are copied at once, and a null verb or file is stored as "<null>" so tests can
  // compare it.
  g_shellCalls.push_back({info->lpVerb ? info->lpVerb : L"<null>", info->lpFile ? info->lpFile : L"<null>",
                          info->nShow, info->fMask});
  // Reports success so the page behaves as if the link opened.
  return TRUE;
}

class ServiceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // A service left over from an earlier run is removed before installing.
    DeleteServiceIfPresent();
    ASSERT_TRUE(InstallAndStartService());
    Sleep(1000);  // a freshly started service may still refuse its first client
  }
  void TearDown() override {
    RemoveServiceProgram();
    DeleteServiceIfPresent();
  }
};

}  // namespace

// gtest takes ownership of the environment and runs SetUp before the first test, TearDown after
// the last.
void InstallPageTestService() { ::testing::AddGlobalTestEnvironment(new ServiceEnvironment); }

::testing::AssertionResult OpenPage(CVXSoundPanel& panel, TestFxStore* fx, const wchar_t* caption) {
  IShellPropSheetExt* ext = nullptr;
  // The page object comes straight from CreateAudioPropPage rather than through COM activation.
  HRESULT hr = CreateAudioPropPage(IID_IShellPropSheetExt, reinterpret_cast<void**>(&ext));
  if (hr != S_OK) return ::testing::AssertionFailure() << "create " << std::hex << hr;
  panel.UseExtension(ext);
  hr = panel.AddPages(fx, const_cast<wchar_t*>(L"{0.0.1.00000000}.{test-endpoint}"));
  if (hr != S_OK) return ::testing::AssertionFailure() << "AddPages " << std::hex << hr;
  // One extension must add exactly one page.
  if (panel.PageCount() != 1) return ::testing::AssertionFailure() << panel.PageCount() << " pages";
  if (!panel.ShowSheet(caption)) return ::testing::AssertionFailure() << "no sheet";
  return ::testing::AssertionSuccess();
}

std::string ScreenshotPath(const std::string& name) {
  std::string folder = ProgramFolder() + "screens\\";
  // Fails harmlessly when the folder already exists.
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder + name;
}

bool UILanguageIsRightToLeft() {
  LANGID ui = GetUserDefaultUILanguage();
  bool rtl = PRIMARYLANGID(ui) == LANG_ARABIC || ui == 1037;
  // Run under a right-to-left locale on purpose: the locale must have taken.
  if (!rtl && GetEnvironmentVariableA("VX_EXPECT_LOCALE", nullptr, 0) != 0) ADD_FAILURE() << "UI language " << ui;
  return rtl;
}

CVXShellCallRecorder::CVXShellCallRecorder() {
  g_shellCalls.clear();
  // Until the destructor restores ShellExecuteExW, every shell call the page makes is only
  // recorded.
  g_pfnShellExecuteEx = RecordShellCall;
}

CVXShellCallRecorder::~CVXShellCallRecorder() { g_pfnShellExecuteEx = ShellExecuteExW; }

const std::vector<CVXShellCallRecorder::Call>& CVXShellCallRecorder::Calls() const { return g_shellCalls; }

void ExpectOpenedLink(const CVXShellCallRecorder::Call& call) {
  EXPECT_EQ(call.verb, L"open");
  EXPECT_EQ(call.file, VX_PAGE_LINK_ADDRESS);
  EXPECT_EQ(call.show, SW_SHOW);
  EXPECT_EQ(call.mask, 0u);
}

namespace {

void SendMouse(HWND page, UINT msg, POINT pt) {
  SendMessageW(page, msg, 0, MAKELPARAM(pt.x, pt.y));
}

}  // namespace

void CheckLinkHoverAndClick(CVXSoundPanel& panel, const std::vector<POINT>& inside, const std::vector<POINT>& outside) {
  HWND page = panel.CurrentPage();
  ASSERT_NE(page, nullptr);
  const HCURSOR link = LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDC_LINK_CURSOR));
  const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  ASSERT_NE(link, nullptr);
  ASSERT_NE(link, arrow);
  CVXShellCallRecorder shell;
  // Starts from the arrow so the first link cursor seen must have been set by the page.
  SetCursor(arrow);
  for (POINT in : inside) {
    SCOPED_TRACE(testing::Message() << "inside " << in.x << "," << in.y);
    SendMouse(page, WM_MOUSEMOVE, in);
    EXPECT_EQ(GetCapture(), page);
    EXPECT_EQ(GetCursor(), link);
    for (POINT out : outside) {
      SCOPED_TRACE(testing::Message() << "outside " << out.x << "," << out.y);
      SendMouse(page, WM_MOUSEMOVE, out);
      EXPECT_EQ(GetCapture(), nullptr);
      EXPECT_EQ(GetCursor(), arrow);
      // A release away from the link must open nothing; moving back in must capture again.
      SendMouse(page, WM_LBUTTONUP, out);
      SendMouse(page, WM_MOUSEMOVE, in);
      EXPECT_EQ(GetCapture(), page);
    }
    SendMouse(page, WM_LBUTTONUP, in);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(GetCursor(), arrow);
  }
  // One opening per inside point, since only the release inside opens the link.
  ASSERT_EQ(shell.Calls().size(), inside.size());
  for (const auto& call : shell.Calls()) ExpectOpenedLink(call);
}

CVXSettingsPacketRecorder::CVXSettingsPacketRecorder() {
  // Stops the real service so these pipe instances can take its pipe name.
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceW(manager, kSettingsServiceName, SERVICE_STOP) : nullptr;
  SERVICE_STATUS status;
  if (service) ControlService(service, SERVICE_CONTROL_STOP, &status);
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  // Records whether the service reached the stopped state within 20 s.
  stopped = WaitForServiceState(SERVICE_STOPPED, 20000);
  for (Instance& i : instances) {
    // Buffered, so that a writer never waits for the read.
    i.pipe = CreateNamedPipeW(kSettingsPipeName, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                              PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 0,
                              4096, 0, nullptr);
    i.ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // An overlapped connect returns FALSE. ERROR_PIPE_CONNECTED means a client arrived before the
    // call and counts as connected; otherwise completion is checked later in Packets.
    i.connected = !ConnectNamedPipe(i.pipe, &i.ov) && GetLastError() == ERROR_PIPE_CONNECTED;
  }
}

CVXSettingsPacketRecorder::~CVXSettingsPacketRecorder() {
  for (Instance& i : instances) {
    // Pending overlapped I/O is cancelled before the pipe and its event are closed.
    CancelIo(i.pipe);
    CloseHandle(i.pipe);
    CloseHandle(i.ov.hEvent);
  }
  // Restarts the real service and waits for its pipe so later tests find it serving.
  RequestSettingsServiceStart();
  WaitForSettingsPipe(20000);
}

std::vector<SettingsPacket> CVXSettingsPacketRecorder::Packets() {
  std::vector<SettingsPacket> out;
  for (Instance& i : instances) {
    DWORD n = 0;
    // Skips an instance whose client has not connected yet, without blocking.
    if (!i.connected && !GetOverlappedResult(i.pipe, &i.ov, &n, FALSE)) continue;
    SettingsPacket packet{};
    if (!ReadFile(i.pipe, &packet, sizeof packet, &n, &i.ov) && GetLastError() != ERROR_IO_PENDING) continue;
    // Checks completion without waiting, and drops a message whose size is not exactly one packet.
    if (!GetOverlappedResult(i.pipe, &i.ov, &n, FALSE) || n != sizeof packet) continue;
    out.push_back(packet);
  }
  return out;
}
