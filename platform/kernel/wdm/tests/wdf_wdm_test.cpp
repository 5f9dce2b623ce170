// The framework layer over the real I/O manager (Wine's, loaded in this
// process). Wine has no bus to enumerate a codec, so a test driver's device
// stands in for the physical device below, and the test plays the PnP
// manager above: it calls the add-device routine and sends the requests.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "wdm_test_support.h"

namespace {

// Context type attached to the filter device; the first test expects all eight words to read zero
// just after the add.
struct TestContext {
  ULONG words[8];
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(TestContext, TestGetContext)

enum class Add { NoDevice, Device, DeviceThenFail };

// Chooses what TestAdd does. SetUp resets it to Add::Device before each test.
Add g_add;
// Status with which the bus completes a PnP start. Every other request the bus completes with
// success.
NTSTATUS g_busStatus;
// What TestPrepare returns, so a test can make the filter's preparation fail after the bus has
// started.
NTSTATUS g_prepareStatus;
WDFDEVICE g_device;
// Order in which callbacks ran and requests reached the bus. Tests compare it to an expected list.
std::vector<std::string> g_log;
std::map<UCHAR, NTSTATUS> g_arrived;  // per PnP minor function: the status it reached the bus with
// Captured by FilterEntry so the fixture can call the driver's add-device routine directly.
DRIVER_OBJECT* g_filterDriver;
DRIVER_OBJECT* g_busDriver;

// Returns the status it completed with, so a dispatch routine can return the call's result as its
// own.
NTSTATUS Complete(IRP* irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IofCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Logs every request as "bus major/minor". For PnP it also records the status the request arrived
// with: KlSendRequest starts it as STATUS_NOT_SUPPORTED, and only a layer above that overwrites it
// changes that value.
NTSTATUS NTAPI BusDispatch(DEVICE_OBJECT*, IRP* irp) {
  IO_STACK_LOCATION* s = IoGetCurrentIrpStackLocation(irp);
  g_log.push_back("bus " + std::to_string(s->MajorFunction) + "/" + std::to_string(s->MinorFunction));
  if (s->MajorFunction == IRP_MJ_PNP) g_arrived[s->MinorFunction] = irp->IoStatus.Status;
  return Complete(irp, s->MajorFunction == IRP_MJ_PNP && s->MinorFunction == IRP_MN_START_DEVICE ? g_busStatus
                                                                                                  : STATUS_SUCCESS);
}

// Routes every major function to BusDispatch, so the physical device completes whatever the filter
// passes down.
NTSTATUS NTAPI BusEntry(DRIVER_OBJECT* driver, UNICODE_STRING*) {
  g_busDriver = driver;
  for (PDRIVER_DISPATCH& d : driver->MajorFunction) d = BusDispatch;
  return STATUS_SUCCESS;
}

// Completes the request itself. A preprocessed request therefore never reaches the bus, and the
// log shows "preprocess" with no bus entry after it.
NTSTATUS TestPreprocess(WDFDEVICE, PIRP irp) {
  g_log.push_back("preprocess");
  return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS TestPrepare(WDFDEVICE, WDFCMRESLIST, WDFCMRESLIST) {
  g_log.push_back("prepare");
  return g_prepareStatus;
}

NTSTATUS TestRelease(WDFDEVICE, WDFCMRESLIST) {
  g_log.push_back("release");
  return STATUS_SUCCESS;
}

void TestCleanup(WDFOBJECT) { g_log.push_back("cleanup"); }

// Add::NoDevice succeeds without creating a device. Add::DeviceThenFail creates the device and
// then fails, so the framework must clean it up and delete it.
NTSTATUS TestAdd(WDFDRIVER, PWDFDEVICE_INIT init) {
  g_log.push_back("add");
  if (g_add == Add::NoDevice) return STATUS_SUCCESS;
  // WdfDeviceCreate refuses any device that is not marked as a filter.
  WdfFdoInitSetFilter(init);
  UCHAR minor = IRP_MN_QUERY_INTERFACE;
  // Only IRP_MN_QUERY_INTERFACE is chosen, so every other PnP minor function reaches the switch in
  // DispatchPnp.
  NTSTATUS status = WdfDeviceInitAssignWdmIrpPreprocessCallback(init, TestPreprocess, IRP_MJ_PNP, &minor, 1);
  if (!NT_SUCCESS(status)) return status;
  WDF_PNPPOWER_EVENT_CALLBACKS pnp;
  WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnp);
  pnp.EvtDevicePrepareHardware = TestPrepare;
  pnp.EvtDeviceReleaseHardware = TestRelease;
  WdfDeviceInitSetPnpPowerEventCallbacks(init, &pnp);
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
  // Sizes the device extension to hold a TestContext, which TestGetContext then returns for
  // g_device.
  attributes.ContextTypeInfo = &TestContext_TYPE_INFO;
  attributes.EvtCleanupCallback = TestCleanup;
  status = WdfDeviceCreate(&init, &attributes, &g_device);
  if (!NT_SUCCESS(status)) return status;
  return g_add == Add::DeviceThenFail ? STATUS_INSUFFICIENT_RESOURCES : STATUS_SUCCESS;
}

// WdfDriverCreate installs the add-device routine and the dispatch routines on this driver object.
NTSTATUS NTAPI FilterEntry(DRIVER_OBJECT* driver, UNICODE_STRING* path) {
  g_filterDriver = driver;
  WDF_DRIVER_CONFIG config;
  WDF_DRIVER_CONFIG_INIT(&config, TestAdd);
  return WdfDriverCreate(driver, path, WDF_NO_OBJECT_ATTRIBUTES, &config, WDF_NO_HANDLE);
}

// Sends any major and minor function with empty parameters, for requests that KlSendPnp cannot
// express.
NTSTATUS Send(DEVICE_OBJECT* target, UCHAR major, UCHAR minor) {
  IO_STACK_LOCATION request{};
  request.MajorFunction = major;
  request.MinorFunction = minor;
  return KlSendRequest(target, request);
}

class WdfWdmTest : public ::testing::Test {
 protected:
  // Both driver objects last for the whole process, so they are created once per suite and not
  // once per test.
  static void SetUpTestSuite() {
    ASSERT_EQ(KlCreateDriver(L"\\Driver\\VxWdfTestBus", BusEntry), STATUS_SUCCESS);
    ASSERT_EQ(KlCreateDriver(L"\\Driver\\VxWdfTestFilter", FilterEntry), STATUS_SUCCESS);
  }

  void SetUp() override {
    g_add = Add::Device;
    g_busStatus = STATUS_SUCCESS;
    g_prepareStatus = STATUS_SUCCESS;
    g_device = nullptr;
    g_log.clear();
    // A fresh physical device for each test, of the sound type, so a test can check that the
    // filter copies its type.
    ASSERT_EQ(IoCreateDevice(g_busDriver, 0, nullptr, FILE_DEVICE_SOUND, 0, FALSE, &pdo_), STATUS_SUCCESS);
    // Set here so a test can check that the filter takes over DO_POWER_PAGABLE from the device
    // below.
    pdo_->Flags |= DO_POWER_PAGABLE;
  }

  void TearDown() override {
    // A filter still attached is removed through its own PnP dispatch, which detaches and deletes
    // it before the physical device itself goes away.
    if (pdo_->AttachedDevice) KlSendPnp(pdo_->AttachedDevice, IRP_MN_REMOVE_DEVICE);
    IoDeleteDevice(pdo_);
  }

  // Plays the PnP manager's add-device call, then clears the log so a test sees only the events
  // that come after it.
  NTSTATUS AddDevice() {
    NTSTATUS status = g_filterDriver->DriverExtension->AddDevice(g_filterDriver, pdo_);
    g_log.clear();
    return status;
  }
  // Top of the stack, which after a successful add is the filter device.
  DEVICE_OBJECT* Filter() { return pdo_->AttachedDevice; }

  DEVICE_OBJECT* pdo_ = nullptr;
};

std::string Bus(UCHAR major, UCHAR minor) { return "bus " + std::to_string(major) + "/" + std::to_string(minor); }
using Log = std::vector<std::string>;

TEST_F(WdfWdmTest, AddDeviceAttachesAFilterThatLooksLikeTheDeviceBelow) {
  ASSERT_EQ(AddDevice(), STATUS_SUCCESS);
  ASSERT_NE(Filter(), nullptr);
  EXPECT_EQ(Filter(), WdfDeviceWdmGetDeviceObject(g_device));
  EXPECT_EQ(WdfDeviceWdmGetAttachedDevice(g_device), pdo_);
  EXPECT_EQ(Filter()->DeviceType, static_cast<DEVICE_TYPE>(FILE_DEVICE_SOUND));
  EXPECT_TRUE(Filter()->Flags & DO_POWER_PAGABLE);
  EXPECT_FALSE(Filter()->Flags & DO_DEVICE_INITIALIZING);
  TestContext* context = TestGetContext(g_device);
  ASSERT_NE(context, nullptr);
  for (ULONG w : context->words) EXPECT_EQ(w, 0u);
}

// Neither case leaves a device attached. In the failing case the framework runs the cleanup
// callback before it deletes the device. The same physical device can serve both cases, because
// nothing stays attached to it.
TEST_F(WdfWdmTest, AnAddThatMakesNoDeviceOrFailsLeavesTheStackAsItWas) {
  struct Case {
    Add add;
    NTSTATUS status;
    Log log;
  };
  const Case cases[] = {
      {Add::NoDevice, STATUS_SUCCESS, {"add"}},
      {Add::DeviceThenFail, STATUS_INSUFFICIENT_RESOURCES, {"add", "cleanup"}},
  };
  for (const Case& c : cases) {
    g_add = c.add;
    g_log.clear();
    EXPECT_EQ(g_filterDriver->DriverExtension->AddDevice(g_filterDriver, pdo_), c.status);
    EXPECT_EQ(pdo_->AttachedDevice, nullptr);
    EXPECT_EQ(g_log, c.log);
  }
}

// The bus appears before "prepare" because a start goes down first. A bus failure skips
// preparation and returns the bus's status. A preparation failure is released at once and its
// status becomes the result.
TEST_F(WdfWdmTest, StartGoesDownFirstAndPreparesOnlyOnTheDevicesSuccess) {
  struct Case {
    NTSTATUS bus, prepare, result;
    Log log;
  };
  const Log started = {Bus(IRP_MJ_PNP, IRP_MN_START_DEVICE), "prepare"};
  const Case cases[] = {
      {STATUS_SUCCESS, STATUS_SUCCESS, STATUS_SUCCESS, started},
      {STATUS_DEVICE_NOT_READY, STATUS_SUCCESS, STATUS_DEVICE_NOT_READY, {Bus(IRP_MJ_PNP, IRP_MN_START_DEVICE)}},
      {STATUS_SUCCESS, STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER,
       {Bus(IRP_MJ_PNP, IRP_MN_START_DEVICE), "prepare", "release"}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(AddDevice(), STATUS_SUCCESS);
    g_busStatus = c.bus;
    g_prepareStatus = c.prepare;
    EXPECT_EQ(KlSendPnp(Filter(), IRP_MN_START_DEVICE), c.result);
    EXPECT_EQ(g_log, c.log);
    // Removes the filter so the next case's add attaches a new one to the same physical device.
    KlSendPnp(Filter(), IRP_MN_REMOVE_DEVICE);
  }
}

TEST_F(WdfWdmTest, OnlyTheChosenMinorFunctionIsPreprocessedAndEverythingElseGoesDown) {
  ASSERT_EQ(AddDevice(), STATUS_SUCCESS);
  // Handled and completed by TestPreprocess, so no bus entry follows it in the log.
  EXPECT_EQ(KlSendPnp(Filter(), IRP_MN_QUERY_INTERFACE), STATUS_SUCCESS);
  EXPECT_EQ(KlSendPnp(Filter(), IRP_MN_QUERY_CAPABILITIES), STATUS_SUCCESS);
  // Non-PnP requests go through DispatchOther, which passes every one of them down.
  EXPECT_EQ(Send(Filter(), IRP_MJ_DEVICE_CONTROL, 0), STATUS_SUCCESS);
  EXPECT_EQ(Send(Filter(), IRP_MJ_POWER, IRP_MN_QUERY_POWER), STATUS_SUCCESS);
  EXPECT_EQ(g_log, (Log{"preprocess", Bus(IRP_MJ_PNP, IRP_MN_QUERY_CAPABILITIES), Bus(IRP_MJ_DEVICE_CONTROL, 0),
                        Bus(IRP_MJ_POWER, IRP_MN_QUERY_POWER)}));
}

// The cleanup callback runs before the removal reaches the device below, so
// the filter can still talk to it; each start is released exactly once.
TEST_F(WdfWdmTest, RemovalReleasesOnceCleansUpBeforeTheDeviceBelowAndDetaches) {
  struct Case {
    // Zero stands for none, because the loop tests it with a plain truth check.
    UCHAR before;  // a minor function sent between start and removal, 0 for none
    Log log;
  };
  // Release and cleanup both come before the bus sees the removal.
  const Log remove = {"release", "cleanup", Bus(IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE)};
  const Case cases[] = {
      {0, remove},
      {IRP_MN_STOP_DEVICE,
       {"release", Bus(IRP_MJ_PNP, IRP_MN_STOP_DEVICE), "cleanup", Bus(IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE)}},
      {IRP_MN_SURPRISE_REMOVAL,
       {"release", Bus(IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL), "cleanup", Bus(IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE)}},
  };
  // When a stop or surprise removal comes first, release runs there, and the later removal finds
  // nothing prepared. Each case therefore logs "release" once.
  for (const Case& c : cases) {
    ASSERT_EQ(AddDevice(), STATUS_SUCCESS);
    ASSERT_EQ(KlSendPnp(Filter(), IRP_MN_START_DEVICE), STATUS_SUCCESS);
    g_log.clear();
    if (c.before) KlSendPnp(Filter(), c.before);
    EXPECT_EQ(KlSendPnp(Filter(), IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(g_log, c.log) << static_cast<int>(c.before);
    EXPECT_EQ(pdo_->AttachedDevice, nullptr);
  }
}

// The PnP manager sends these as not supported; a filter that passes them down
// says it succeeded, and leaves any other request as it came.
TEST_F(WdfWdmTest, StopAndRemovalsGoDownAsSucceeded) {
  // `arrived` is the status the request carried when it reached the bus.
  struct Case {
    UCHAR minor;
    NTSTATUS arrived;
  };
  const Case cases[] = {
      {IRP_MN_STOP_DEVICE, STATUS_SUCCESS},
      {IRP_MN_SURPRISE_REMOVAL, STATUS_SUCCESS},
      {IRP_MN_REMOVE_DEVICE, STATUS_SUCCESS},
      {IRP_MN_QUERY_CAPABILITIES, STATUS_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(AddDevice(), STATUS_SUCCESS);
    ASSERT_EQ(KlSendPnp(Filter(), IRP_MN_START_DEVICE), STATUS_SUCCESS);
    // Cleared after the start, so only the request under test is recorded.
    g_arrived.clear();
    KlSendPnp(Filter(), c.minor);
    // First checks that the request reached the bus at all, so the next lookup does not insert a
    // default entry.
    ASSERT_EQ(g_arrived.count(c.minor), 1u) << static_cast<int>(c.minor);
    EXPECT_EQ(g_arrived[c.minor], c.arrived) << static_cast<int>(c.minor);
    // A removal already tore the filter down; any other case still needs one.
    if (c.minor != IRP_MN_REMOVE_DEVICE) KlSendPnp(Filter(), IRP_MN_REMOVE_DEVICE);
  }
}

}  // namespace
