// The endpoint notification client the capture effect registers with the
// device enumerator. It is an object of its own, holding only a plain
// pointer back: the enumerator may keep a reference to its client, and a
// reference to the effect itself would keep the effect alive for good.
#pragma once

#include <windows.h>

#include <mmdeviceapi.h>

#include <mutex>
#include <span>

#include "com_object.h"
#include "property_notification_client.h"

class CVXEndpointNotifier : public CVXPropertyNotificationClient {
 public:
  // `owner` receives the property changes until Detach.
  explicit CVXEndpointNotifier(IMMNotificationClient* owner) : m_owner(owner) {}
  virtual ~CVXEndpointNotifier() = default;

  static std::span<const vxcom::InterfaceEntry> InterfaceTable();

  // Returns once no report to the owner is running; none follows.
  void Detach();

  STDMETHODIMP OnPropertyValueChanged(LPCWSTR deviceId, const PROPERTYKEY key) override;

 private:
  std::mutex m_mutex;
  IMMNotificationClient* m_owner;
};
