// Rewriting of the verb lists the function driver sends: a counting pass sizes
// the sent list, a filling pass writes it, both under one lock so that the
// state they decide on cannot change between them.
#include <cstring>

#include "flt_transfer.h"

namespace {

// The same request is walked twice. With fill false, only index advances and the counted state
// copies change. With fill true, out and marks are written. flag records any rewrite, address is
// the current command's codec address, and client is the index of the client's command being
// handled.
struct Pass {
  FLT* flt;
  FltBusContext* bc;
  bool fill;
  HDAUDIO_CODEC_TRANSFER* out;
  FltSentMark* marks;
  ULONG capacity;
  FltPinShadow* copy;
  ULONG index = 0;
  bool flag = false;
  ULONG address = 0;
  ULONG client = 0;

  ULONG V12(ULONG node, ULONG verb, ULONG payload) const { return HdaVerb(address, node, verb, payload); }
  ULONG V4(ULONG node, ULONG verb, ULONG payload) const { return HdaVerb4(address, node, verb, payload); }
  // Keeps the codec address in bits 28..31 and sets 0xF0000 below it. It is sent in place of a
  // client command that is not passed on, and its mark still ties it to that entry.
  ULONG Placeholder() const { return address << 28 | 0xF0000; }
  // index advances in both passes, so after the counting pass it is the size the filling pass
  // needs.
  void Put(ULONG command, FltSentMark mark) {
    // The list is sized by the counting pass; an entry beyond it is never written.
    if (fill && index < capacity) {
      out[index].Output.Command = command;
      out[index].Input.CompleteResponse = 0;
      marks[index] = mark;
    }
    ++index;
  }
  // Entries the filter adds get a mark whose first field is 0. Carry marks the entry as the
  // client's entry client and records whether it was rewritten.
  void Add(ULONG command) { Put(command, {0, 0, 0}); }
  void Carry(ULONG command, bool rewritten) {
    Put(command, {1, static_cast<UCHAR>(rewritten), client});
    if (rewritten) flag = true;
  }
  // Per-pass copies of the state that decides what is added.
  UCHAR& Stream(FltNode& n) { return fill ? n.vcStream : n.vcStreamCounted; }
  UCHAR& Owner(FltNode& n) { return fill ? n.vcOwner : n.vcOwnerCounted; }
};

// Replaces the node field, bits 20..27, and keeps address, verb and payload. Example:
// Redirect(0x00270500, 0x03) gives 0x00370500.
ULONG Redirect(ULONG command, ULONG node) { return (command & ~(0xFFu << 20)) | (node & 0xFF) << 20; }
// Replaces the 12-bit verb in bits 8..19 and keeps the 8-bit payload.
ULONG WithVerb(ULONG command, ULONG verb12) { return (command & ~(0xFFFu << 8)) | verb12 << 8; }

// Each physical converter (vcPhysical equal to its own index) gets reads of power state, stream,
// format and two amplifier values, the payload choosing input or output by vcIsAdc. Pin sense is
// read on slaves and on hysteresis nodes that are not urSlave. Runs on the first transfer and
// after each function reset.
void AddConverterQueries(Pass& p) {
  for (ULONG i = 1; i < kFltNodeCount; ++i) {
    FltNode& n = p.flt->nodes[i];
    if (n.vcPhysical == i) {
      p.Add(p.V12(i, kVerbGetPowerState, 0));
      p.Add(p.V12(i, kVerbGetConvStream, 0));
      p.Add(p.V4(i, kVerb4GetFormat, 0));
      p.Add(p.V4(i, kVerb4GetAmp, n.vcIsAdc ? 0x2000 : 0xA000));
      p.Add(p.V4(i, kVerb4GetAmp, n.vcIsAdc ? 0x0000 : 0x8000));
    }
    if (n.slaveMaster || (n.urHysteresis && !n.urSlave)) p.Add(p.V12(i, kVerbGetPinSense, 0));
  }
}

// Re-enables the filter's own tag, with bit 7 set, on S/PDIF-associated pins whose own tag is
// live.
void AddOwnUnsolicitedEnables(Pass& p) {
  for (ULONG i = 1; i < kFltNodeCount; ++i) {
    FltNode& n = p.flt->nodes[i];
    if (n.assocSpdif && FltOwnTagLive(p.flt, n)) p.Add(p.V12(i, kVerbSetUnsol, n.ownTag | 0x80));
  }
}

void AddDigitalReads(Pass& p) {
  for (ULONG i = 1; i < kFltNodeCount; ++i)
    if (p.flt->nodes[i].assocPin || p.flt->nodes[i].invertCopyBit) p.Add(p.V12(i, kVerbGetDigConv, 0));
}

// Both passes zero the counted stream, but only the filling pass zeroes the real stream and
// channel.
void ResetNodeState(Pass& p) {
  for (FltNode& n : p.flt->nodes) {
    if (n.vcPhysical) {
      n.vcStreamCounted = 0;
      if (p.fill) n.vcStream = n.vcChannel = 0;
    } else if (!p.fill) {  // the pass that records the mute views, so a later Set Amplifier keeps its own
      n.muteSetLeft = n.muteSetRight = 0;
    }
  }
}

// The reset is passed on first. The configured init verbs follow, with the current address put in
// bits 28..31. Then come the GPIO data, mask and direction for external amplifiers, evaluated from
// a reset pin copy with the AFG counted on. Pin controls with bit 7 cleared go to ignoreHpEnable
// pins, and the usual re-reads come last.
void FunctionReset(Pass& p, ULONG command) {
  FLT* flt = p.flt;
  p.Carry(command, false);
  p.flag = true;
  for (ULONG k = 0; k < flt->config.initVerbCount; ++k)
    p.Add((flt->config.initVerbs[k] & 0x0FFFFFFF) | p.address << 28);
  ResetNodeState(p);
  if (flt->config.extAmpMask) {
    FltResetPinState(p.copy);
    if (flt->afgNode < kFltNodeCount) p.copy->pinOff[flt->afgNode] = 0;
    FltEvalExtAmps(p.copy, flt);
    p.Add(p.V12(flt->afgNode, kVerbSetGpioData, p.copy->gpioData));
    p.Add(p.V12(flt->afgNode, kVerbSetGpioMask, flt->config.extAmpMask));
    p.Add(p.V12(flt->afgNode, kVerbSetGpioDir, flt->config.extAmpMask));
  }
  for (ULONG i = 1; i < kFltNodeCount; ++i) {
    FltNode& n = flt->nodes[i];
    if (n.assocPin || n.invertCopyBit) p.Add(p.V12(i, kVerbGetDigConv, 0));
    if (n.ignoreHpEnable) {
      p.Add(p.V12(i, kVerbSetPinCtrl, n.postResetPinCtrl & 0x7F));
      if (p.fill) n.clientHpEnable = (n.postResetPinCtrl >> 7) & 1;
    }
  }
  AddConverterQueries(p);
  AddOwnUnsolicitedEnables(p);
  // powerState becomes 3 on every node in the counting pass only, so it changes once per request.
  if (!p.fill)
    for (ULONG i = 1; i < kFltNodeCount; ++i) flt->nodes[i].powerState = 3;
}

// Works on the pass's own copy of the shadow. A GPIO write is added only when the result differs
// from the stored shadow.
void PinShadowUpdate(Pass& p, ULONG node, bool off) {
  p.copy->pinOff[node] = off;
  FltEvalExtAmps(p.copy, p.flt);
  if (p.copy->gpioData != p.flt->shadow.gpioData) p.Add(p.V12(p.flt->afgNode, kVerbSetGpioData, p.copy->gpioData));
}

// A virtual converter's command goes to the physical converter, but never deeper than the
// partner's state. Example: partner at 0 and request 3 sends 0. Setting 3 drops the stream, and
// any state other than 0 counts the pin as off.
void SetPowerState(Pass& p, ULONG command, ULONG node, FltNode& n) {
  ULONG state = command & 0xF;
  if (!p.fill) n.powerState = static_cast<UCHAR>(state);
  if (p.flt->spdifinPatch && node == 0x07 && state == 0) p.Add(p.V12(0x0F, kVerbSetUnsol, 0x80));
  if (n.vcPhysical) {
    UCHAR partner = p.flt->nodes[n.vcPartner].vcPowerState;
    if (p.fill) n.vcPowerState = static_cast<UCHAR>(state);
    if (state == 3) {
      p.Stream(n) = 0;
      if (p.fill) n.vcChannel = n.vcStreamCounted = 0;
    }
    ULONG sent = Redirect(command, n.vcPhysical);
    if (partner < state) sent = (sent & ~0xFu) | partner;
    p.Carry(sent, true);
  } else {
    p.Carry(command, false);
  }
  PinShadowUpdate(p, node, state != 0);
}

// The client's HP and out enables, bits 7 and 6, are recorded in both passes. Pins driven by a
// virtual converter get a Get Pin Control read instead, since SelectConverter sets them. The pin
// counts as off when bits 5 and 6 are both clear.
void SetPinControl(Pass& p, ULONG command, ULONG node, FltNode& n) {
  ULONG payload = command & 0xFF;
  n.clientHpEnable = (payload >> 7) & 1;
  n.clientOutEnable = (payload >> 6) & 1;
  ULONG sent = command;
  bool rewritten = false;
  if (n.ignoreHpEnable && (payload & 0x80)) {
    sent &= ~0x80u;
    rewritten = true;
  }
  if (n.drivenBy) {
    sent = p.V12(node, kVerbGetPinCtrl, 0);  // the filter alone drives pins of virtual converters
    rewritten = true;
  }
  p.Carry(sent, rewritten);
  PinShadowUpdate(p, node, (payload & 0x60) == 0);
}

// Bit 7 only when the client asked for it and the pin does not ignore it.
UCHAR PinHp(const FltNode& pin) { return pin.clientHpEnable && !pin.ignoreHpEnable ? 0x80 : 0; }

// An ADC owner selects its input on the physical converter. For a DAC owner, the partner's pin
// loses output enable, and its own pin gets bit 6 while it has a stream; each keeps its HP bit.
void SelectConverter(Pass& p, FltNode& o, ULONG physical) {
  FltNode* nodes = p.flt->nodes;
  if (o.vcIsAdc) {
    p.Add(p.V12(physical, kVerbSetConnSelect, o.vcInputSelect));
    return;
  }
  ULONG other = nodes[o.vcPartner].vcPin, mine = o.vcPin;
  p.Add(p.V12(other, kVerbSetPinCtrl, PinHp(nodes[other])));
  p.Add(p.V12(mine, kVerbSetPinCtrl, (p.Stream(o) ? 0x40 : 0) | PinHp(nodes[mine])));
}

// A Set Amplifier payload for one side: input or output by vcIsAdc, left or right by bits 13/12,
// mute in bit 7, and the stored gain. With outAmpAutoMute, gain 0 forces mute. Example: DAC, left,
// gain 0x20, unmuted gives 0xA020.
ULONG AmpRestore(const FltNode& o, bool left) {
  ULONG gain = (left ? o.vcAmpLeft : o.vcAmpRight) & 0x7F;
  ULONG mute = left ? o.muteLeft : o.muteRight;
  if (o.outAmpAutoMute && gain == 0) mute = 1;
  return (o.vcIsAdc ? 0x4000u : 0x8000u) | (left ? 0x2000u : 0x1000u) | mute << 7 | gain;
}

// g and its partner q share one physical converter, and s is the stream from bits 4..7. Starting a
// stream, g takes the converter if q is idle; otherwise vcOwnerRule picks, or the current owner
// stays. Stopping, q takes it if it streams. Example: owner q idle, g sends stream 5 channel 0: o
// = g, so the converter gets g's format, amps and routing, and 0x50 is sent.
void SwitchConverter(Pass& p, ULONG command, ULONG g) {
  FltNode* nodes = p.flt->nodes;
  FltNode& gn = nodes[g];
  ULONG q = gn.vcPartner, physical = gn.vcPhysical, rule = gn.vcOwnerRule;
  ULONG c = p.Owner(gn), sq = p.Stream(nodes[q]), s = (command >> 4) & 0xF;
  ULONG o = s ? (sq == 0 ? g : (rule ? rule : c)) : (sq ? q : c);
  FltNode& on = nodes[o];
  ULONG oldStream = p.Stream(on);
  p.Stream(gn) = static_cast<UCHAR>(s);
  p.Owner(gn) = p.Owner(nodes[q]) = static_cast<UCHAR>(o);
  if (p.fill) gn.vcChannel = command & 0xF;
  ULONG newStream = p.Stream(on);
  if (o != c) {
    p.Add(p.V12(physical, kVerbSetConvStream, 0));
    p.Add(p.V4(physical, kVerb4SetFormat, on.vcFormat));
    p.Add(p.V4(physical, kVerb4SetAmp, AmpRestore(on, true)));
    p.Add(p.V4(physical, kVerb4SetAmp, AmpRestore(on, false)));
    SelectConverter(p, on, physical);
  } else if (g == o && (oldStream == 0) != (newStream == 0)) {
    SelectConverter(p, on, physical);
  }
  ULONG sent = Redirect(command, physical);
  // A non-owner's stream command becomes the placeholder. On an owner change, the owner's stream
  // and channel are sent instead of the payload.
  if (o != c)
    sent = (sent & ~0xFFu) | (newStream & 0xF) << 4 | (on.vcChannel & 0xF);
  else if (g != o)
    sent = p.Placeholder();
  p.Carry(sent, true);
}

// For inAmpIndexFilter, an input-amp write (bit 14) to an index other than inAmpIndexAllowed
// becomes a parameter read. Other commands pass unchanged unless the node is virtual or
// auto-muting and FltAmpInPairDirection returns true. The counting pass records mute, and gain for
// virtual nodes. A non-owning virtual node sends the placeholder. An unmuted gain of 0 from an
// auto-muting owner adds a second write with bit 7.
void SetAmplifier(Pass& p, ULONG command, ULONG node, FltNode& n) {
  ULONG payload = command & 0xFFFF;
  if (n.inAmpIndexFilter) {
    if ((payload & 0x4000) && ((payload >> 8) & 0xF) != n.inAmpIndexAllowed)
      p.Carry(p.V12(node, kVerbGetParameter, 0x09), true);
    else
      p.Carry(command, false);
    return;
  }
  bool virt = n.vcPhysical != 0;
  if (!(n.outAmpAutoMute || virt) || !FltAmpInPairDirection(n, payload, false)) {
    p.Carry(command, false);
    return;
  }
  UCHAR mute = (payload >> 7) & 1, gain = payload & 0x7F;
  if (!p.fill) {
    if (payload & 0x1000) {
      n.muteSetRight = 1;
      n.muteRight = mute;
      if (virt) n.vcAmpRight = gain;
    }
    if (payload & 0x2000) {
      n.muteSetLeft = 1;
      n.muteLeft = mute;
      if (virt) n.vcAmpLeft = gain;
    }
  }
  bool owner = !virt || p.Owner(n) == node;
  ULONG sent = virt ? Redirect(command, n.vcPhysical) : command;
  p.Carry(virt && !owner ? p.Placeholder() : sent, virt);
  if (n.outAmpAutoMute && gain == 0 && !mute && owner) p.Add(sent | 0x80);
}

// The counting pass stores the client's byte. The sent byte clears bit 0 while the associated pin
// is absent and flips bit 4 with invertCopyBit. Example: client 0x01, absent pin, no invert sends
// 0x00, marked rewritten.
void SetDigitalConverter(Pass& p, ULONG command, FltNode& n) {
  ULONG payload = command & 0xFF;
  if (!p.fill) __atomic_store_n(&n.clientDigConv, static_cast<UCHAR>(payload), __ATOMIC_RELAXED);
  ULONG sent = payload;
  if (n.assocPin && !__atomic_load_n(&n.assocPresence, __ATOMIC_RELAXED)) sent &= ~1u;
  if (n.invertCopyBit) sent ^= 0x10;
  p.Carry((command & ~0xFFu) | sent, sent != payload || n.invertCopyBit);
}

// A parameter counts as overridden only when the node has a nonzero configured value for it.
bool OverriddenParameter(const FltNode& n, ULONG parameter) {
  switch (parameter) {
    case 0x0E: return n.connListLength != 0;
    case 0x0A: return n.suppBitsRates != 0;
    case 0x0D: return n.inAmpCaps != 0;
    case 0x12: return n.outAmpCaps != 0;
    case 0x09: return n.widgetCaps != 0;
    case 0x0B: return n.suppStreamFormats != 0;
    default: return false;
  }
}

// Passed unchanged and marked not rewritten, but flag is set so FltTranslateRequest returns true.
void Translated(Pass& p, ULONG command) {
  p.Carry(command, false);
  p.flag = true;
}

// On virtual converters, a format read becomes the placeholder. A format write is stored by the
// filling pass and reaches the physical converter only from the owner. Amplifier reads go to the
// physical node.
void Rule4Bit(Pass& p, ULONG command, ULONG node, FltNode& n) {
  bool virt = n.vcPhysical != 0;
  switch (HdaVerb4Of(command)) {
    case kVerb4GetFormat:
      if (virt) return p.Carry(p.Placeholder(), true);
      break;
    case kVerb4SetFormat:
      if (virt) {
        if (p.fill) n.vcFormat = command & 0xFFFF;
        return p.Carry(node == p.Owner(n) ? Redirect(command, n.vcPhysical) : p.Placeholder(), true);
      }
      break;
    case kVerb4SetAmp: return SetAmplifier(p, command, node, n);
    case kVerb4GetAmp:
      if (n.outAmpAutoMute || virt) return p.Carry(virt ? Redirect(command, n.vcPhysical) : command, true);
      break;
  }
  p.Carry(command, false);
}

// Rules are tried in order and the first match decides. For example, Set Unsolicited on node 0x0F
// with spdifinPatch becomes a read before any slavePin or hysteresis test sees it.
void Rule12Bit(Pass& p, ULONG command, ULONG node, FltNode& n) {
  FLT* flt = p.flt;
  ULONG verb = HdaVerb12Of(command), payload = command & 0xFF;
  bool virt = n.vcPhysical != 0;
  if (node == flt->afgNode && verb == kVerbFunctionReset) return FunctionReset(p, command);
  if (verb == kVerbSetPowerState) return SetPowerState(p, command, node, n);
  if (verb == kVerbSetPinCtrl) return SetPinControl(p, command, node, n);
  if (verb == kVerbSetUnsol && node == 0x0F && flt->spdifinPatch) return p.Carry(WithVerb(command, kVerbGetUnsol), true);
  if (verb == kVerbSetUnsol && n.slavePin) {
    // With the own tag given back the master's responses go to the client's tag.
    if ((payload & 0x80) && FltOwnTagLive(flt, n))
      return p.Carry((command & ~0xFFu) | (payload & 0xC0) | (n.ownTag & 0x3F), true);
    return p.Carry(command, false);
  }
  if (verb == kVerbGetUnsol && n.slavePin) return Translated(p, command);
  if (verb == kVerbSetUnsol) {
    if (n.comboMaster) return Translated(p, command);
    if (n.slaveMaster || n.urHysteresis) {
      // Enable and tag change together under jackLock, so FltClientTagCallback and FltSendReport
      // never see half an update.
      KIRQL old = KeAcquireSpinLockRaiseToDpc(&flt->jackLock);
      n.clientUrEnable = (payload >> 7) & 1;
      n.clientTag = payload & 0x3F;
      KeReleaseSpinLock(&flt->jackLock, old);
      return p.Carry(command, false);
    }
  }
  if (verb == kVerbGetUnsol && n.urSlave) return p.Carry(Redirect(command, n.urSlave), true);
  if (verb == kVerbSetUnsol && n.urSlave) {
    // Only the filling pass records this, and the sent command reads the slave's setting instead
    // of writing it.
    if (p.fill) {
      KIRQL old = KeAcquireSpinLockRaiseToDpc(&flt->jackLock);
      n.clientUrEnable = (payload >> 7) & 1;
      n.clientTag = payload & 0x3F;
      KeReleaseSpinLock(&flt->jackLock, old);
    }
    return p.Carry(p.V12(n.urSlave, kVerbGetUnsol, 0), true);
  }
  if (verb == kVerbGetPinSense && (n.slaveMaster || n.urSlave || n.urHysteresis))
    return p.Carry(n.urSlave ? Redirect(command, n.urSlave) : command, true);
  bool anyByte = n.pinConfigByte[0] || n.pinConfigByte[1] || n.pinConfigByte[2] || n.pinConfigByte[3];
  if (verb == kVerbGetConfigDefault && (n.pinConfig || anyByte)) return Translated(p, command);
  if (verb == kVerbGetParameter && OverriddenParameter(n, payload)) return Translated(p, command);
  if (verb == kVerbSetUnsol || verb == kVerbExecPinSense) return p.Carry(command, false);
  if (verb == kVerbGetParameter && ((payload == 0x0C && (n.assocSpdif || n.pinCaps)) ||
                                    (payload == 0x04 && n.subNodeCount) || (payload == 0x0F && n.suppPowerStates)))
    return Translated(p, command);
  // Connection-list reads with payload up to 3 are translated only when connListEntry is
  // configured.
  if (verb == kVerbGetConnListEntry && payload <= 3 && n.connListEntry) return Translated(p, command);
  // Parameter reads on a virtual converter go to its physical node; the physical converter itself
  // falls through unchanged.
  if (verb == kVerbGetParameter && virt && n.vcPhysical != node) return p.Carry(Redirect(command, n.vcPhysical), true);
  if (verb == kVerbGetConvStream && virt) return p.Carry(p.Placeholder(), true);
  if (verb == kVerbSetConvStream && virt) return SwitchConverter(p, command, node);
  if (verb == kVerbGetPowerState && virt) return p.Carry(Redirect(command, n.vcPhysical), true);
  if (verb == kVerbGetConfigDefault && n.assocSpdif) return Translated(p, command);
  if (verb == kVerbSetDigConv1 && (n.assocPin || n.invertCopyBit)) return SetDigitalConverter(p, command, n);
  if ((verb == kVerbGetDigConv && (n.assocPin || n.invertCopyBit)) ||
      (verb == kVerbGetPinCtrl && (n.ignoreHpEnable || n.drivenBy)) || (verb == kVerbGetPowerState && n.psActPatch))
    return Translated(p, command);
  if (verb == kVerbGetPinSense && n.slavePin) return Translated(p, command);
  if (verb == kVerbGetPinSense && n.comboMaster) return p.Carry(Redirect(command, n.comboMaster), true);
  p.Carry(command, false);
}

}  // namespace

// Each set bit of extAmpMask uses a cfg row: cfg[0] and cfg[1] name pins, and cfg[2] picks the
// rule. Rule 0 needs cfg[0] on, rule 1 either pin, rule 2 both, and the AFG must always be on. The
// GPIO bit is set when on equals cfg[3] != 0. Nodes beyond the table count as on. Example: rule 1,
// cfg[0] off, cfg[1] on, cfg[3] 0 gives on, so the bit stays clear.
void FltEvalExtAmps(FltPinShadow* copy, FLT* flt) {
  auto off = [&](ULONG node) { return node < kFltNodeCount && copy->pinOff[node] != 0; };
  copy->gpioData = 0;
  for (ULONG x = 0; x < 8; ++x) {
    if (!(flt->config.extAmpMask & (1u << x))) continue;
    const UCHAR* cfg = flt->config.extAmpCfg[x];
    bool on = !off(flt->afgNode);
    if (cfg[2] == 0) on = on && !off(cfg[0]);
    if (cfg[2] == 1) on = on && (!off(cfg[0]) || !off(cfg[1]));
    if (cfg[2] == 2) on = on && !off(cfg[0]) && !off(cfg[1]);
    copy->gpioAmpOn[x] = on;
    if (on == (cfg[3] != 0)) copy->gpioData |= static_cast<UCHAR>(1u << x);
  }
}

// Called with sentList null to count, then with capacity entries to fill, each time from a fresh
// shadow copy so both passes decide alike. On a context's first transfer, setup reads go ahead of
// the client's commands, using the first command's address. Only the filling pass clears
// firstTransfer. Returns whether any entry was rewritten or translated.
bool FltTranslateRequest(FltBusContext* bc, ULONG count, HDAUDIO_CODEC_TRANSFER* transfers, ULONG* sentCount,
                         HDAUDIO_CODEC_TRANSFER* sentList, ULONG capacity, FltSentMark* marks, FltPinShadow* copy) {
  FLT* flt = bc->flt;
  Pass p{flt, bc, sentList != nullptr, sentList, marks, capacity, copy};
  std::memcpy(copy, &flt->shadow, sizeof(*copy));
  if (bc->firstTransfer && count > 0) {
    p.address = transfers[0].Output.Command >> 28;
    if (p.fill) bc->firstTransfer = 0;
    AddDigitalReads(p);
    AddConverterQueries(p);
    AddOwnUnsolicitedEnables(p);
  }
  for (ULONG k = 0; k < count; ++k) {
    ULONG command = transfers[k].Output.Command;
    ULONG node = HdaNodeOf(command);
    p.client = k;
    p.address = command >> 28;
    if (node >= kFltNodeCount) {
      p.Carry(command, false);  // beyond the node table: passed on untouched
      continue;
    }
    FltNode& n = flt->nodes[node];
    if (HdaIsVerb4(command))
      Rule4Bit(p, command, node, n);
    else
      Rule12Bit(p, command, node, n);
  }
  *sentCount = p.index;
  return p.flag;
}
