/*
 * Forwards property changes to the owner under a mutex that Detach also takes, so once Detach
 * returns no forward is running and later changes get S_OK.
 */
#include "endpoint_notifier.h"

std::span<const vxcom::InterfaceEntry> CVXEndpointNotifier::InterfaceTable() {
  static const vxcom::InterfaceEntry table[] = {VX_INTERFACE_ENTRY(CVXEndpointNotifier, IMMNotificationClient)};
  return table;
}

void CVXEndpointNotifier::Detach() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_owner = nullptr;
}

STDMETHODIMP CVXEndpointNotifier::OnPropertyValueChanged(LPCWSTR deviceId, const PROPERTYKEY key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_owner != nullptr ? m_owner->OnPropertyValueChanged(deviceId, key) : S_OK;
}
