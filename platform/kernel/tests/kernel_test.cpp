/*
 * Tests each part of the kernel model in turn: IRQL-checked waits, lock initialisation, mutex
 * ownership across threads, pool counting and fault injection, registry queries and access, the
 * manual clock and event-handle access. Most tests end by draining KlTakeViolations and checking
 * the exact count or text, so violations a test provokes on purpose do not leak into the next
 * test. The fixture resets the process-wide pool fault and clock mode after every test.
 */
#include "kernel_test.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class KernelModel : public ::testing::Test {
 protected:
  // Pool fault injection and clock mode are global, so a failing test must not leave them set for
  // the tests after it.
  void TearDown() override {
    KlPoolFailAllocation(-1);
    KlClockSetManual(false);
  }
};

TEST_F(KernelModel, WaitAtDispatchLevelIsAViolationAndFails) {
  KMUTEX m;
  KeInitializeMutex(&m, 0);
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  // The wait fails rather than blocking, and it records exactly one violation, checked by text
  // below.
  EXPECT_FALSE(NT_SUCCESS(KeWaitForSingleObject(&m, Executive, KernelMode, 0, nullptr)));
  KeLowerIrql(old);
  auto v = KlTakeViolations();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0], "wait at DISPATCH_LEVEL");
  KlDeleteDispatcherObject(&m);
}

TEST_F(KernelModel, UninitialisedLocksAreViolations) {
  // Zero-filled objects never passed to their Initialize routines; the spin lock and the mutex
  // each record one violation.
  KSPIN_LOCK lock{};
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&lock);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  KeReleaseSpinLock(&lock, old);
  KMUTEX m{};
  EXPECT_FALSE(NT_SUCCESS(KeWaitForSingleObject(&m, Executive, KernelMode, 0, nullptr)));
  EXPECT_EQ(KlTakeViolations().size(), 2u);
}

TEST_F(KernelModel, MutexIsRecursiveForItsOwnerAndExclusiveForOthers) {
  KMUTEX m;
  KeInitializeMutex(&m, 0);
  ASSERT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, 0, nullptr), STATUS_SUCCESS);
  ASSERT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, 0, nullptr), STATUS_SUCCESS);
  LARGE_INTEGER zero{0};
  NTSTATUS other = 0;
  // A zero timeout makes the other thread's attempt return at once. The owner acquired the mutex
  // twice, so it must release it twice before another thread can take it.
  std::thread([&] { other = KeWaitForSingleObject(&m, Executive, KernelMode, 0, &zero); }).join();
  EXPECT_NE(other, STATUS_SUCCESS);
  KeReleaseMutex(&m, 0);
  KeReleaseMutex(&m, 0);
  std::thread([&] {
    other = KeWaitForSingleObject(&m, Executive, KernelMode, 0, &zero);
    KeReleaseMutex(&m, 0);
  }).join();
  EXPECT_EQ(other, STATUS_SUCCESS);
  EXPECT_TRUE(KlTakeViolations().empty());
  KlDeleteDispatcherObject(&m);
}

TEST_F(KernelModel, PoolCountsAndFailsTheChosenAllocation) {
  size_t before = KlPoolOutstanding();
  // The next allocation gets count + 1, so count + 2 fails the second of the three allocations
  // below.
  uint64_t next = KlPoolAllocationCount() + 2;
  KlPoolFailAllocation(static_cast<int64_t>(next));
  void* a = ExAllocatePoolWithTag(NonPagedPool, 8, 1);
  void* b = ExAllocatePoolWithTag(NonPagedPool, 8, 1);
  void* c = ExAllocatePoolWithTag(NonPagedPool, 8, 1);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(KlPoolOutstanding(), before + 2);
  ExFreePoolWithTag(a, 1);
  // The free with the wrong tag still releases c, as the outstanding count shows, so the free with
  // the right tag that follows is a double free.
  ExFreePoolWithTag(c, 2);
  ExFreePoolWithTag(c, 1);
  EXPECT_EQ(KlPoolOutstanding(), before);
  auto v = KlTakeViolations();
  ASSERT_EQ(v.size(), 2u);  // wrong tag, then a double free
}

TEST_F(KernelModel, RegistryQueryReportsTypeLengthAndOverflow) {
  KlDeviceKey dk;
  // The key is created as "Sub" and opened below as "sUB" to exercise case folding.
  KlRegSetDword(KlRegCreateKey(&dk.root, u"Sub"), u"Value", 0x11223344);
  DEVICE_OBJECT pdo{};
  pdo.DriverKey = &dk;
  HANDLE root, sub;
  ASSERT_EQ(IoOpenDeviceRegistryKey(&pdo, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &root), STATUS_SUCCESS);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"sUB");
  OBJECT_ATTRIBUTES a;
  InitializeObjectAttributes(&a, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
  ASSERT_EQ(ZwOpenKey(&sub, KEY_READ, &a), STATUS_SUCCESS);
  UCHAR buffer[32];
  ULONG got = 0;
  RtlInitUnicodeString(&name, u"value");
  // 14 bytes hold the 12-byte header but not the 4 data bytes, so only the header is written and
  // got reports 16.
  EXPECT_EQ(ZwQueryValueKey(sub, &name, KeyValuePartialInformation, buffer, 14, &got), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(got, 16u);
  ASSERT_EQ(ZwQueryValueKey(sub, &name, KeyValuePartialInformation, buffer, sizeof(buffer), &got), STATUS_SUCCESS);
  auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
  EXPECT_EQ(info->Type, REG_DWORD);
  EXPECT_EQ(info->DataLength, 4u);
  // Little-endian storage puts 0x11 in the last byte.
  EXPECT_EQ(info->Data[3], 0x11);
  UCHAR zero = 0;
  // The key was opened with KEY_READ, which lacks the full access that setting a value needs.
  EXPECT_EQ(ZwSetValueKey(sub, &name, 0, REG_BINARY, &zero, 1), STATUS_ACCESS_DENIED);
  ZwClose(sub);
  ZwClose(root);
  EXPECT_EQ(KlRegOpenHandles(), 0u);
}

TEST_F(KernelModel, ManualClockHoldsSleepersUntilAdvanced) {
  KlClockSetMs(1000);
  KlClockSetManual(true);
  bool woke = false;
  std::thread sleeper([&] {
    // A negative interval is relative, in 100 ns units: -100 * 10000 is 100 ms, so the sleep ends
    // at 1100.
    LARGE_INTEGER interval{-100 * 10000};
    KeDelayExecutionThread(KernelMode, 0, &interval);
    woke = true;
  });
  // Waits until the sleeper is registered, so the clock is not advanced before the sleep starts.
  KlClockWaitForSleepers(1);
  KlClockAdvanceMs(99);
  EXPECT_FALSE(woke);
  KlClockAdvanceMs(1);
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(KlClockMs(), 1100u);
}

TEST_F(KernelModel, EventReferencesNeedTheRightAccess) {
  KEVENT e;
  KeInitializeEvent(&e, NotificationEvent, 0);
  HANDLE syncOnly = KlCreateEventHandle(&e, SYNCHRONIZE);
  PVOID object = nullptr;
  // A SYNCHRONIZE-only handle lacks EVENT_MODIFY_STATE. Only a successful reference raises the
  // count checked below.
  EXPECT_EQ(ObReferenceObjectByHandle(syncOnly, EVENT_MODIFY_STATE, ExEventObjectType, UserMode, &object, nullptr),
            STATUS_ACCESS_DENIED);
  HANDLE full = KlCreateEventHandle(&e, EVENT_ALL_ACCESS);
  ASSERT_EQ(ObReferenceObjectByHandle(full, EVENT_MODIFY_STATE, ExEventObjectType, UserMode, &object, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(KlEventReferences(&e), 1);
  ObfDereferenceObject(object);
  EXPECT_EQ(KlEventReferences(&e), 0);
  KlCloseEventHandle(syncOnly);
  KlCloseEventHandle(full);
  KlDeleteDispatcherObject(&e);
  EXPECT_TRUE(KlTakeViolations().empty());
}

}  // namespace
