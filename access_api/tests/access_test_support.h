// Support for the tests of the library on Vista and later: records stored
// and awaited until the library's own objects hold them, and clients'
// callbacks that log the events they receive.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "settings_records.h"
#include "test_wait.h"
#include "vxzl_access.h"

// Stores both records directly, each marked with a fresh value where the
// library shows it without any test (capture `sysFxDisabled`, render gain
// 9), and waits until the library holds both (the render record only, when
// the capture record is one that readers refuse). The records come back as stored.
bool ArrangeRecords(CaptureSettingsRecord* capture, RenderSettingsRecord* render);

using Read = int(VX_CALL*)();

struct NamedRead {
  const char* name;
  Read read;
};

// Every export that reads, the ten availability tests first.
constexpr size_t kReadCount = 18;
constexpr size_t kAvailabilityReads = 10;
extern const NamedRead kReads[kReadCount];

// Tests of the library with the settings service installed and running and
// the library's watchers armed.
class CVXLibraryWithService : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

 private:
  static bool s_ready;
};

struct LoggedEvent {
  int client;
  int event;
  int value;
  bool operator==(const LoggedEvent&) const = default;
};
std::ostream& operator<<(std::ostream& out, const LoggedEvent& e);

bool IsRenderEvent(int event);

// Every event that the registered clients received, in arrival order.
class CVXEventLog {
 public:
  // Client n's callback logs (n, event, value); userData must be the log.
  static VXNotificationCallback Client(int n);
  void Add(const LoggedEvent& e);
  // Waits until `count` events of the chosen side have arrived.
  bool WaitFor(size_t count, bool render, DWORD ms = 10000);
  std::vector<LoggedEvent> Events(bool render);
  void Clear();

 private:
  std::mutex m_mutex;
  std::vector<LoggedEvent> m_events;
};

