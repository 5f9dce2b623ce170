// The wrapped TransferCodecVerbs: count, allocate, fill, send, translate.
#include <cstring>

#include "flt_transfer.h"

// Makes one pool block with count transfers followed by count marks, so FltFreeSentList frees
// both. marks is written only when the allocation succeeds.
HDAUDIO_CODEC_TRANSFER* FltAllocSentList(ULONG count, FltSentMark** marks) {
  SIZE_T bytes = count * (sizeof(HDAUDIO_CODEC_TRANSFER) + sizeof(FltSentMark));
  auto* list = static_cast<HDAUDIO_CODEC_TRANSFER*>(ExAllocatePoolWithTag(NonPagedPool, bytes, kFltPoolTag));
  if (list) *marks = reinterpret_cast<FltSentMark*>(list + count);
  return list;
}

void FltFreeSentList(HDAUDIO_CODEC_TRANSFER* list) { ExFreePoolWithTag(list, kFltPoolTag); }

// Copies stream and owner into their counted fields on every node. Callers hold rewriteLock after
// a request pass.
void FltSyncCountedState(FLT* flt) {
  for (FltNode& n : flt->nodes) {
    n.vcStreamCounted = n.vcStream;
    n.vcOwnerCounted = n.vcOwner;
  }
}

static void FltReleaseTransfer(FltTransferContext* tc) {
  // holders starts at 2, one for the submitter and one for the completion. Whichever drops the
  // last hold frees the sent list and the context.
  if (__atomic_sub_fetch(&tc->holders, 1, __ATOMIC_ACQ_REL) != 0) return;
  FltFreeSentList(tc->sentList);
  ExFreePoolWithTag(tc, kFltPoolTag);
}

// Refused, and not yet completed: the completion's share waits on the interface.
static void FltKeepRefused(FltTransferContext* tc) {
  FltBusContext* bc = tc->bc;
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&bc->refusedLock);
  // A completion that already ran has released its own hold, so only a still-pending completion's
  // share is parked on bc->refused.
  if (!tc->completed) {
    tc->nextRefused = bc->refused;
    bc->refused = tc;
  }
  KeReleaseSpinLock(&bc->refusedLock, old);
}

// The completion has run: a refused transfer it finishes leaves the interface's list.
static void FltMarkCompleted(FltTransferContext* tc) {
  FltBusContext* bc = tc->bc;
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&bc->refusedLock);
  // Marking and unlinking under the same lock as FltKeepRefused leaves a transfer either parked or
  // completed, never both. Its completion share is therefore released only once.
  tc->completed = 1;
  for (FltTransferContext** link = &bc->refused; *link; link = &(*link)->nextRefused) {
    if (*link == tc) {
      *link = tc->nextRefused;
      break;
    }
  }
  KeReleaseSpinLock(&bc->refusedLock, old);
}

// The interface is given back: the bus completes none of these any more.
void FltFreeRefusedTransfers(FltBusContext* bc) {
  // The list is detached under the lock, and each entry is released after the lock is dropped.
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&bc->refusedLock);
  FltTransferContext* tc = bc->refused;
  bc->refused = nullptr;
  KeReleaseSpinLock(&bc->refusedLock, old);
  while (tc) {
    FltTransferContext* next = tc->nextRefused;
    FltReleaseTransfer(tc);
    tc = next;
  }
}

void FltWriteBackShadow(FLT* flt, const FltPinShadow* copy) {
  // The working shadow is copied back only when config.extAmpMask is nonzero.
  if (!flt->config.extAmpMask) return;
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&flt->rewriteLock);
  std::memcpy(&flt->shadow, copy, sizeof(*copy));
  KeReleaseSpinLock(&flt->rewriteLock, old);
}

NTSTATUS FltTransferCodecVerbs(PVOID busContext, ULONG count, HDAUDIO_CODEC_TRANSFER* transfers,
                               PHDAUDIO_TRANSFER_COMPLETE_CALLBACK callback, PVOID callbackContext) {
  auto* bc = static_cast<FltBusContext*>(busContext);
  FLT* flt = bc->flt;
  FltPinShadow copy;
  ULONG sentCount = 0;
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&flt->rewriteLock);
  // This first pass only counts, with no list to fill. A count no larger than the client's and a
  // clear flag let the client list go to the bus as is, with the lock released before the call.
  bool flag = FltTranslateRequest(bc, count, transfers, &sentCount, nullptr, 0, nullptr, &copy);
  if (sentCount <= count && !flag) {
    KeReleaseSpinLock(&flt->rewriteLock, old);
    NTSTATUS status = flt->bus.TransferCodecVerbs(flt->bus.Context, count, transfers, callback, callbackContext);
    if (NT_SUCCESS(status)) FltWriteBackShadow(flt, &copy);
    return status;
  }
  FltSentMark* marks = nullptr;
  HDAUDIO_CODEC_TRANSFER* sent = FltAllocSentList(sentCount, &marks);
  FltTransferContext* tc = nullptr;
  // A context is needed only when the client gave a callback. If it cannot be allocated, the sent
  // list is freed too and the out-of-memory path is taken.
  if (sent && callback) {
    tc = static_cast<FltTransferContext*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(*tc), kFltPoolTag));
    if (!tc) {
      FltFreeSentList(sent);
      sent = nullptr;
    }
  }
  if (!sent) {
    FltSyncCountedState(flt);
    KeReleaseSpinLock(&flt->rewriteLock, old);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // The callback path translates into tc->copy, so the shadow outlives this call until the
  // completion writes it back.
  FltPinShadow* working = tc ? &tc->copy : &copy;
  ULONG filled = 0;
  // The fill runs under the same lock hold as the count, so state cannot change between the two
  // passes.
  FltTranslateRequest(bc, count, transfers, &filled, sent, sentCount, marks, working);
  FltSyncCountedState(flt);
  KeReleaseSpinLock(&flt->rewriteLock, old);
  if (filled != sentCount) {  // cannot happen while both passes hold the lock; never send a cut list
    if (tc) ExFreePoolWithTag(tc, kFltPoolTag);
    FltFreeSentList(sent);
    return STATUS_INTERNAL_ERROR;
  }
  // The context starts with holders 2 and completed 0. The submitter's hold is dropped below
  // whether or not the bus accepts.
  if (tc) {
    *tc = {transfers, count, sent, sentCount, callback, callbackContext, bc, tc->copy, marks, 2, 0, nullptr};
    NTSTATUS status = flt->bus.TransferCodecVerbs(flt->bus.Context, sentCount, sent, FltTransferComplete, tc);
    if (!NT_SUCCESS(status)) FltKeepRefused(tc);
    FltReleaseTransfer(tc);
    return status;
  }
  // Without a callback the bus call completes before returning. Responses are therefore translated
  // and the shadow written back before the list is freed.
  NTSTATUS status = flt->bus.TransferCodecVerbs(flt->bus.Context, sentCount, sent, nullptr, nullptr);
  if (NT_SUCCESS(status)) {
    FltTranslateResponse(bc, transfers, count, sent, marks, sentCount);
    FltWriteBackShadow(flt, &copy);
  }
  FltFreeSentList(sent);
  return status;
}

// Translates and writes the shadow back before calling the client, so the client sees translated
// responses. The context is marked completed before its final release, so the refused list never
// keeps a freed context.
void FltTransferComplete(HDAUDIO_CODEC_TRANSFER*, PVOID context) {
  auto* tc = static_cast<FltTransferContext*>(context);
  FltTranslateResponse(tc->bc, tc->clientList, tc->clientCount, tc->sentList, tc->marks, tc->sentCount);
  FltWriteBackShadow(tc->bc->flt, &tc->copy);
  tc->callback(tc->clientList, tc->callbackContext);
  FltMarkCompleted(tc);
  FltReleaseTransfer(tc);
}
