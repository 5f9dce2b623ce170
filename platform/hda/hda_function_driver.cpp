/*
 * Acts on the bus interface as a function driver would. Start fetches the interface and registers
 * one unsolicited-response tag, Send and SendAsync turn command lists into transfer arrays, and
 * Stop gives everything back. Results delivered by bus callbacks are kept in unsolicited_ and
 * asyncResponses_ under lock_, and the Take methods swap them out. Each asynchronous list is a
 * heap record kept in outstanding_ until OnComplete frees it or the destructor does.
 */
#include "hda_function_driver.h"

// Lists the bus never completed are freed here, after Stop has unregistered the tags and released
// the interface.
HdaFunctionDriver::~HdaFunctionDriver() {
  Stop();
  for (AsyncList* list : outstanding_) delete list;
}

NTSTATUS HdaFunctionDriver::Start() {
  NTSTATUS status = stack_.QueryInterface(GUID_HDAUDIO_BUS_INTERFACE_V2, sizeof(bus_), kHdaBusInterfaceV2Version,
                                          reinterpret_cast<INTERFACE*>(&bus_));
  if (!NT_SUCCESS(status)) return status;
  // Set before registering, so that the Stop taken on failure still dereferences the interface the
  // query returned.
  started_ = true;
  status = bus_.RegisterEventCallback(bus_.Context, &HdaFunctionDriver::OnUnsolicited, this, &tag_);
  if (!NT_SUCCESS(status)) Stop();
  return status;
}

void HdaFunctionDriver::Stop() {
  if (!started_) return;
  started_ = false;
  // Extra tags go first, then the main tag, and last the reference the query took.
  for (UCHAR t : extraTags_) bus_.UnregisterEventCallback(bus_.Context, t);
  extraTags_.clear();
  bus_.UnregisterEventCallback(bus_.Context, tag_);
  bus_.InterfaceDereference(bus_.Context);
}

UCHAR HdaFunctionDriver::RegisterExtraTag() {
  UCHAR tag = 0;
  // On failure tag stays 0 and is not recorded, so Stop never unregisters it.
  if (NT_SUCCESS(bus_.RegisterEventCallback(bus_.Context, &HdaFunctionDriver::OnUnsolicited, this, &tag)))
    extraTags_.push_back(tag);
  return tag;
}

NTSTATUS HdaFunctionDriver::Send(const std::vector<ULONG>& commands, std::vector<ULONGLONG>* responses) {
  std::vector<HDAUDIO_CODEC_TRANSFER> list(commands.size());
  for (size_t i = 0; i < commands.size(); ++i) list[i].Output.Command = commands[i];
  // With a null callback the responses are read from list as soon as the call returns, whatever
  // status it gave.
  NTSTATUS status = bus_.TransferCodecVerbs(bus_.Context, static_cast<ULONG>(list.size()), list.data(), nullptr,
                                            nullptr);
  if (responses) {
    responses->clear();
    for (auto& t : list) responses->push_back(t.Input.CompleteResponse);
  }
  return status;
}

NTSTATUS HdaFunctionDriver::SendAsync(const std::vector<ULONG>& commands) {
  auto* list = new AsyncList{this, std::vector<HDAUDIO_CODEC_TRANSFER>(commands.size())};
  for (size_t i = 0; i < commands.size(); ++i) list->transfers[i].Output.Command = commands[i];
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Recorded before the transfer, so a completion that arrives while TransferCodecVerbs is still
    // running finds the list to erase.
    outstanding_.insert(list);
  }
  return bus_.TransferCodecVerbs(bus_.Context, static_cast<ULONG>(commands.size()), list->transfers.data(),
                                 &HdaFunctionDriver::OnComplete, list);
}

void HdaFunctionDriver::OnComplete(HDAUDIO_CODEC_TRANSFER*, PVOID context) {
  // The context is the AsyncList, and the owner is reached through it. The list is deleted only
  // after its responses are copied, outside lock_.
  auto* list = static_cast<AsyncList*>(context);
  HdaFunctionDriver* owner = list->owner;
  {
    std::lock_guard<std::mutex> guard(owner->lock_);
    owner->outstanding_.erase(list);
    for (auto& t : list->transfers) owner->asyncResponses_.push_back(t.Input.CompleteResponse);
  }
  delete list;
}

std::vector<ULONGLONG> HdaFunctionDriver::TakeAsyncResponses() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<ULONGLONG> out;
  out.swap(asyncResponses_);
  return out;
}

void HdaFunctionDriver::OnUnsolicited(HDAUDIO_CODEC_RESPONSE response, PVOID context) {
  auto* self = static_cast<HdaFunctionDriver*>(context);
  // Runs before lock_ is taken, so the hook may itself call TakeUnsolicited or other locking
  // methods.
  if (self->onUnsolicited) self->onUnsolicited(response.CompleteResponse);
  std::lock_guard<std::mutex> guard(self->lock_);
  self->lastCallbackIrql = KeGetCurrentIrql();
  self->unsolicited_.push_back(response.CompleteResponse);
}

std::vector<ULONGLONG> HdaFunctionDriver::TakeUnsolicited() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<ULONGLONG> out;
  out.swap(unsolicited_);
  return out;
}

ULONG HdaFunctionDriver::Read(ULONG command) {
  std::vector<ULONGLONG> r;
  if (!NT_SUCCESS(Send({command}, &r))) return 0;
  // Keeps the low 32 bits, the codec's reply, and drops the valid and SDataIn bits.
  return static_cast<ULONG>(r[0]);
}
