// The filter image in the system's own device host: loaded as a kernel
// service, its DriverEntry must succeed for the service to run; and the INF,
// installed by the system's setup library, puts the image, the service and
// the parameters where the system and the filter look for them.
#include <windows.h>

#include <setupapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"

namespace {

constexpr char kTestService[] = "ZLHdaFlt64Test";
constexpr char kInfService[] = "ZLHdaFlt64";
constexpr wchar_t kInstallSection[] = L"ZLHdaFlt.NTamd64";
constexpr wchar_t kHardwareSection[] = L"ZLHdaFlt.NTamd64.HW";
constexpr wchar_t kServicesSection[] = L"ZLHdaFlt.NTamd64.Services";
constexpr wchar_t kScratchKey[] = L"Software\\VXTest\\FltInf";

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

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class FltImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
    Delete(kTestService);
    Delete(kInfService);
    RegDeleteTreeW(HKEY_CURRENT_USER, kScratchKey);
  }
  void TearDown() override {
    Delete(kTestService);
    Delete(kInfService);
    RegDeleteTreeW(HKEY_CURRENT_USER, kScratchKey);
    if (inf_ != INVALID_HANDLE_VALUE) SetupCloseInfFile(inf_);
    CloseServiceHandle(manager_);
  }

  void OpenInf() {
    inf_ = SetupOpenInfFileW(Wide(ProgramFolder() + "ZLHdaFlt64.inf").c_str(), nullptr, INF_STYLE_WIN4, nullptr);
    ASSERT_NE(inf_, INVALID_HANDLE_VALUE) << GetLastError();
  }

  // The registry part of one install section, with HKR at a scratch key.
  HKEY InstallRegistry(const wchar_t* section, const wchar_t* keyName) {
    HKEY key = nullptr;
    std::wstring path = std::wstring(kScratchKey) + L"\\" + keyName;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_TRUE(SetupInstallFromInfSectionW(nullptr, inf_, section, SPINST_REGISTRY, key, nullptr, 0, nullptr,
                                            nullptr, nullptr, nullptr))
        << GetLastError();
    return key;
  }

  void Delete(const char* name) {
    ServiceHandle service(OpenServiceA(manager_, name, SERVICE_ALL_ACCESS));
    if (!service.handle) return;
    if (CurrentState(service.handle) == SERVICE_RUNNING) StateAfterStop(service.handle);
    DeleteService(service.handle);
  }

  SC_HANDLE manager_ = nullptr;
  HINF inf_ = INVALID_HANDLE_VALUE;
};

bool HasSubkey(HKEY key, const wchar_t* name) {
  HKEY sub;
  if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) return false;
  RegCloseKey(sub);
  return true;
}

// The filter reads "zt710x" under the driver key (the install section's HKR);
// the hardware key (the .HW section's) gets only the filter binding, added to
// the filters already bound there. (Wine's setup library appends only to a
// value that exists, so one is there first.)
TEST_F(FltImageTest, InfWritesParametersToTheDriverKeyAndTheBindingToTheHardwareKey) {
  OpenInf();
  HKEY hardwareKey = nullptr;
  const std::wstring hardwarePath = std::wstring(kScratchKey) + L"\\Hardware";
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, hardwarePath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &hardwareKey, nullptr),
            ERROR_SUCCESS);
  static const wchar_t kOtherFilter[] = L"OtherFilter\0";
  RegSetValueExW(hardwareKey, L"LowerFilters", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kOtherFilter),
                 sizeof(kOtherFilter));
  RegCloseKey(hardwareKey);
  HKEY driverKey = InstallRegistry(kInstallSection, L"Driver");
  hardwareKey = InstallRegistry(kHardwareSection, L"Hardware");

  HKEY parameters;
  ASSERT_EQ(RegOpenKeyExW(driverKey, L"zt710x", 0, KEY_READ, &parameters), ERROR_SUCCESS);
  DWORD type = 0, value = 0, size = sizeof(value);
  EXPECT_EQ(RegQueryValueExW(parameters, L"URSettlingTime", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(value, 500u);
  RegCloseKey(parameters);
  EXPECT_FALSE(HasSubkey(hardwareKey, L"zt710x"));

  wchar_t filters[64] = {};
  size = sizeof(filters);
  EXPECT_EQ(RegQueryValueExW(hardwareKey, L"LowerFilters", nullptr, &type, reinterpret_cast<BYTE*>(filters), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  static const wchar_t kBoth[] = L"OtherFilter\0ZLHdaFlt64\0";
  EXPECT_EQ(std::wstring(filters, size / sizeof(wchar_t)), std::wstring(kBoth, sizeof(kBoth) / sizeof(wchar_t)));
  EXPECT_EQ(RegQueryValueExW(driverKey, L"LowerFilters", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  RegCloseKey(driverKey);
  RegCloseKey(hardwareKey);
}

// The files and services the INF names, installed as the system would: the
// image lands in the drivers folder and its service starts it there.
TEST_F(FltImageTest, InfInstallsTheImageAsAKernelServiceThatStarts) {
  OpenInf();
  void* queueContext = SetupInitDefaultQueueCallback(nullptr);
  ASSERT_TRUE(SetupInstallFromInfSectionW(nullptr, inf_, kInstallSection, SPINST_FILES, nullptr,
                                          Wide(ProgramFolder()).c_str(), 0, SetupDefaultQueueCallbackW, queueContext,
                                          nullptr, nullptr))
      << GetLastError();
  SetupTermDefaultQueueCallback(queueContext);
  ASSERT_TRUE(SetupInstallServicesFromInfSectionW(inf_, kServicesSection, 0)) << GetLastError();

  ServiceHandle service(OpenServiceA(manager_, kInfService, SERVICE_ALL_ACCESS));
  ASSERT_NE(service.handle, nullptr);
  std::vector<BYTE> buffer(8192);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceConfigA(service.handle, config, static_cast<DWORD>(buffer.size()), &needed));
  EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_KERNEL_DRIVER));
  EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_DEMAND_START));
  std::string binary = config->lpBinaryPathName;
  for (char& c : binary) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(binary.find("drivers\\zlhdaflt64.sys"), std::string::npos) << binary;

  ASSERT_TRUE(StartServiceA(service.handle, 0, nullptr)) << "start failed: " << GetLastError();
  EXPECT_EQ(CurrentState(service.handle), static_cast<DWORD>(SERVICE_RUNNING));
}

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
