// Places the real-time path's code, data and constant tables in sections of
// their own, so that an engine that keeps them resident can find them. Only the
// Windows images carry the sections; elsewhere the marks are empty.
// Mark definitions, not declarations, and only functions defined out of line:
// an inline function is emitted wherever it is used.
#pragma once

#if defined(_WIN32)
#define VX_RT_CODE __attribute__((section("RT_CODE")))
#define VX_RT_DATA __attribute__((section("RT_DATA")))
#define VX_RT_CONST __attribute__((section("RT_CONST")))
#else
#define VX_RT_CODE
#define VX_RT_DATA
#define VX_RT_CONST
#endif
