// What the capture effect's module registers: the audio engine's entry
// (RegProperties) and the COM scripts with the type library.
#pragma once

#include <windows.h>

#include "apo_interfaces.h"
#include "com_registration.h"

// {8226CA90-7BFE-42aa-8615-244CC22057B8}
constexpr wchar_t kCaptureApoAppId[] = L"{8226CA90-7BFE-42AA-8615-244CC22057B8}";

extern const APO_REG_PROPERTIES RegProperties;

vxcom::ServerRegistration CaptureApoServer();
