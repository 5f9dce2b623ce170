// A codec device instance in the system's device registry, as the PnP
// manager would have made it, with or without the filter's parameters under
// its driver key.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr wchar_t kCodecDeviceId[] = L"ROOT\\VXTESTCODEC";
constexpr wchar_t kCodecInstanceId[] = L"0000";

// ExitVerbs as the INF of a machine writes them; nullptr for no subkey at all.
bool MakeCodecDevice(const uint32_t* exitVerbs, size_t exitVerbCount);
