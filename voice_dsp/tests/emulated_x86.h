// Test support: whether this is the 32-bit build running under Wine on a host
// that executes 32-bit code through user-mode emulation (qemu-i386). That
// emulator crashes when guest threads run in parallel on shared atomics
// (reproduced with a plain program that only does compare-and-swap from two
// std::threads), so stress tests of lock-free code skip there; the native
// ThreadSanitizer tree and the x64 tree run them.
#pragma once

#include <cstdio>

#if defined(_WIN32) && !defined(_WIN64)
#include <windows.h>
#endif

inline bool ThreadsRunUnderX86Emulation() {
#if defined(_WIN32) && !defined(_WIN64)
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const bool wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  return wine && GetFileAttributesW(L"Z:\\proc\\sys\\fs\\binfmt_misc\\qemu-i386") != INVALID_FILE_ATTRIBUTES;
#else
  return false;
#endif
}

// Ends the test early there. Not GTEST_SKIP: its report crashes the emulated
// process as well.
#define VX_SKIP_UNDER_X86_EMULATION()                                                    \
  do {                                                                                   \
    if (ThreadsRunUnderX86Emulation()) {                                                 \
      std::printf("not run: parallel guest threads crash this host's 32-bit emulator\n"); \
      return;                                                                            \
    }                                                                                    \
  } while (false)
