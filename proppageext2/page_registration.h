// The page DLLs' registration: the AppID script and the class script, with
// the type library.
#pragma once

#include <windows.h>

HRESULT RegisterPageServer();
HRESULT UnregisterPageServer();
