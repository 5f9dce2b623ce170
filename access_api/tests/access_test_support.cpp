#include "access_test_support.h"

#include <ostream>

#include "service_fixture.h"

namespace {

constexpr DWORD kSettleMs = 150;

template <int N>
void VX_CALL LogEvent(int event, int value, void* userData) {
  static_cast<CVXEventLog*>(userData)->Add({N, event, value});
}

}  // namespace

const NamedRead kReads[kReadCount] = {
    {"VXIsVoiceRecordingAvailable", VXIsVoiceRecordingAvailable},
    {"VXIsDirectionalBeamAvailable", VXIsDirectionalBeamAvailable},
    {"VXIsBeamSteeringAvailable", VXIsBeamSteeringAvailable},
    {"VXIsSpeakerPhoneAvailable", VXIsSpeakerPhoneAvailable},
    {"VXIsStillvoxAvailable", VXIsStillvoxAvailable},
    {"VXIsArrix2Available", VXIsArrix2Available},
    {"VXIsArrix3Available", VXIsArrix3Available},
    {"VXIsWavecalmAvailable", VXIsWavecalmAvailable},
    {"VXIsRenderStillvoxAvailable", VXIsRenderStillvoxAvailable},
    {"VXIsEQAvailable", VXIsEQAvailable},
    {"VXGetStillvox", VXGetStillvox},
    {"VXGetArrix2", VXGetArrix2},
    {"VXGetArrix3", VXGetArrix3},
    {"VXGetWavecalm", VXGetWavecalm},
    {"VXGetBeamDirection", VXGetBeamDirection},
    {"VXGetRenderStillvox", VXGetRenderStillvox},
    {"VXGetEQEnabled", VXGetEQEnabled},
    {"VXGetFilter", VXGetFilter},
};

bool ArrangeRecords(CaptureSettingsRecord* capture, RenderSettingsRecord* render) {
  static uint32_t nonce = 100;
  capture->magic = VX_FILTERS_MAGIC;
  render->magic = VX_RENINFO_MAGIC;
  // A capture record offering more than a stored record may is refused.
  const bool captureAccepted = (capture->features & ~CaptureFeature::kAllowed) == 0;
  // Stored anew until the library shows it: its watchers may not be armed yet.
  const bool held = RetryUntilSeen(
      [&] {
        ++nonce;
        capture->sysFxDisabled = nonce;
        render->eqGains[9] = static_cast<float>(nonce);
        StoreRecordDirectly(*capture);
        StoreRecordDirectly(*render);
      },
      [&] {
        float gains[VX_EQ_BANDS];
        return (!captureAccepted || VXIsAPODisabled() == static_cast<int>(nonce)) && VXGetEQValues(gains) == 0 &&
               gains[9] == static_cast<float>(nonce);
      });
  // A watcher woken twice by the two writes may still reload and report once
  // more; nothing outside the library shows when it has, so this waits a while.
  Sleep(kSettleMs);
  return held;
}

bool CVXLibraryWithService::s_ready;

void CVXLibraryWithService::SetUpTestSuite() {
  s_ready = SetUpLoggedService();
  // The first call builds the library's objects; each test's arrangement
  // then waits until their watchers have armed.
  VXIsAPODisabled();
}

void CVXLibraryWithService::TearDownTestSuite() { TearDownLoggedService(); }

void CVXLibraryWithService::SetUp() { ASSERT_TRUE(s_ready) << "the settings service does not run"; }

std::ostream& operator<<(std::ostream& out, const LoggedEvent& e) {
  return out << "client " << e.client << ": event " << e.event << " value " << e.value;
}

bool IsRenderEvent(int event) {
  return event == VXNotifyEvent_RenderStillvoxChanged || event == VXNotifyEvent_EQEnabledChanged ||
         event == VXNotifyEvent_EQValuesChanged;
}

VXNotificationCallback CVXEventLog::Client(int n) {
  static const VXNotificationCallback clients[] = {LogEvent<0>, LogEvent<1>, LogEvent<2>};
  return clients[n];
}

void CVXEventLog::Add(const LoggedEvent& e) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_events.push_back(e);
}

bool CVXEventLog::WaitFor(size_t count, bool render, DWORD ms) {
  return WaitUntil([&] { return Events(render).size() >= count; }, ms);
}

std::vector<LoggedEvent> CVXEventLog::Events(bool render) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<LoggedEvent> side;
  for (const LoggedEvent& e : m_events) {
    if (IsRenderEvent(e.event) == render) side.push_back(e);
  }
  return side;
}

void CVXEventLog::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_events.clear();
}
