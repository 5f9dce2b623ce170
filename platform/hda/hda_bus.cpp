/*
 * Simulates the bus-driver side of an HD Audio codec for kernel-mode tests. Dispatch answers
 * IRP_MN_QUERY_INTERFACE for GUID_HDAUDIO_BUS_INTERFACE_V2 by filling a table of static callbacks
 * whose Context is this bus, and each callback gets the bus back through Of. The verb, tag and
 * resource callbacks check that an interface reference is held. Transfers run on the codec at
 * once, and those with a callback wait in a queue until the test calls CompletePending. Jack
 * changes from SetPresence reach the callback registered for the tag in the codec's response, and
 * fields the test sets inject failures and choices.
 */
#include "hda_bus.h"

#include <cstring>

HdaSimBus::HdaSimBus(HdaSimCodec& codec, UCHAR codecAddress, UCHAR afgNode)
    : codec_(codec), codecAddress_(codecAddress), afgNode_(afgNode) {
  // The PDO's extension is the bus itself, which Dispatch recovers from it.
  pdo_.Dispatch = &HdaSimBus::Dispatch;
  pdo_.DeviceExtension = this;
  pdo_.DriverKey = &driverKey_;
}

NTSTATUS HdaSimBus::Dispatch(DEVICE_OBJECT* device, IRP* irp) {
  HdaSimBus* bus = Of(device->DeviceExtension);
  IO_STACK_LOCATION* s = IoGetCurrentIrpStackLocation(irp);
  // Any other IRP is completed with the status it already carries.
  NTSTATUS status = irp->IoStatus.Status;
  if (s->MajorFunction == IRP_MJ_PNP && s->MinorFunction == IRP_MN_QUERY_INTERFACE &&
      IsEqualGUID(*s->Parameters.QueryInterface.InterfaceType, GUID_HDAUDIO_BUS_INTERFACE_V2)) {
    ++bus->queries;
    status = bus->queryStatus;
    // A buffer smaller than the V2 structure is refused only when queryStatus succeeds, so an
    // injected failure takes precedence.
    if (NT_SUCCESS(status) && s->Parameters.QueryInterface.Size < sizeof(HDAUDIO_BUS_INTERFACE_V2))
      status = STATUS_BUFFER_TOO_SMALL;
    if (NT_SUCCESS(status)) {
      auto* out = reinterpret_cast<HDAUDIO_BUS_INTERFACE_V2*>(s->Parameters.QueryInterface.Interface);
      std::memset(out, 0, sizeof(*out));
      out->Size = sizeof(*out);
      out->Version = kHdaBusInterfaceV2Version;
      out->Context = bus;
      out->InterfaceReference = &HdaSimBus::Reference;
      out->InterfaceDereference = &HdaSimBus::Dereference;
      out->TransferCodecVerbs = &HdaSimBus::Transfer;
      out->RegisterEventCallback = &HdaSimBus::Register;
      out->UnregisterEventCallback = &HdaSimBus::Unregister;
      out->GetResourceInformation = &HdaSimBus::ResourceInformation;
      out->GetWallClockRegister = &HdaSimBus::WallClock;
      ++bus->references_;  // an interface is handed out referenced
    }
  }
  irp->IoStatus.Status = status;
  IofCompleteRequest(irp, IO_NO_INCREMENT);
  // With queryPends the IRP is still completed here, but the caller gets STATUS_PENDING while the
  // IRP's status holds the real result.
  return bus->queryPends ? STATUS_PENDING : status;
}

void HdaSimBus::CheckHeld(const char* what) {
  // references_ is Dispatch's reference plus Reference calls minus Dereference calls; any use at
  // zero or below is reported.
  if (references_ <= 0) KlViolation(std::string("bus interface used after it was given back: ") + what);
}

void HdaSimBus::Reference(PVOID context) { ++Of(context)->references_; }

void HdaSimBus::Dereference(PVOID context) {
  HdaSimBus* bus = Of(context);
  // The count is left negative after the violation is reported.
  if (--bus->references_ < 0) KlViolation("bus interface dereferenced more often than referenced");
}

NTSTATUS HdaSimBus::Transfer(PVOID context, ULONG count, HDAUDIO_CODEC_TRANSFER* transfers,
                             PHDAUDIO_TRANSFER_COMPLETE_CALLBACK callback, PVOID callbackContext) {
  HdaSimBus* bus = Of(context);
  bus->CheckHeld("TransferCodecVerbs");
  // A refused transfer writes no responses; if it has a callback, refusedCompletion decides
  // whether and how it completes.
  if (!NT_SUCCESS(bus->transferStatus)) {
    if (callback) bus->CompleteRefused({count, transfers, callback, callbackContext});
    return bus->transferStatus;
  }
  for (ULONG i = 0; i < count; ++i) {
    ULONG command = transfers[i].Output.Command;
    // The top four bits of a verb are the codec address. For example, 0x20F00000 has address 2 and
    // reads back 0 unless this codec is at address 2.
    if ((command >> 28) != bus->codecAddress_)
      transfers[i].Input.CompleteResponse = 0;  // another codec address: nobody answers
    else
      transfers[i].Input.CompleteResponse = bus->codec_.Execute(command);
  }
  // Without a callback the call is synchronous and the responses are already written. With one,
  // the responses are written as well, but the callback waits in pending_.
  if (!callback) return STATUS_SUCCESS;
  std::lock_guard<std::mutex> guard(bus->pendingLock_);
  bus->pending_.push_back({count, transfers, callback, callbackContext});
  return STATUS_PENDING;
}

void HdaSimBus::Complete(const Pending& p) {
  KIRQL old;
  // Completions run at DISPATCH_LEVEL, so the driver's callback sees the IRQL it must handle.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  p.callback(p.transfers, p.context);
  KeLowerIrql(old);
}

// kLater queues the refused transfer just like a successful one. kOnAnotherThread starts its
// thread under the lock, so JoinCompleters, which swaps the list under the same lock, cannot miss
// it.
void HdaSimBus::CompleteRefused(const Pending& p) {
  switch (refusedCompletion) {
    case RefusedCompletion::kNever: return;
    case RefusedCompletion::kAtOnce: return Complete(p);
    case RefusedCompletion::kLater: {
      std::lock_guard<std::mutex> guard(pendingLock_);
      pending_.push_back(p);
      return;
    }
    case RefusedCompletion::kOnAnotherThread: {
      std::lock_guard<std::mutex> guard(pendingLock_);
      completers_.emplace_back([p] { Complete(p); });
      return;
    }
  }
}

// Takes one entry at a time under the lock and completes it outside the lock, so a callback may
// start new transfers. Entries queued by callbacks are completed in the same call and counted in
// the result.
size_t HdaSimBus::CompletePending() {
  size_t n = 0;
  for (;;) {
    Pending p;
    {
      std::lock_guard<std::mutex> guard(pendingLock_);
      if (pending_.empty()) return n;
      p = pending_.front();
      pending_.pop_front();
    }
    Complete(p);
    ++n;
  }
}

void HdaSimBus::JoinCompleters() {
  std::vector<std::thread> running;
  {
    std::lock_guard<std::mutex> guard(pendingLock_);
    // Swapping under the lock lets the threads be joined without holding it; threads started after
    // the swap wait for a later call.
    running.swap(completers_);
  }
  for (std::thread& t : running) t.join();
}

NTSTATUS HdaSimBus::Register(PVOID context, PHDAUDIO_UNSOLICITED_RESPONSE_CALLBACK routine, PVOID callbackContext,
                             PUCHAR tag) {
  HdaSimBus* bus = Of(context);
  bus->CheckHeld("RegisterEventCallback");
  // Registrations are numbered from 0 whatever their outcome, and number tagAbove63OnRegistration
  // gets tag 64 without a search. Otherwise the lowest free tag in 1..63 is taken, so tag 0 is
  // never chosen, and with all 63 in use the call fails.
  int number = bus->registrations_++;
  UCHAR chosen = 0;
  if (number == bus->tagAbove63OnRegistration) {
    chosen = 64;
  } else {
    for (chosen = 1; chosen < 64 && bus->tags_[chosen].routine; ++chosen) {
    }
    if (chosen == 64) return STATUS_INSUFFICIENT_RESOURCES;
  }
  bus->tags_[chosen] = {routine, callbackContext};
  *tag = chosen;
  return STATUS_SUCCESS;
}

NTSTATUS HdaSimBus::Unregister(PVOID context, UCHAR tag) {
  HdaSimBus* bus = Of(context);
  bus->CheckHeld("UnregisterEventCallback");
  // Every attempt is logged, including ones that are then refused.
  bus->unregistered.push_back(tag);
  if (!bus->tags_[tag].routine) {
    KlViolation("tag unregistered that is not registered: " + std::to_string(tag));
    return STATUS_INVALID_PARAMETER;
  }
  bus->tags_[tag] = {};
  return STATUS_SUCCESS;
}

void HdaSimBus::ResourceInformation(PVOID context, PUCHAR codecAddress, PUCHAR afgNode) {
  HdaSimBus* bus = Of(context);
  bus->CheckHeld("GetResourceInformation");
  *codecAddress = bus->codecAddress_;
  *afgNode = bus->afgNode_;
}

// Hands out a pointer to the bus's own field, so a change a test makes to wallClock is seen
// through it. No reference check is made here.
void HdaSimBus::WallClock(PVOID context, PULONG* wallclock) { *wallclock = &Of(context)->wallClock; }

int HdaSimBus::RegisteredTags() const {
  int n = 0;
  // Counts all 256 slots, so a tag 64 registration is included.
  for (const Tag& t : tags_) n += t.routine != nullptr;
  return n;
}

void HdaSimBus::SetPresence(ULONG node, bool present) {
  ULONGLONG response;
  if (!codec_.SetPresence(node, present, &response)) return;
  // Bits 31..26 of the response hold the tag, masked to 0..63. With no callback for that tag, the
  // change is not delivered.
  Tag t = tags_[(response >> 26) & 0x3F];
  if (!t.routine) return;
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  t.routine(HDAUDIO_CODEC_RESPONSE{response}, t.context);
  KeLowerIrql(old);
}
