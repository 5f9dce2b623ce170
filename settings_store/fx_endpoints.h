// The maker's audio endpoints as the MMDevices registry lists them (64-bit
// view), for the first-run defaults.
#pragma once

#include <windows.h>

#include <cstdint>

constexpr wchar_t kCaptureEndpointsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture";
constexpr wchar_t kRenderEndpointsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";

// Calls `visit` with the open "FXProperties" key of every endpoint under
// `endpointsKey` whose adapter name contains "Zintor" (case-sensitive), in
// enumeration order; returns whether any visit reported a contribution.
bool VisitMakerEndpoints(const wchar_t* endpointsKey, bool (*visit)(HKEY fxProperties, void* ctx), void* ctx);

// A 4-byte FX value; false when it is missing or has another size.
bool ReadFxValue(HKEY fxProperties, const wchar_t* name, uint32_t* out);
