// The function driver above the filter, as far as the filter sees it: it asks
// for the bus interface, registers for unsolicited responses and sends verb
// lists, synchronously or with a completion callback.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "hda_bus_interface.h"
#include "kernel_test.h"

class HdaFunctionDriver {
 public:
  explicit HdaFunctionDriver(KlPnpStack& stack) : stack_(stack) {}
  ~HdaFunctionDriver();
  NTSTATUS Start();  // query the interface and register the callback
  void Stop();       // unregister and give the interface back
  // Sends the commands; fills responses; returns the interface's status.
  NTSTATUS Send(const std::vector<ULONG>& commands, std::vector<ULONGLONG>* responses);
  NTSTATUS SendAsync(const std::vector<ULONG>& commands);  // completed by the bus
  std::vector<ULONGLONG> TakeAsyncResponses();
  std::vector<ULONGLONG> TakeUnsolicited();
  ULONG Read(ULONG command);  // one verb; the response's low half, 0 on failure
  HDAUDIO_BUS_INTERFACE_V2& Bus() { return bus_; }
  UCHAR Tag() const { return tag_; }
  // One more tag for the same callback, as a driver with several jacks holds.
  UCHAR RegisterExtraTag();
  KIRQL lastCallbackIrql = 0;
  std::function<void(ULONGLONG)> onUnsolicited;  // runs in the callback, before the response is kept

 private:
  static void OnUnsolicited(HDAUDIO_CODEC_RESPONSE response, PVOID context);
  static void OnComplete(HDAUDIO_CODEC_TRANSFER* transfers, PVOID context);
  KlPnpStack& stack_;
  HDAUDIO_BUS_INTERFACE_V2 bus_{};
  bool started_ = false;
  UCHAR tag_ = 0;
  std::vector<UCHAR> extraTags_;
  std::mutex lock_;
  std::vector<ULONGLONG> unsolicited_;
  std::vector<ULONGLONG> asyncResponses_;
  struct AsyncList {
    HdaFunctionDriver* owner;
    std::vector<HDAUDIO_CODEC_TRANSFER> transfers;
  };
  // Lists sent and not yet completed. A bus may still complete one it refused,
  // so each is kept until its completion, or until the driver ends.
  std::set<AsyncList*> outstanding_;
};
