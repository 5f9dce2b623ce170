// One rewritten transfer: the context of an asynchronous one, and the helpers
// the request and response passes share.
#pragma once

#include "flt.h"

struct FltTransferContext {
  HDAUDIO_CODEC_TRANSFER* clientList;
  ULONG clientCount;
  HDAUDIO_CODEC_TRANSFER* sentList;
  ULONG sentCount;
  PHDAUDIO_TRANSFER_COMPLETE_CALLBACK callback;
  PVOID callbackContext;
  FltBusContext* bc;
  FltPinShadow copy;
  FltSentMark* marks;  // inside the sent list's allocation
  // The sender and the completion each hold the context; the last to let go
  // frees it. A bus may complete a transfer it refused, at once, later or
  // never, so the sender keeps a refused one on its interface until then.
  LONG holders;
  UCHAR completed;                  // under the interface's refusedLock
  FltTransferContext* nextRefused;  // on the interface's list of refused ones
};

// Index 0 of the amplifier in the pair's direction (output for a DAC pair,
// input for an ADC pair); the index sits in bits 3:0 of a get, 11:8 of a set.
inline bool FltAmpInPairDirection(const FltNode& n, ULONG payload, bool get) {
  bool output = (payload & 0x8000) != 0;
  ULONG index = get ? (payload & 0xF) : ((payload >> 8) & 0xF);
  return index == 0 && output == !n.vcIsAdc;
}

// The sent list and its marks in one allocation.
HDAUDIO_CODEC_TRANSFER* FltAllocSentList(ULONG count, FltSentMark** marks);
void FltFreeSentList(HDAUDIO_CODEC_TRANSFER* list);
// After both passes the counted copies equal the state the fill pass left.
void FltSyncCountedState(FLT* flt);
void FltWriteBackShadow(FLT* flt, const FltPinShadow* copy);
