// The kernel as the image sees it: the DDK's own declarations, the bridges
// the filter's sources need where the model's spelling differs, and the
// framework subset, which the image carries itself (wdf_wdm.cpp).
#pragma once

// intrin.h and wdm.h both define these two; wdm.h's are kept.
#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset
#include <ddk/wdm.h>

#include <stddef.h>
#include <stdint.h>

#define KL_WIDE(text) L##text

// The DDK declares the exported variable one pointer deeper than it is: the
// value read through the import is the event object type itself.
#define ExEventObjectType (reinterpret_cast<POBJECT_TYPE>(ExEventObjectType))

// The model frees host resources its dispatcher objects own; real ones own none.
inline void KlDeleteDispatcherObject(PVOID) {}

#include "../wdf.h"
