#!/usr/bin/env bash
# The access library must load on the oldest systems of its machine: XP SP3
# for x86, and XP x64 / Server 2003 x64 SP2 for x64. Every function it
# imports, its own code and the statically linked run-time libraries alike,
# must be one that those systems' DLLs export, and its headers must ask for
# no newer system. The lists name only functions that those systems export.
# Usage: xp_imports.sh <objdump> <library.dll>
set -eu
objdump=$1
library=$2

# Exported by both systems.
common_exports() {
  case $1 in
  kernel32.dll) echo AddVectoredExceptionHandler CloseHandle CreateEventA CreateEventW CreateFileW \
    CreateSemaphoreA CreateThread DeleteCriticalSection DeviceIoControl DuplicateHandle EnterCriticalSection \
    FileTimeToSystemTime GetProcessTimes GetSystemTimeAdjustment GetThreadTimes SetSystemTime \
    FormatMessageA FreeLibrary GetCurrentProcess GetCurrentProcessId GetCurrentThread GetCurrentThreadId \
    GetDateFormatW GetFileInformationByHandle GetHandleInformation GetLastError GetLocalTime GetModuleFileNameW \
    GetModuleHandleA GetModuleHandleExW GetModuleHandleW GetProcAddress GetProcessAffinityMask \
    GetSystemTimeAsFileTime GetThreadContext GetThreadPriority GetTickCount GetTimeFormatW GetVersionExW \
    InitializeCriticalSection IsDBCSLeadByteEx IsDebuggerPresent LeaveCriticalSection LoadLibraryA \
    LoadLibraryExW LoadLibraryW LocalAlloc LocalFree MultiByteToWideChar OpenProcess OutputDebugStringA \
    QueryDosDeviceW QueryPerformanceCounter QueryPerformanceFrequency RaiseException ReleaseSemaphore \
    RemoveVectoredExceptionHandler ResetEvent ResumeThread SetEvent SetFilePointer SetLastError \
    SetProcessAffinityMask SetThreadContext SetThreadPriority Sleep SuspendThread TlsAlloc TlsFree TlsGetValue \
    TlsSetValue TryEnterCriticalSection VirtualProtect VirtualQuery WaitForMultipleObjects WaitForSingleObject \
    WaitNamedPipeW WideCharToMultiByte WriteFile ;;
  advapi32.dll) echo CloseServiceHandle OpenSCManagerW OpenServiceW RegCloseKey RegCreateKeyExW RegEnumKeyExW \
    RegNotifyChangeKeyValue RegOpenKeyExW RegQueryValueExW RegSetValueExW StartServiceW ;;
  user32.dll) echo PostMessageW RegisterWindowMessageW ;;
  ole32.dll) echo CoCreateInstance CoInitialize CoUninitialize ;;
  msvcrt.dll) echo ___lc_codepage_func ___mb_cur_max_func __iob_func __mb_cur_max _amsg_exit _beginthreadex \
    _close _endthreadex _errno _initterm _iob _lock _read _setjmp _strdup _ultoa _unlock _wcsicmp abort atoi \
    calloc exit fprintf fputc fputs fputwc free fwprintf fwrite localeconv longjmp malloc memchr memcmp memcpy \
    memmove memset printf realloc setlocale signal strchr strcmp strerror strlen strncmp vfprintf wcslen \
    wcsncmp wcsrchr wcsstr ;;
  esac
}

# Exported by one machine's system only: x64 unwinding and x86 setjmp.
machine_exports() {
  case $1:$2 in
  x64:kernel32.dll) echo RtlCaptureContext RtlLookupFunctionEntry RtlUnwindEx RtlVirtualUnwind \
    __C_specific_handler ;;
  x86:msvcrt.dll) echo _setjmp3 ;;
  esac
}

dump=$("$objdump" -p "$library")
status=0

# The system each machine must load on, and its version as major * 100 + minor.
case $(printf '%s\n' "$dump" | grep -o 'file format [^ ]*' | head -n 1) in
*pei-x86-64) machine=x64 system="XP x64" version=502 ;;
*pei-i386) machine=x86 system="XP SP3" version=501 ;;
*) echo "$library is neither an x86 nor an x64 image"; exit 1 ;;
esac

# "DLL Name: X" opens a library's list; each import line is "vma hint name".
imports=$(printf '%s\n' "$dump" | sed -n '/^The Import Tables/,/^The Export Tables/p' | awk '
  /DLL Name:/ { dll = tolower($3); next }
  dll != "" && NF == 3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { print dll, $3 }')
if [ -z "$imports" ]; then
  echo "no imports read from $library"
  exit 1
fi
while read -r dll name; do
  if ! { common_exports "$dll"; machine_exports "$machine" "$dll"; } | tr ' ' '\n' | grep -qx -- "$name"; then
    echo "imports $dll!$name, which is not on the list of $system exports"
    status=1
  fi
done <<<"$imports"

# The loader refuses images that ask for a newer system or subsystem.
for field in MajorOSystemVersion MajorSubsystemVersion; do
  major=$(printf '%s\n' "$dump" | awk -v f="$field" '$1 == f { print $2 }')
  minor=$(printf '%s\n' "$dump" | awk -v f="${field/Major/Minor}" '$1 == f { print $2 }')
  if [ -z "$major" ] || [ $((major * 100 + minor)) -gt $version ]; then
    echo "$field is $major.$minor, above $system's $((version / 100)).$((version % 100))"
    status=1
  fi
done

[ $status -eq 0 ] && echo "every import of $library is on the $system list"
exit $status
