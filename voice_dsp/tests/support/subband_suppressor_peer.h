// Test access to the subband suppressor's state: whether it has put a block
// through its banks since its rate was set.
#pragma once

#include "subband_suppressor.h"

struct SubbandSuppressorPeer {
  static bool HasRun(const CVXSubbandSuppressor& s) { return s.firstBlock == 0; }
};
