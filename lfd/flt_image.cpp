// The image exports DriverEntry (flt_image.def) from the filter library; this
// file only makes the library's entry part of the image.
#include "flt.h"

extern "C" void* FltImageEntryPoint() { return reinterpret_cast<void*>(&DriverEntry); }
