#!/usr/bin/env bash
# The x86 access library must load on Windows XP SP3: every function it
# imports, its own code and the statically linked run-time libraries alike,
# must be one that XP SP3's system DLLs export, and its headers must ask for
# no newer system. The list names only functions that XP SP3 exports.
# Usage: xp_imports.sh <objdump> <library.dll>
set -eu
objdump=$1
library=$2

xp_exports() {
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
  msvcrt.dll) echo __mb_cur_max _amsg_exit _beginthreadex _close _endthreadex _errno _initterm _iob _lock _read \
    _setjmp3 _strdup _ultoa _unlock _wcsicmp abort atoi calloc exit fprintf fputc fputs fputwc free fwprintf fwrite \
    localeconv longjmp malloc memchr memcmp memcpy memmove memset printf realloc setlocale strchr strcmp strerror \
    strlen strncmp vfprintf wcslen wcsncmp wcsrchr wcsstr ;;
  esac
}

dump=$("$objdump" -p "$library")
status=0

# "DLL Name: X" opens a library's list; each import line is "vma hint name".
imports=$(printf '%s\n' "$dump" | sed -n '/^The Import Tables/,/^The Export Tables/p' | awk '
  /DLL Name:/ { dll = tolower($3); next }
  dll != "" && NF == 3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { print dll, $3 }')
if [ -z "$imports" ]; then
  echo "no imports read from $library"
  exit 1
fi
while read -r dll name; do
  if ! xp_exports "$dll" | tr ' ' '\n' | grep -qx -- "$name"; then
    echo "imports $dll!$name, which is not on the list of XP SP3 exports"
    status=1
  fi
done <<<"$imports"

# The loader of XP refuses images that ask for a newer system or subsystem.
for field in MajorOSystemVersion MajorSubsystemVersion; do
  major=$(printf '%s\n' "$dump" | awk -v f="$field" '$1 == f { print $2 }')
  minor=$(printf '%s\n' "$dump" | awk -v f="${field/Major/Minor}" '$1 == f { print $2 }')
  if [ -z "$major" ] || [ $((major * 100 + minor)) -gt 501 ]; then
    echo "$field is $major.$minor, above XP's 5.1"
    status=1
  fi
done

[ $status -eq 0 ] && echo "every import of $library is on the XP SP3 list"
exit $status
