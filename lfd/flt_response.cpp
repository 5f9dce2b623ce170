// Responses back to the client: overrides, the client's own view of the bits
// the filter keeps from the hardware, and state taken from added read-backs.
#include "flt_transfer.h"

namespace {

// Wraps a pointer to the 64-bit complete response. Get yields its low 32 bits. Set replaces only
// those bits and keeps the upper 32 bits as the bus wrote them.
struct Response {
  ULONGLONG* full;
  ULONG Get() const { return static_cast<ULONG>(*full); }
  void Set(ULONG low) { *full = (*full & 0xFFFFFFFF00000000ull) | low; }
};

// Waits on reportMutex are made only at or below APC_LEVEL. Above that level, callers hand the
// work to a work item instead.
bool CanWait() { return KeGetCurrentIrql() <= APC_LEVEL; }

// The client views that a read-back the filter adds also supplies.
constexpr ULONG kViewDigConv = 1, kViewPower = 2, kViewStream = 4, kViewFormat = 8, kViewAmpLeft = 16, kViewAmpRight = 32;

// The views a client command sets on its own node.
ULONG ViewsSetBy(const FLT* flt, ULONG command) {
  // Returns a mask of kView bits, and a node outside the table sets none. The format, amp, power
  // and stream views need a virtual node (nonzero vcPhysical). The digital converter view needs
  // assocPin or invertCopyBit instead.
  ULONG node = HdaNodeOf(command);
  if (node >= kFltNodeCount) return 0;
  const FltNode& n = flt->nodes[node];
  bool virt = n.vcPhysical != 0;
  if (HdaIsVerb4(command)) {
    ULONG verb = HdaVerb4Of(command), payload = command & 0xFFFF;
    if (verb == kVerb4SetFormat && virt) return kViewFormat;
    if (verb != kVerb4SetAmp || !virt || n.inAmpIndexFilter || !FltAmpInPairDirection(n, payload, false)) return 0;
    // Amp bit 0x2000 gives the left view and 0x1000 the right. A payload with both, such as
    // 0x3000, yields kViewAmpLeft | kViewAmpRight = 48.
    return (payload & 0x2000 ? kViewAmpLeft : 0) | (payload & 0x1000 ? kViewAmpRight : 0);
  }
  ULONG verb = HdaVerb12Of(command);
  if (verb == kVerbSetDigConv1 && (n.assocPin || n.invertCopyBit)) return kViewDigConv;
  // A power-state write also claims the stream view when its low nibble is 3. So state 3 gives
  // kViewPower | kViewStream = 6.
  if (verb == kVerbSetPowerState && virt) return kViewPower | ((command & 0xF) == 3 ? kViewStream : 0);
  if (verb == kVerbSetConvStream && virt) return kViewStream;
  return 0;
}

// One translated transfer. A read-back gives a view only where no client entry
// after it in the list sets that view: the client's own value stands.
struct Lists {
  const HDAUDIO_CODEC_TRANSFER* client;
  ULONG clientCount;
  const FltSentMark* marks;
  ULONG sentCount;
  ULONG index;  // the sent entry being translated
  // Only entries after index count: a client write placed later in the sent list supersedes the
  // value this read-back saw. Marks without a client entry, or with an out-of-range clientIndex,
  // are skipped.
  bool SetLater(FLT* flt, ULONG node, ULONG view) const {
    for (ULONG k = index + 1; k < sentCount; ++k) {
      if (!marks[k].carriesClient || marks[k].clientIndex >= clientCount) continue;
      ULONG command = client[marks[k].clientIndex].Output.Command;
      if (HdaNodeOf(command) == node && (ViewsSetBy(flt, command) & view)) return true;
    }
    return false;
  }
};

// Edits in place the hardware's answer to a client command sent unchanged, so the client sees
// overrides and its own view. Four-bit verbs are left as the hardware answered.
void Unchanged(FLT* flt, ULONG command, Response r, bool* resetSeen) {
  ULONG node = HdaNodeOf(command);
  if (node >= kFltNodeCount) return;
  FltNode& n = flt->nodes[node];
  ULONG v = r.Get();
  if (HdaIsVerb4(command)) return;
  ULONG verb = HdaVerb12Of(command), payload = command & 0xFF;
  // A function-group reset records the SDI from the full response. It also tells the caller to
  // queue jack work once the whole list is done.
  if (verb == kVerbFunctionReset && node == flt->afgNode) {
    flt->sdi = HdaResponseSdi(*r.full);
    *resetSeen = true;
  } else if (verb == kVerbGetUnsol && n.slavePin) {
    // The hardware's tag bits are replaced by the client's own tag, or by 0 when the client has
    // none.
    r.Set((v & ~0x3Fu) | (n.clientTag == kFltNoTag ? 0 : n.clientTag & 0x3F));
  } else if (verb == kVerbGetConfigDefault) {
    bool anyByte = n.pinConfigByte[0] || n.pinConfigByte[1] || n.pinConfigByte[2] || n.pinConfigByte[3];
    // Precedence runs from a full pinConfig override, to any nonzero byte overrides, to the S/PDIF
    // association. Bit 0x100 is set on the hardware value only when neither override exists.
    if (n.pinConfig) {
      r.Set(n.pinConfig);
    } else if (anyByte) {
      for (ULONG k = 0; k < 4; ++k)
        if (n.pinConfigByte[k]) v = (v & ~(0xFFu << (8 * k))) | n.pinConfigByte[k];
      r.Set(v);
    } else if (n.assocSpdif) {
      r.Set(v | 0x100);
    }
  } else if (verb == kVerbGetParameter) {
    // Each parameter maps to a stored field. Zero means no override, so the hardware value stays
    // and an override of zero cannot be reported.
    ULONG o = 0;
    switch (payload) {
      case 0x0E: o = n.connListLength; break;
      case 0x0A: o = n.suppBitsRates; break;
      case 0x0D: o = n.inAmpCaps; break;
      case 0x12: o = n.outAmpCaps; break;
      case 0x09: o = n.widgetCaps; break;
      case 0x0B: o = n.suppStreamFormats; break;
      case 0x04: o = n.subNodeCount; break;
      case 0x0F: o = n.suppPowerStates; break;
      // For pin capabilities the override is optional, and assocSpdif then clears the low three
      // bits of whichever value results. That is why this case sets the response itself and
      // returns.
      case 0x0C:
        if (n.pinCaps) v = n.pinCaps;
        if (n.assocSpdif) v &= ~7u;
        r.Set(v);
        return;
    }
    if (o) r.Set(o);
  } else if (verb == kVerbGetConnListEntry && payload <= 3 && n.connListEntry) {
    r.Set(n.connListEntry);
  } else if (verb == kVerbGetDigConv && (n.assocPin || n.invertCopyBit)) {
    // Bit 0 comes from the client's own setting. This relaxed atomic load pairs with the atomic
    // store in Added.
    if (n.assocPin) v = (v & ~1u) | (__atomic_load_n(&n.clientDigConv, __ATOMIC_RELAXED) & 1);
    if (n.invertCopyBit) v ^= 0x10;
    r.Set(v);
  } else if (verb == kVerbGetPinCtrl && (n.ignoreHpEnable || n.drivenBy)) {
    // The client's own enables replace bit 7, and bit 6 for pins that drivenBy marks, so the
    // client reads back what it set.
    v = (v & ~0x80u) | static_cast<ULONG>(n.clientHpEnable) << 7;
    if (n.drivenBy) v = (v & ~0x40u) | static_cast<ULONG>(n.clientOutEnable) << 6;
    r.Set(v);
  } else if (verb == kVerbGetPowerState && n.psActPatch) {
    // The actual state is the larger of the node's own setting and the function group's, except
    // for the group itself. For example, set 0 under a group at 3 gives act 3 and a low byte of
    // 0x30.
    ULONG set = n.powerState & 0xF;
    ULONG group = flt->afgNode < kFltNodeCount ? flt->nodes[flt->afgNode].powerState & 0xF : set;
    ULONG act = node == flt->afgNode ? set : (set > group ? set : group);
    r.Set((v & ~0xFFu) | act << 4 | set);
  } else if (verb == kVerbGetPinSense && n.slavePin) {
    // Under jackLock, presence bit 31 is kept only for device type 1 with awaitingType 0.
    KIRQL old = KeAcquireSpinLockRaiseToDpc(&flt->jackLock);
    if (!(n.deviceType == 1 && n.awaitingType == 0)) v &= ~0x80000000u;
    KeReleaseSpinLock(&flt->jackLock, old);
    r.Set(v);
  } else if (verb == kVerbSetUnsol && n.comboMaster) {
    // Bit 0x80 enables reports: the low six bits become the client's tag and any held report is
    // delivered. A disable clears the tag to kFltNoTag.
    if (payload & 0x80) {
      n.clientTag = payload & 0x3F;
      FltDeliverPendingReport(flt, node);
    } else {
      n.clientTag = kFltNoTag;
    }
  }
}

// Answers a pin-sense read with the filter's presence state in bit 31, not the hardware bit.
void PacedPinSense(FLT* flt, ULONG node, FltNode& n, Response r) {
  UCHAR presence = n.presence;
  // At passive or APC level the mutex orders this against report handling. With hysteresis state
  // 2, the queued report is dropped and presence is reread under the mutex. Above that level, the
  // earlier snapshot is used and the cancellation goes to a work item.
  if (CanWait()) {
    if (NT_SUCCESS(KeWaitForSingleObject(&flt->reportMutex, Executive, KernelMode, 0, nullptr))) {
      if (n.urHysteresis == 2) FltUnqueueReport(flt, node);
      presence = n.presence;
      KeReleaseMutex(&flt->reportMutex, 0);
    }
  } else if (n.urHysteresis == 2) {
    // No waiting here: the queue is left to a work item.
    FltQueueWorkItem(flt, node, 0, 0, FltCancelReportWorkItem);
  }
  // Only bit 31 changes; the other bits keep the hardware's answer.
  r.Set((r.Get() & 0x7FFFFFFF) | (presence ? 0x80000000u : 0));
}

// Carrier is the command actually sent. A set verb whose carrier is a different verb therefore
// reports 0, not the answer to that other command.
void Rewritten(FLT* flt, ULONG command, ULONG carrier, Response r) {
  ULONG node = HdaNodeOf(command);
  FltNode& n = flt->nodes[node];
  bool virt = n.vcPhysical != 0;
  ULONG payload = command & 0xFFFF;
  bool carrier4 = HdaIsVerb4(carrier);
  if (HdaIsVerb4(command)) {
    ULONG verb = HdaVerb4Of(command);
    if (verb == kVerb4SetAmp && n.inAmpIndexFilter) {
      r.Set(0);
    } else if (verb == kVerb4GetFormat && virt) {
      r.Set(n.vcFormat);
    } else if (verb == kVerb4SetFormat && virt) {
      if (!(carrier4 && HdaVerb4Of(carrier) == kVerb4SetFormat)) r.Set(0);
    } else if (verb == kVerb4GetAmp && FltAmpInPairDirection(n, payload, true)) {
      bool left = (payload & 0x2000) != 0;
      if (virt) {
        UCHAR mute = left ? n.muteLeft : n.muteRight, gain = left ? n.vcAmpLeft : n.vcAmpRight;
        // The low byte is mute in bit 7 and gain in bits 0-6, taken from that side's stored view.
        // For example, muteLeft 1 with vcAmpLeft 0x20 gives 0xA0.
        r.Set((r.Get() & ~0xFFu) | static_cast<ULONG>(mute) << 7 | (gain & 0x7F));
      } else if ((r.Get() & 0x7F) == 0 && (left ? n.muteSetLeft : n.muteSetRight)) {
        r.Set((r.Get() & ~0x80u) | static_cast<ULONG>(left ? n.muteLeft : n.muteRight) << 7);
      }
    } else if (verb == kVerb4SetAmp && virt) {
      if (!(carrier4 && HdaVerb4Of(carrier) == kVerb4SetAmp)) r.Set(0);
    }
    return;
  }
  ULONG verb = HdaVerb12Of(command);
  // SetUnsol branches are tried in order: node 0x0F under spdifinPatch, then slave pins, then
  // urSlave pins.
  if (verb == kVerbSetUnsol && node == 0x0F && flt->spdifinPatch) {
    r.Set(0);
  } else if (verb == kVerbSetPowerState || verb == kVerbSetDigConv1 ||
             (verb == kVerbGetParameter && virt && n.vcPhysical != node)) {
    // the response stays
  } else if (verb == kVerbSetPinCtrl) {
    r.Set(0);
  } else if (verb == kVerbGetPinSense && n.comboMaster) {
    // A combo pin's sense is judged by its master node's jack state: bit 31 stays only for device
    // type 2 with awaitingType 0. This branch must precede the general pin-sense branch below.
    FltNode& m = flt->nodes[n.comboMaster];
    ULONG v = r.Get();
    KIRQL old = KeAcquireSpinLockRaiseToDpc(&flt->jackLock);
    if (!(m.deviceType == 2 && m.awaitingType == 0)) v &= ~0x80000000u;
    KeReleaseSpinLock(&flt->jackLock, old);
    r.Set(v);
  } else if (verb == kVerbSetUnsol && n.slavePin) {
    n.clientTag = payload & 0x3F;
    FltDeliverPendingReport(flt, node);
  } else if (verb == kVerbGetUnsol && n.urSlave) {
    KIRQL old = KeAcquireSpinLockRaiseToDpc(&flt->jackLock);
    // This response is built entirely from client state: bit 7 from clientUrEnable and bits 0-5
    // from the client's tag.
    ULONG v = static_cast<ULONG>(n.clientUrEnable) << 7 | (n.clientTag & 0x3F);
    KeReleaseSpinLock(&flt->jackLock, old);
    r.Set(v);
  } else if (verb == kVerbSetUnsol && n.urSlave) {
    r.Set(0);
  } else if (verb == kVerbGetPinSense) {
    PacedPinSense(flt, node, n, r);
  } else if (verb == kVerbGetConvStream && virt) {
    // Stream goes in bits 4-7 and channel in bits 0-3, so stream 5 on channel 2 gives 0x52.
    r.Set(static_cast<ULONG>(n.vcStream & 0xF) << 4 | (n.vcChannel & 0xF));
  } else if (verb == kVerbSetConvStream && virt) {
    if (carrier4 || HdaVerb12Of(carrier) != kVerbSetConvStream) r.Set(0);
    // A stream change on a node with a stream slave queues hysteresis work for that slave,
    // whatever response is reported.
    if (n.streamSlave) FltQueueWorkItem(flt, n.streamSlave, 0, 1, FltHysteresisWorkItem);
  } else if (verb == kVerbGetPowerState && virt && n.vcPowerState == 3) {
    // A virtual node stored at state 3 reports 3 as both the set and the actual state, giving a
    // low byte of 0x33.
    r.Set((r.Get() & ~0xFFu) | 0x33);
  }
}

// Stores the value from a filter-added read-back on both the node and its vcPartner. Either one is
// skipped when a later client write sets the same view.
void Added(FLT* flt, ULONG command, Response r, const Lists& lists) {
  ULONG node = HdaNodeOf(command);
  if (node >= kFltNodeCount) return;
  FltNode& n = flt->nodes[node];
  bool virt = n.vcPhysical != 0;
  ULONG v = r.Get();
  ULONG pair[] = {node, n.vcPartner};
  if (HdaIsVerb4(command)) {
    if (!virt) return;
    bool format = HdaVerb4Of(command) == kVerb4GetFormat, left = (command & 0x2000) != 0;
    if (!format && !(HdaVerb4Of(command) == kVerb4GetAmp && FltAmpInPairDirection(n, command & 0xFFFF, true))) return;
    // rewriteLock guards the vc fields that request translation reads under the same lock.
    KIRQL old = KeAcquireSpinLockRaiseToDpc(&flt->rewriteLock);
    for (ULONG id : pair) {
      FltNode& x = flt->nodes[id];
      if (lists.SetLater(flt, id, format ? kViewFormat : left ? kViewAmpLeft : kViewAmpRight)) continue;
      if (format) {
        // Format keeps the low 16 bits. Amp reads split into gain bits 0-6 and mute bit 7, and
        // muteSet marks that side as known.
        x.vcFormat = static_cast<USHORT>(v);
      } else if (left) {
        x.vcAmpLeft = v & 0x7F;
        x.muteLeft = (v >> 7) & 1;
        x.muteSetLeft = 1;
      } else {
        x.vcAmpRight = v & 0x7F;
        x.muteRight = (v >> 7) & 1;
        x.muteSetRight = 1;
      }
    }
    KeReleaseSpinLock(&flt->rewriteLock, old);
    return;
  }
  ULONG verb = HdaVerb12Of(command);
  if (verb == kVerbGetDigConv && (n.assocPin || n.invertCopyBit)) {
    if (lists.SetLater(flt, node, kViewDigConv)) return;
    // With invertCopyBit, bit 0x10 is stored flipped, the same flip Unchanged applies to
    // responses.
    __atomic_store_n(&n.clientDigConv, static_cast<UCHAR>((v & 0xFF) ^ (n.invertCopyBit ? 0x10 : 0)),
                     __ATOMIC_RELAXED);
  } else if (virt && (verb == kVerbGetPowerState || verb == kVerbGetConvStream)) {
    bool power = verb == kVerbGetPowerState;
    KIRQL old = KeAcquireSpinLockRaiseToDpc(&flt->rewriteLock);
    for (ULONG id : pair) {
      FltNode& x = flt->nodes[id];
      if (lists.SetLater(flt, id, power ? kViewPower : kViewStream)) continue;
      if (power) {
        x.vcPowerState = v & 0xF;
      } else {
        // vcStreamCounted moves together with vcStream here, as FltSyncCountedState does after a
        // request pass.
        x.vcStream = x.vcStreamCounted = (v >> 4) & 0xF;
        x.vcChannel = v & 0xF;
      }
    }
    KeReleaseSpinLock(&flt->rewriteLock, old);
  } else if (verb == kVerbGetPinSense && (n.slaveMaster || (n.urHysteresis && !n.urSlave))) {
    UCHAR presence = (v >> 31) & 1;
    // Above APC_LEVEL the presence bit goes to a combine work item. Otherwise it is combined under
    // reportMutex, and a failed wait drops it.
    if (!CanWait()) return FltQueueWorkItem(flt, node, presence, 0, FltCombineWorkItem);
    if (!NT_SUCCESS(KeWaitForSingleObject(&flt->reportMutex, Executive, KernelMode, 0, nullptr))) return;
    FltCombineSlavePresence(flt, node, presence);
    KeReleaseMutex(&flt->reportMutex, 0);
  }
}

}  // namespace

// Walks the sent list in order. Filter-added read-backs go to Added, while client entries get the
// full response copied back and then translated.
void FltTranslateResponse(FltBusContext* bc, HDAUDIO_CODEC_TRANSFER* client, ULONG clientCount,
                          HDAUDIO_CODEC_TRANSFER* sent, const FltSentMark* marks, ULONG sentCount) {
  FLT* flt = bc->flt;
  bool resetSeen = false;
  Lists lists{client, clientCount, marks, sentCount, 0};
  for (ULONG k = 0; k < sentCount; ++k) {
    ULONGLONG response = sent[k].Input.CompleteResponse;
    ULONG carrier = sent[k].Output.Command;
    if (!marks[k].carriesClient) {
      // index must be set before Added so that SetLater only looks at entries after this one.
      lists.index = k;
      if (HdaResponseValid(response)) Added(flt, carrier, Response{&sent[k].Input.CompleteResponse}, lists);
      continue;
    }
    if (marks[k].clientIndex >= clientCount) continue;
    HDAUDIO_CODEC_TRANSFER& c = client[marks[k].clientIndex];
    // The response is copied even when invalid, so the client always receives what the bus
    // returned.
    c.Input.CompleteResponse = response;
    if (!HdaResponseValid(response)) continue;  // nothing answered: nothing to translate
    Response r{&c.Input.CompleteResponse};
    if (marks[k].rewritten)
      Rewritten(flt, c.Output.Command, carrier, r);
    else
      Unchanged(flt, c.Output.Command, r, &resetSeen);
  }
  // After a function-group reset, jack work is queued for every node from 1 up that has its own
  // tag.
  if (!resetSeen) return;
  for (ULONG i = 1; i < kFltNodeCount; ++i)
    if (flt->nodes[i].ownTag != kFltNoTag) FltQueueWorkItem(flt, i, 0, 0, FltJackWorkItem);
}
