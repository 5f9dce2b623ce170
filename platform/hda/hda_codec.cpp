/*
 * Simulates an HD Audio codec behind the bus. Execute takes one encoded command, logs it and picks
 * the addressed node. It passes the node to Execute12 or Execute4 by the verb's width, and Answer
 * wraps the 32-bit result with the valid bit and the codec's SDataIn number. Node state lives in
 * nodes_, while the GPIO fields belong to the whole codec. SetPresence changes a pin's jack state
 * from outside and builds the unsolicited response the pin's enable value asks for. Execute,
 * SetPresence, Log and ClearLog each take lock_, so commands and presence changes from several
 * threads are serialised.
 */
#include "hda_codec.h"

HdaSimCodec::HdaSimCodec(ULONG nodeCount, ULONG sdi) : nodes_(nodeCount), sdi_(sdi) {}

// Bit 63 marks the reply valid and bits 35:32 carry the SDataIn number: SDataIn 2 and reply 0x40
// give 0x8000000200000040.
ULONGLONG HdaSimCodec::Answer(ULONG response) const {
  return kHdaResponseValid | static_cast<ULONGLONG>(sdi_ & 0xF) << 32 | response;
}

ULONGLONG HdaSimCodec::Execute(ULONG command) {
  std::lock_guard<std::mutex> guard(lock_);
  // Logged before the node check, so commands addressed to missing nodes still show up in Log().
  log_.push_back(command);
  ULONG node = HdaNodeOf(command);
  // A 0 has the valid bit clear, so HdaResponseValid reports it as no reply at all.
  if (node >= nodes_.size()) return 0;  // no such node: nothing answers
  HdaSimNode& n = nodes_[node];
  if (HdaIsVerb4(command)) return Answer(Execute4(n, HdaVerb4Of(command), command & 0xFFFF));
  return Answer(Execute12(n, HdaVerb12Of(command), command & 0xFF));
}

ULONG HdaSimCodec::Execute12(HdaSimNode& n, ULONG verb, ULONG payload) {
  switch (verb) {
    case kVerbGetParameter: {
      // Unknown parameter ids read as 0 rather than failing.
      auto it = n.parameters.find(payload);
      return it == n.parameters.end() ? 0 : it->second;
    }
    case kVerbGetConnSelect: return n.connSelect;
    case kVerbSetConnSelect: n.connSelect = static_cast<UCHAR>(payload); return 0;
    case kVerbGetConnListEntry: return n.connListEntry;
    // The one stored state is reported as both the set and the actual state: state 3 reads back as
    // 0x33.
    case kVerbGetPowerState: return static_cast<ULONG>(n.powerState << 4 | n.powerState);
    case kVerbSetPowerState: n.powerState = static_cast<UCHAR>(payload & 0xF); return 0;
    case kVerbGetConvStream: return n.stream;
    case kVerbSetConvStream: n.stream = static_cast<UCHAR>(payload); return 0;
    case kVerbGetPinCtrl: return n.pinCtrl;
    case kVerbSetPinCtrl: n.pinCtrl = static_cast<UCHAR>(payload); return 0;
    case kVerbGetUnsol: return n.unsol;
    case kVerbSetUnsol: n.unsol = static_cast<UCHAR>(payload); return 0;
    // Only bit 31, presence detect, is modelled; every other sense bit reads 0.
    case kVerbGetPinSense: return n.present ? 0x80000000u : 0;
    case kVerbGetDigConv: return n.digConv;
    case kVerbSetDigConv1: n.digConv = static_cast<UCHAR>(payload); return 0;
    case kVerbGetGpioData: return gpioData;
    case kVerbSetGpioData: gpioData = static_cast<UCHAR>(payload); return 0;
    case kVerbSetGpioMask: gpioMask = static_cast<UCHAR>(payload); return 0;
    case kVerbSetGpioDir: gpioDir = static_cast<UCHAR>(payload); return 0;
    case kVerbGetConfigDefault: return n.configDefault;
    // Clears pin control, unsolicited enable and stream on every node, not only the addressed one.
    // Formats, amplifiers, power states and GPIO survive, and functionResets counts each reset.
    case kVerbFunctionReset:
      ++functionResets;
      for (auto& each : nodes_) {
        each.pinCtrl = 0;
        each.unsol = 0;
        each.stream = 0;
      }
      return 0;
    // Unlisted verbs, Execute Pin Sense among them, change nothing and still get a valid reply of
    // 0 through Answer.
    default: return 0;
  }
}

ULONG HdaSimCodec::Execute4(HdaSimNode& n, ULONG verb, ULONG payload) {
  switch (verb) {
    case kVerb4SetFormat: n.format = static_cast<USHORT>(payload); return 0;
    case kVerb4GetFormat: return n.format;
    // Bit 15 selects output, 14 input, 13 left and 12 right, bits 11:8 the input index and 7:0 the
    // mute and gain value: payload 0xB020 writes 0x20 to both output sides.
    case kVerb4SetAmp: {
      UCHAR value = static_cast<UCHAR>(payload & 0xFF);
      ULONG index = (payload >> 8) & 0xF;
      for (int side = 0; side < 2; ++side) {
        if (!(payload & (side == 0 ? 0x2000u : 0x1000u))) continue;
        if (payload & 0x8000) n.ampOut[side] = value;
        if (payload & 0x4000) n.ampIn[index][side] = value;
      }
      return 0;
    }
    case kVerb4GetAmp: {
      // Bit 15 selects output, bit 13 left or else right, and the input index comes from bits 3:0
      // here rather than 11:8 as when setting.
      int side = (payload & 0x2000) ? 0 : 1;
      return (payload & 0x8000) ? n.ampOut[side] : n.ampIn[payload & 0xF][side];
    }
    default: return 0;
  }
}

// node must be below NodeCount(). Presence changes even when reporting is off. Bit 7 of the pin's
// unsol value enables the report, and bits 5:0 are its tag, moved to 31:26 with presence in bit 0:
// unsol 0x83, present, SDataIn 2 gives 0x800000120C000001.
bool HdaSimCodec::SetPresence(ULONG node, bool present, ULONGLONG* unsolicited) {
  std::lock_guard<std::mutex> guard(lock_);
  HdaSimNode& n = nodes_[node];
  n.present = present;
  if (!(n.unsol & 0x80)) return false;
  *unsolicited = Answer(static_cast<ULONG>(n.unsol & 0x3F) << 26 | (present ? 1u : 0u)) | kHdaResponseUnsolicited;
  return true;
}

std::vector<ULONG> HdaSimCodec::Log() {
  std::lock_guard<std::mutex> guard(lock_);
  return log_;
}

void HdaSimCodec::ClearLog() {
  std::lock_guard<std::mutex> guard(lock_);
  log_.clear();
}
