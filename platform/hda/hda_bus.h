// A simulated HD Audio bus driver: the codec's physical device object, the
// version 2 interface it hands out, tag registration and the link to the codec.
#pragma once

#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "hda_codec.h"
#include "kernel_test.h"

class HdaSimBus {
 public:
  explicit HdaSimBus(HdaSimCodec& codec, UCHAR codecAddress = 0, UCHAR afgNode = 1);
  ~HdaSimBus() { JoinCompleters(); }
  DEVICE_OBJECT* Pdo() { return &pdo_; }
  KlRegKey* DriverKey() { return &driverKey_.root; }
  KlDeviceKey& DeviceKey() { return driverKey_; }
  HdaSimCodec& Codec() { return codec_; }

  // The codec reports a jack change: delivered at DISPATCH_LEVEL to the tag's callback.
  void SetPresence(ULONG node, bool present);
  // Asynchronous transfers wait until the caller completes them (at DISPATCH_LEVEL).
  size_t CompletePending();
  // Waits for the completions the bus runs on threads of its own.
  void JoinCompleters();

  int References() const { return references_; }
  int RegisteredTags() const;
  bool TagRegistered(UCHAR tag) const { return tags_[tag].routine != nullptr; }
  std::vector<UCHAR> unregistered;  // every unregistration, in order
  // Faults and choices a test makes.
  int tagAbove63OnRegistration = -1;  // registration number (from 0) that gets tag 64
  NTSTATUS queryStatus = STATUS_SUCCESS;
  bool queryPends = false;
  NTSTATUS transferStatus = STATUS_SUCCESS;
  // Whether a refused asynchronous transfer still gets its completion: inside
  // the refused call, later (CompletePending) or on a thread of the bus's own.
  enum class RefusedCompletion { kNever, kAtOnce, kLater, kOnAnotherThread };
  RefusedCompletion refusedCompletion = RefusedCompletion::kNever;
  int queries = 0;
  ULONG wallClock = 0x1234;

 private:
  struct Tag {
    PHDAUDIO_UNSOLICITED_RESPONSE_CALLBACK routine = nullptr;
    PVOID context = nullptr;
  };
  struct Pending {
    ULONG count;
    HDAUDIO_CODEC_TRANSFER* transfers;
    PHDAUDIO_TRANSFER_COMPLETE_CALLBACK callback;
    PVOID context;
  };
  static NTSTATUS Dispatch(DEVICE_OBJECT* device, IRP* irp);
  static void Complete(const Pending& p);
  void CompleteRefused(const Pending& p);
  static HdaSimBus* Of(PVOID context) { return static_cast<HdaSimBus*>(context); }
  static void Reference(PVOID context);
  static void Dereference(PVOID context);
  static NTSTATUS Transfer(PVOID context, ULONG count, HDAUDIO_CODEC_TRANSFER* transfers,
                           PHDAUDIO_TRANSFER_COMPLETE_CALLBACK callback, PVOID callbackContext);
  static NTSTATUS Register(PVOID context, PHDAUDIO_UNSOLICITED_RESPONSE_CALLBACK routine, PVOID callbackContext,
                           PUCHAR tag);
  static NTSTATUS Unregister(PVOID context, UCHAR tag);
  static void ResourceInformation(PVOID context, PUCHAR codecAddress, PUCHAR afgNode);
  static void WallClock(PVOID context, PULONG* wallclock);
  void CheckHeld(const char* what);

  HdaSimCodec& codec_;
  UCHAR codecAddress_, afgNode_;
  DEVICE_OBJECT pdo_{};
  KlDeviceKey driverKey_;
  int references_ = 0;
  int registrations_ = 0;
  Tag tags_[256];
  std::mutex pendingLock_;
  std::deque<Pending> pending_;
  std::vector<std::thread> completers_;
};
