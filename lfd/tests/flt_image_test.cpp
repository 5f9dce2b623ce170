// The filter image in the system's own device host: loaded as a kernel
// service, its DriverEntry must succeed for the service to run.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "child_process.h"

namespace {

constexpr char kTestService[] = "ZLHdaFlt64Test";

struct ServiceHandle {
  SC_HANDLE handle;
  explicit ServiceHandle(SC_HANDLE h) : handle(h) {}
  ~ServiceHandle() {
    if (handle) CloseServiceHandle(handle);
  }
};

DWORD CurrentState(SC_HANDLE service) {
  SERVICE_STATUS status{};
  return QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

// A stop is asynchronous: the device host unloads the image, then reports.
DWORD StateAfterStop(SC_HANDLE service) {
  SERVICE_STATUS status{};
  if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) return 0;
  for (int i = 0; i < 100 && CurrentState(service) != SERVICE_STOPPED; ++i) Sleep(50);
  return CurrentState(service);
}

class FltImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
    Delete(kTestService);
  }
  void TearDown() override {
    Delete(kTestService);
    CloseServiceHandle(manager_);
  }

  void Delete(const char* name) {
    ServiceHandle service(OpenServiceA(manager_, name, SERVICE_ALL_ACCESS));
    if (!service.handle) return;
    if (CurrentState(service.handle) == SERVICE_RUNNING) StateAfterStop(service.handle);
    DeleteService(service.handle);
  }

  SC_HANDLE manager_ = nullptr;
};

TEST_F(FltImageTest, DriverEntrySucceedsInTheDeviceHostAndTheImageUnloads) {
  const std::string image = ProgramFolder() + "ZLHdaFlt64.sys";
  ServiceHandle service(CreateServiceA(manager_, kTestService, kTestService, SERVICE_ALL_ACCESS,
                                       SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_NE(service.handle, nullptr) << GetLastError();
  ASSERT_TRUE(StartServiceA(service.handle, 0, nullptr)) << "start failed: " << GetLastError();
  EXPECT_EQ(CurrentState(service.handle), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(StateAfterStop(service.handle), static_cast<DWORD>(SERVICE_STOPPED));
}

}  // namespace
