// The echo-path delays measured on a device, kept per user and device so
// that the next stream calibrates from them: HKCU's control key, a sub-key
// named by the device instance id, values "WCDelayLeft" and "WCDelayRight"
// in samples at the echo rate.
#pragma once

#include <windows.h>

#include <propsys.h>

#include <string>

constexpr int kDefaultEchoDelay = 200;
constexpr int kMinEchoDelay = 100;
constexpr int kMaxEchoDelay = 1000;

bool EchoDelayInRange(int samples);

// The endpoint's device instance id as a string; empty without one.
std::wstring EndpointInstanceId(IPropertyStore* endpointStore);

// Both start at the default; a stored value within range replaces its own.
void LoadStoredEchoDelays(const std::wstring& instanceId, int* left, int* right);
// Stores both when both are within range and the id is known.
void SaveStoredEchoDelays(const std::wstring& instanceId, int left, int right);
