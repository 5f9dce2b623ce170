// Unsolicited responses: the filter's own tags (S/PDIF follow, combo jack) and
// the client's (paced and combined presence), all real work in work items.
#include <initializer_list>

#include "flt.h"

namespace {

// One context per queued work item, freed by FltFinishWorkItem. node is stored narrowed to a
// UCHAR. presence is read only by the hysteresis and combine items, and query only by the
// hysteresis item.
struct FltWorkContext {
  PIO_WORKITEM workItem;
  FLT* flt;
  UCHAR node;
  UCHAR presence;
  UCHAR query;
};

FLT* FltOfWork(PVOID context) { return static_cast<FltWorkContext*>(context)->flt; }

// Every work item ends here. The FLT pointer is read before wc is freed; the stop-lock reference
// taken in FltQueueWorkItem is released last.
void FltFinishWorkItem(FltWorkContext* wc) {
  FLT* flt = wc->flt;
  IoFreeWorkItem(wc->workItem);
  ExFreePoolWithTag(wc, kFltPoolTag);
  FltStopLockRelease(&flt->stopLock);
}

// A kernel-mode, non-alertable wait with no timeout; false only when the wait returns a failure
// status.
bool FltWaitMutex(KMUTEX* m) { return NT_SUCCESS(KeWaitForSingleObject(m, Executive, KernelMode, 0, nullptr)); }


// Called with no filter lock held: the client may send a transfer from it.
void FltCallClient(const FltClientCallback& cb, ULONGLONG response) {
  // Work items run at passive level, so raising here delivers synthesized responses at
  // DISPATCH_LEVEL, and the caller's IRQL is restored afterwards.
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  cb.callback(HDAUDIO_CODEC_RESPONSE{response}, cb.context);
  KeLowerIrql(old);
}

// Presence is bit 31 of the pin-sense response. On a failed verb, present is left unwritten and
// false returned.
bool FltReadPresence(FLT* flt, ULONG node, UCHAR* present) {
  ULONG response;
  if (!NT_SUCCESS(FltGetVerb(flt, node, kVerbGetPinSense, &response))) return false;
  *present = (response >> 31) & 1;
  return true;
}

}  // namespace

// The low dword holds the node's client tag in bits 26..31 and presence in bit 0, the positions
// the tag callbacks decode. The high dword holds sdi's low four bits with 0x80000010 set. Example:
// sdi 2, clientTag 5, presence 1 gives 0x80000012 in the high half and 0x14000001 in the low.
ULONGLONG FltSynthesizedResponse(FLT* flt, ULONG node, UCHAR presence) {
  ULONGLONG high = (flt->sdi & 0xF) | 0x80000010u;
  return high << 32 | static_cast<ULONGLONG>(flt->nodes[node].clientTag & 0x3F) << 26 | (presence ? 1 : 0);
}

// tagToNode maps the filter's own tags to nodes, and 0 means none. Presence is not taken from the
// response; FltJackWorkItem reads it again.
void FltOwnTagCallback(HDAUDIO_CODEC_RESPONSE response, PVOID context) {
  FLT* flt = static_cast<FLT*>(context);
  ULONG tag = (static_cast<ULONG>(response.CompleteResponse) >> 26) & 0x3F;
  ULONG node = flt->tagToNode[tag];
  if (node && flt->nodes[node].ownTag != kFltNoTag) FltQueueWorkItem(flt, node, 0, 0, FltJackWorkItem);
}

// The first node using this tag that is a slave or has hysteresis consumes the response. Its
// presence bit goes to a work item, and the client is told later through FltUpdatePresence.
// Otherwise the client's callback is copied under jackLock and called after release with the
// original response.
void FltClientTagCallback(HDAUDIO_CODEC_RESPONSE response, PVOID context) {
  FLT* flt = static_cast<FLT*>(context);
  ULONG low = static_cast<ULONG>(response.CompleteResponse);
  ULONG tag = (low >> 26) & 0x3F;
  UCHAR presence = low & 1;
  bool consumed = false;
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&flt->jackLock);
  for (ULONG n = 1; n < kFltNodeCount && !consumed; ++n) {
    FltNode& node = flt->nodes[n];
    if (node.clientTag != tag || !(node.slaveMaster || node.urHysteresis)) continue;
    FltQueueWorkItem(flt, n, presence, 0, FltHysteresisWorkItem);
    consumed = true;
  }
  FltClientCallback cb = consumed ? FltClientCallback{} : flt->clientCallbacks[tag];
  KeReleaseSpinLock(&flt->jackLock, old);
  if (cb.callback) cb.callback(response, cb.context);
}

// Each queued item holds one stop-lock reference. If the stop lock cannot be acquired, or an
// allocation fails, the event is dropped with nothing queued.
void FltQueueWorkItem(FLT* flt, ULONG node, UCHAR presence, UCHAR query, PIO_WORKITEM_ROUTINE routine) {
  if (!NT_SUCCESS(FltStopLockAcquire(&flt->stopLock))) return;
  auto* wc = static_cast<FltWorkContext*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(FltWorkContext), kFltPoolTag));
  PIO_WORKITEM item = wc ? IoAllocateWorkItem(flt->wdmDevice) : nullptr;
  if (!item) {
    if (wc) ExFreePoolWithTag(wc, kFltPoolTag);
    FltStopLockRelease(&flt->stopLock);
    return;
  }
  *wc = {item, flt, static_cast<UCHAR>(node), presence, query};
  IoQueueWorkItem(item, routine, DelayedWorkQueue, wc);
}

void FltJackWorkItem(DEVICE_OBJECT*, PVOID context) {
  auto* wc = static_cast<FltWorkContext*>(context);
  FLT* flt = FltOfWork(context);
  // An S/PDIF association takes precedence over a combo-jack role on the same node.
  if (flt->nodes[wc->node].assocSpdif)
    FltUpdateSpdifAssociation(flt, wc->node);
  else if (flt->nodes[wc->node].slavePin)
    FltHandleComboJack(flt, wc->node);
  FltFinishWorkItem(wc);
}

void FltHysteresisWorkItem(DEVICE_OBJECT*, PVOID context) {
  auto* wc = static_cast<FltWorkContext*>(context);
  FltUpdatePresence(wc->flt, wc->node, wc->presence, wc->query);
  FltFinishWorkItem(wc);
}

void FltCombineWorkItem(DEVICE_OBJECT*, PVOID context) {
  auto* wc = static_cast<FltWorkContext*>(context);
  // Both this and the cancel item run under reportMutex, the mutex FltUpdatePresence holds while
  // it edits presence and the report queue.
  if (FltWaitMutex(&wc->flt->reportMutex)) {
    FltCombineSlavePresence(wc->flt, wc->node, wc->presence);
    KeReleaseMutex(&wc->flt->reportMutex, 0);
  }
  FltFinishWorkItem(wc);
}

void FltCancelReportWorkItem(DEVICE_OBJECT*, PVOID context) {
  auto* wc = static_cast<FltWorkContext*>(context);
  if (FltWaitMutex(&wc->flt->reportMutex)) {
    FltUnqueueReport(wc->flt, wc->node);
    KeReleaseMutex(&wc->flt->reportMutex, 0);
  }
  FltFinishWorkItem(wc);
}

// On a presence change, the converter's digital byte is rewritten: bit 0 is cleared while the pin
// is absent, and bit 4 is flipped with invertCopyBit, as SetDigitalConverter does. The loop
// rewrites until the client's stored byte is unchanged across a write, so a racing client write is
// not lost. Example: client byte 0x11, invertCopyBit set, pin absent sends (0x11^0x10)&~1 = 0x00.
void FltUpdateSpdifAssociation(FLT* flt, ULONG pin) {
  FltNode& p = flt->nodes[pin];
  FltNode& c = flt->nodes[p.assocSpdif];
  if (!FltWaitMutex(&p.spdifMutex)) return;
  UCHAR present;
  if (FltReadPresence(flt, pin, &present) && present != c.assocPresence) {
    __atomic_store_n(&c.assocPresence, present, __ATOMIC_RELAXED);
    UCHAR invert = c.invertCopyBit ? 0x10 : 0;
    UCHAR e = __atomic_load_n(&c.clientDigConv, __ATOMIC_RELAXED) ^ invert;
    for (;;) {
      if (!NT_SUCCESS(FltSetVerb(flt, p.assocSpdif, kVerbSetDigConv1, present ? e : (e & ~1u)))) break;
      UCHAR f = __atomic_load_n(&c.clientDigConv, __ATOMIC_RELAXED) ^ invert;
      if (f == e) break;
      e = f;  // the client changed its value meanwhile
    }
  }
  KeReleaseMutex(&p.spdifMutex, 0);
}

// Presence is persisted on every successful read. Insertion signals events when the jack was out,
// and again while deviceType is still 0. Removal clears events and the stored type, then gives the
// pin that carried the type an absent report: the master for type 1, the slave pin for type 2.
void FltHandleComboJack(FLT* flt, ULONG m) {
  FltNode& master = flt->nodes[m];
  if (!FltWaitMutex(&master.comboMutex)) return;
  UCHAR present;
  if (FltReadPresence(flt, m, &present)) {
    FltWriteNodeValue(flt->pdo, m, KL_WIDE("HpLiJackInserted"), present);
    if (present) {
      if (!master.jackInserted) {
        master.jackInserted = 1;
        FltSignalJackEvents(flt, m);
      } else if (master.deviceType == 0) {
        FltSignalJackEvents(flt, m);
      }
    } else if (master.jackInserted) {
      master.jackInserted = 0;
      FltResetJackEvents(flt, m);
      FltWriteNodeValue(flt->pdo, m, KL_WIDE("DeviceType"), 0);
      KIRQL old = KeAcquireSpinLockRaiseToDpc(&flt->jackLock);
      ULONG chosen = master.deviceType == 1 ? m : master.deviceType == 2 ? master.slavePin : 0;
      master.deviceType = 0;
      KeReleaseSpinLock(&flt->jackLock, old);
      if (chosen) {
        flt->nodes[chosen].reportPending = 1;
        FltDeliverPendingReport(flt, chosen);
      }
    }
  }
  KeReleaseMutex(&master.comboMutex, 0);
}

// A node that is not a slave just takes presence. For a slave, s is its own presence and p its
// master's, chosen by urSlaveMode. Mode 1 inverts for the master, mode 2 forces the master
// present, and modes 3 and 4 make it present only while converter A is idle. Other modes leave
// both as presence. Example: mode 3, presence 1, A idle, B streaming gives slave 0, master 1.
void FltCombineSlavePresence(FLT* flt, ULONG node, UCHAR presence) {
  FltNode& n = flt->nodes[node];
  if (!n.slaveMaster) {
    n.presence = presence;
    return;
  }
  FltNode& m = flt->nodes[n.slaveMaster];
  bool aStreams = flt->nodes[m.urNodeA].vcStream != 0, bStreams = flt->nodes[m.urNodeB].vcStream != 0;
  UCHAR s = presence, p = presence;
  switch (n.urSlaveMode) {
    case 1: p = !presence; break;
    case 2: p = 1; break;
    case 3:
      s = (!aStreams && bStreams) ? 0 : presence;
      p = !aStreams;
      break;
    case 4: p = !aStreams; break;
  }
  n.presence = s;
  m.presence = p;
}

// The queue is a singly linked list through nextPending, with 0 ending it, so node 0 can never be
// queued. A node not in the list leaves the list unchanged.
void FltUnqueueReport(FLT* flt, ULONG node) {
  UCHAR* link = &flt->reportQueueHead;
  while (*link && *link != node) link = &flt->nodes[*link].nextPending;
  if (!*link) return;
  *link = flt->nodes[node].nextPending;
  flt->nodes[node].nextPending = 0;
}

void FltQueueReport(FLT* flt, ULONG node) {
  // Unlinking first keeps each node in the queue at most once and moves it to the tail.
  FltUnqueueReport(flt, node);
  UCHAR* link = &flt->reportQueueHead;
  while (*link) link = &flt->nodes[*link].nextPending;
  *link = static_cast<UCHAR>(node);
}

// Under reportMutex, a node and its master are each reported at once when they have no hysteresis,
// and queued otherwise. Queued reports leave one at a time, at least urSettlingTime ms after
// lastReportTime. While waiting, the mutex is dropped so other work items can queue, and the head
// is checked again.
void FltUpdatePresence(FLT* flt, ULONG node, UCHAR presence, UCHAR query) {
  ULONG settle = flt->config.urSettlingTime;
  ULONG m = flt->nodes[node].slaveMaster;
  if (!FltWaitMutex(&flt->reportMutex)) return;
  if (query && !FltReadPresence(flt, node, &presence)) {
    KeReleaseMutex(&flt->reportMutex, 0);
    return;
  }
  FltCombineSlavePresence(flt, node, presence);
  for (ULONG x : {node, m}) {
    if (!x) continue;
    if (flt->nodes[x].urHysteresis == 0)
      FltSendReport(flt, x);
    else
      FltQueueReport(flt, x);
  }
  while (flt->reportQueueHead) {
    ULONGLONG now = KeQueryInterruptTime();
    ULONGLONG diff = flt->lastReportTime < now ? now - flt->lastReportTime : 0;
    // Interrupt time counts 100 ns units, and adding 5000 rounds to the nearest ms. Example: 26000
    // units gives 3 ms.
    ULONGLONG elapsed = (diff + 5000) / 10000;
    if (elapsed < settle) {
      KeReleaseMutex(&flt->reportMutex, 0);
      LARGE_INTEGER interval;
      // Negative means relative. Example: settle 10, elapsed 3 waits (10-3+1)*10000 units, one ms
      // more than the remaining gap.
      interval.QuadPart = -static_cast<LONGLONG>((settle - elapsed + 1) * 10000);
      KeDelayExecutionThread(KernelMode, 0, &interval);
      if (!FltWaitMutex(&flt->reportMutex)) return;
      continue;
    }
    ULONG head = flt->reportQueueHead;
    flt->reportQueueHead = flt->nodes[head].nextPending;
    flt->nodes[head].nextPending = 0;
    FltSendReport(flt, head);
    flt->lastReportTime = now;
  }
  KeReleaseMutex(&flt->reportMutex, 0);
}

// Reports only while the client has enabled unsolicited responses with a tag. The response is
// built under jackLock and the call made after release.
void FltSendReport(FLT* flt, ULONG node) {
  FltNode& n = flt->nodes[node];
  FltClientCallback cb{};
  ULONGLONG response = 0;
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&flt->jackLock);
  if (n.clientUrEnable && n.clientTag != kFltNoTag) {
    cb = flt->clientCallbacks[n.clientTag];
    response = FltSynthesizedResponse(flt, node, n.presence != 0);
  }
  KeReleaseSpinLock(&flt->jackLock, old);
  if (cb.callback) FltCallClient(cb, response);
}

// reportPending is consumed only when a client callback exists, so a report flagged before the
// client registers stays pending.
void FltDeliverPendingReport(FLT* flt, ULONG node) {
  if (!NT_SUCCESS(FltStopLockAcquire(&flt->stopLock))) return;
  FltNode& n = flt->nodes[node];
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&flt->jackLock);
  FltClientCallback cb = n.clientTag != kFltNoTag ? flt->clientCallbacks[n.clientTag] : FltClientCallback{};
  KeReleaseSpinLock(&flt->jackLock, old);
  if (n.reportPending && cb.callback) {
    n.reportPending = 0;
    FltCallClient(cb, FltSynthesizedResponse(flt, node, 0));
  }
  FltStopLockRelease(&flt->stopLock);
}
