/*
 * Reads the endpoint's device instance id from its property store and uses it to load and save the
 * two per-device echo delays under the user's control key. Loading always ends with in-range
 * numbers, because the defaults stand whenever the id, the key or a value is missing or out of
 * range.
 */
#include "echo_delay_store.h"

#include "apo_ctrl_key.h"

namespace {

// {b3f8fa53-0004-438e-9003-51a46e139bfc},2: the audio device's instance path.
constexpr PROPERTYKEY kEndpointDeviceInstanceId = {
    {0xb3f8fa53, 0x0004, 0x438e, {0x90, 0x03, 0x51, 0xa4, 0x6e, 0x13, 0x9b, 0xfc}}, 2};

constexpr wchar_t kDelayLeftName[] = L"WCDelayLeft";
constexpr wchar_t kDelayRightName[] = L"WCDelayRight";

// Leaves `*delay` unchanged when the value is absent or out of range; for example, a stored 50
// keeps the default 200.
void Restore(HKEY key, const wchar_t* name, int* delay) {
  DWORD stored = 0;
  if (QueryApoCtrlDword(key, name, &stored) && EchoDelayInRange(static_cast<int>(stored)))
    *delay = static_cast<int>(stored);
}

}  // namespace

bool EchoDelayInRange(int samples) { return samples >= kMinEchoDelay && samples <= kMaxEchoDelay; }

std::wstring EndpointInstanceId(IPropertyStore* endpointStore) {
  std::wstring id;
  if (endpointStore == nullptr) return id;
  PROPVARIANT value;
  // The variant is initialized so that the clear below is valid even when GetValue fails; the
  // clear frees the string once it has been copied into `id`.
  PropVariantInit(&value);
  if (SUCCEEDED(endpointStore->GetValue(kEndpointDeviceInstanceId, &value)) && value.vt == VT_LPWSTR &&
      value.pwszVal != nullptr)
    id = value.pwszVal;
  PropVariantClear(&value);
  return id;
}

void LoadStoredEchoDelays(const std::wstring& instanceId, int* left, int* right) {
  *left = kDefaultEchoDelay;
  *right = kDefaultEchoDelay;
  if (instanceId.empty()) return;
  HKEY key = OpenApoCtrlUserKey(instanceId.c_str());
  if (key == nullptr) return;
  Restore(key, kDelayLeftName, left);
  Restore(key, kDelayRightName, right);
  RegCloseKey(key);
}

void SaveStoredEchoDelays(const std::wstring& instanceId, int left, int right) {
  // A pair with either value outside 100..1000 is not written at all, so one bad measurement
  // cannot replace a good stored value.
  if (instanceId.empty() || !EchoDelayInRange(left) || !EchoDelayInRange(right)) return;
  HKEY key = CreateApoCtrlUserKey(instanceId.c_str());
  if (key == nullptr) return;
  SetApoCtrlDword(key, kDelayLeftName, static_cast<DWORD>(left));
  SetApoCtrlDword(key, kDelayRightName, static_cast<DWORD>(right));
  RegCloseKey(key);
}
