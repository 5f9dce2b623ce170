// A simulated codec: the node state every verb of the filter reads or sets,
// jack presence the caller changes, and a log of what reached it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "hda_bus_interface.h"

struct HdaSimNode {
  std::map<ULONG, ULONG> parameters;  // Get Parameter id -> value
  ULONG configDefault = 0;
  ULONG connListEntry = 0;
  UCHAR connSelect = 0;
  UCHAR powerState = 0;
  UCHAR stream = 0;
  UCHAR pinCtrl = 0;
  UCHAR unsol = 0;
  UCHAR digConv = 0;
  USHORT format = 0;
  UCHAR ampOut[2] = {0, 0};  // left, right: mute << 7 | gain
  UCHAR ampIn[16][2] = {};
  bool present = false;
};

class HdaSimCodec {
 public:
  explicit HdaSimCodec(ULONG nodeCount = 0x40, ULONG sdi = 2);
  HdaSimNode& Node(ULONG id) { return nodes_[id]; }
  ULONG NodeCount() const { return static_cast<ULONG>(nodes_.size()); }
  ULONG Sdi() const { return sdi_; }
  // One verb, answered as the link would: invalid for a node that does not exist.
  ULONGLONG Execute(ULONG command);
  // Changes presence; returns true and the unsolicited response when enabled.
  bool SetPresence(ULONG node, bool present, ULONGLONG* unsolicited);
  std::vector<ULONG> Log();
  void ClearLog();
  UCHAR gpioData = 0, gpioMask = 0, gpioDir = 0;
  int functionResets = 0;

 private:
  ULONGLONG Answer(ULONG response) const;
  ULONG Execute12(HdaSimNode& n, ULONG verb, ULONG payload);
  ULONG Execute4(HdaSimNode& n, ULONG verb, ULONG payload);
  std::vector<HdaSimNode> nodes_;
  ULONG sdi_;
  std::mutex lock_;
  std::vector<ULONG> log_;
};
