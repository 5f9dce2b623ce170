// The filter's own sources over the real kernel layer, in a device stack of
// Wine's I/O manager (loaded in this process) with its parameters in Wine's
// device registry. Wine has no HD Audio bus, so a test driver's device stands
// in for the codec's physical device and answers the bus interface; the test
// plays the PnP manager and the function driver above.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_device.h"
#include "flt.h"
#include "wdm_test_support.h"

namespace {

// ResourceInformation returns these, and the expected exit verbs carry the address 2.
constexpr UCHAR kCodecAddress = 2;
constexpr UCHAR kAfgNode = 1;

struct StandInBus {
  LONG references;
  std::vector<ULONG> commands;
  std::vector<std::string> log;
};
StandInBus g_bus;
DRIVER_OBJECT* g_busDriver;
DRIVER_OBJECT* g_filterDriver;

void Reference(PVOID) { ++g_bus.references; }
void Dereference(PVOID) { --g_bus.references; }
// Records each command and marks its response valid. It then returns success at once, without
// calling the completion callback.
NTSTATUS Transfer(PVOID, ULONG count, HDAUDIO_CODEC_TRANSFER* transfers, PHDAUDIO_TRANSFER_COMPLETE_CALLBACK, PVOID) {
  for (ULONG i = 0; i < count; ++i) {
    g_bus.commands.push_back(transfers[i].Output.Command);
    transfers[i].Input.CompleteResponse = kHdaResponseValid;
  }
  g_bus.log.push_back("verbs");
  return STATUS_SUCCESS;
}
void ResourceInformation(PVOID, PUCHAR address, PUCHAR afg) {
  *address = kCodecAddress;
  *afg = kAfgNode;
}

// Answers device and instance IDs with a pool copy handed to the requester through Information.
// Other ID types keep the status already in the IRP.
NTSTATUS AnswerId(IRP* irp, BUS_QUERY_ID_TYPE type) {
  const wchar_t* id = type == BusQueryDeviceID ? kCodecDeviceId : type == BusQueryInstanceID ? kCodecInstanceId : nullptr;
  if (!id) return irp->IoStatus.Status;
  size_t bytes = (wcslen(id) + 1) * sizeof(wchar_t);
  auto* copy = static_cast<wchar_t*>(ExAllocatePoolWithTag(PagedPool, bytes, kFltPoolTag));
  if (!copy) return STATUS_INSUFFICIENT_RESOURCES;
  memcpy(copy, id, bytes);
  irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(copy);
  return STATUS_SUCCESS;
}

// Answers only the V2 bus interface. The structure is zeroed first, so members not set here stay
// null, and one reference is taken for the caller.
NTSTATUS AnswerInterface(IO_STACK_LOCATION* s) {
  if (!IsEqualGUID(*s->Parameters.QueryInterface.InterfaceType, GUID_HDAUDIO_BUS_INTERFACE_V2))
    return STATUS_NOT_SUPPORTED;
  auto* out = reinterpret_cast<HDAUDIO_BUS_INTERFACE_V2*>(s->Parameters.QueryInterface.Interface);
  *out = HDAUDIO_BUS_INTERFACE_V2{};
  out->Size = sizeof(*out);
  out->Version = kHdaBusInterfaceV2Version;
  out->Context = &g_bus;
  out->InterfaceReference = Reference;
  out->InterfaceDereference = Dereference;
  out->TransferCodecVerbs = Transfer;
  out->GetResourceInformation = ResourceInformation;
  Reference(&g_bus);  // handed out referenced
  return STATUS_SUCCESS;
}

// Every major function lands here. PnP minors are logged, unknown minors keep the IRP's status,
// and every IRP is completed.
NTSTATUS NTAPI BusDispatch(DEVICE_OBJECT*, IRP* irp) {
  IO_STACK_LOCATION* s = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status = STATUS_SUCCESS;
  if (s->MajorFunction == IRP_MJ_PNP) {
    switch (s->MinorFunction) {
      case IRP_MN_QUERY_ID:
        status = AnswerId(irp, s->Parameters.QueryId.IdType);
        break;
      case IRP_MN_QUERY_INTERFACE:
        g_bus.log.push_back("interface");
        status = AnswerInterface(s);
        break;
      case IRP_MN_START_DEVICE:
        g_bus.log.push_back("start");
        break;
      case IRP_MN_REMOVE_DEVICE:
        g_bus.log.push_back("remove");
        break;
      default:
        status = irp->IoStatus.Status;
    }
  }
  irp->IoStatus.Status = status;
  IofCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Keeps the driver so SetUp can create the physical device object from it, and routes every major
// function to BusDispatch.
NTSTATUS NTAPI BusEntry(DRIVER_OBJECT* driver, UNICODE_STRING*) {
  g_busDriver = driver;
  for (PDRIVER_DISPATCH& d : driver->MajorFunction) d = BusDispatch;
  return STATUS_SUCCESS;
}

// Keeps the driver so tests can call its AddDevice, then runs the filter's own DriverEntry.
NTSTATUS NTAPI FilterEntry(DRIVER_OBJECT* driver, UNICODE_STRING* path) {
  g_filterDriver = driver;
  return DriverEntry(driver, path);
}

// Builds the function driver's query for the V2 bus interface and sends it to the target.
NTSTATUS QueryBusInterface(DEVICE_OBJECT* target, HDAUDIO_BUS_INTERFACE_V2* out) {
  IO_STACK_LOCATION request{};
  request.MajorFunction = IRP_MJ_PNP;
  request.MinorFunction = IRP_MN_QUERY_INTERFACE;
  request.Parameters.QueryInterface.InterfaceType = &GUID_HDAUDIO_BUS_INTERFACE_V2;
  request.Parameters.QueryInterface.Size = sizeof(*out);
  request.Parameters.QueryInterface.Version = kHdaBusInterfaceV2Version;
  request.Parameters.QueryInterface.Interface = reinterpret_cast<INTERFACE*>(out);
  return KlSendRequest(target, request);
}

class FltKernelTest : public ::testing::Test {
 protected:
  // Both drivers are created once for the suite, and their entry routines set the global driver
  // pointers.
  static void SetUpTestSuite() {
    ASSERT_EQ(KlCreateDriver(L"\\Driver\\VxFltTestBus", BusEntry), STATUS_SUCCESS);
    ASSERT_EQ(KlCreateDriver(L"\\Driver\\VxFltTestFilter", FilterEntry), STATUS_SUCCESS);
  }
  void SetUp() override {
    g_bus = StandInBus{};
    ASSERT_EQ(IoCreateDevice(g_busDriver, 0, nullptr, FILE_DEVICE_SOUND, 0, FALSE, &pdo_), STATUS_SUCCESS);
  }
  void TearDown() override {
    // Removes an attached filter before deleting the physical device object beneath it.
    if (pdo_->AttachedDevice) KlSendPnp(pdo_->AttachedDevice, IRP_MN_REMOVE_DEVICE);
    IoDeleteDevice(pdo_);
  }
  NTSTATUS AddDevice() { return g_filterDriver->DriverExtension->AddDevice(g_filterDriver, pdo_); }

  DEVICE_OBJECT* pdo_ = nullptr;
};

// A codec device without parameters is accepted, but no filter is attached.
TEST_F(FltKernelTest, ACodecWithoutParametersGetsNoFilter) {
  ASSERT_TRUE(MakeCodecDevice(nullptr, 0));
  EXPECT_EQ(AddDevice(), STATUS_SUCCESS);
  EXPECT_EQ(pdo_->AttachedDevice, nullptr);
}

// Start takes the bus interface; the function driver's query is answered by
// the filter with its own copy; removal sends the exit verbs (with the codec's
// address) while the bus still serves, and gives every reference back.
TEST_F(FltKernelTest, AConfiguredFilterWrapsTheBusAndSendsItsExitVerbsAtRemoval) {
  const uint32_t exitVerbs[] = {0x01F70740, 0x00170500};
  ASSERT_TRUE(MakeCodecDevice(exitVerbs, 2));
  ASSERT_EQ(AddDevice(), STATUS_SUCCESS);
  DEVICE_OBJECT* filter = pdo_->AttachedDevice;
  ASSERT_NE(filter, nullptr);

  ASSERT_EQ(KlSendPnp(filter, IRP_MN_START_DEVICE), STATUS_SUCCESS);
  // The start passes down before the filter queries the bus, and the filter keeps one reference.
  EXPECT_EQ(g_bus.log, (std::vector<std::string>{"start", "interface"}));
  EXPECT_EQ(g_bus.references, 1);

  HDAUDIO_BUS_INTERFACE_V2 wrapped{};
  ASSERT_EQ(QueryBusInterface(filter, &wrapped), STATUS_SUCCESS);
  EXPECT_NE(wrapped.Context, &g_bus);
  EXPECT_EQ(wrapped.Size, sizeof(HDAUDIO_BUS_INTERFACE_V2));
  EXPECT_EQ(g_bus.references, 2);
  wrapped.InterfaceDereference(wrapped.Context);
  EXPECT_EQ(g_bus.references, 1);

  g_bus.log.clear();
  ASSERT_EQ(KlSendPnp(filter, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
  // The exit verbs reach the bus before the remove request does.
  EXPECT_EQ(g_bus.log, (std::vector<std::string>{"verbs", "remove"}));
  // The codec address 2 fills the top four bits of each verb.
  EXPECT_EQ(g_bus.commands, (std::vector<ULONG>{0x21F70740, 0x20170500}));
  EXPECT_EQ(g_bus.references, 0);
  EXPECT_EQ(pdo_->AttachedDevice, nullptr);
}

}  // namespace
