// The driver key of a device as an in-memory tree, opened through handles.
#include <cstddef>
#include <cstring>
#include <mutex>
#include <set>

#include "kernel_test.h"

namespace {

// A HANDLE given to callers is a pointer to one of these. g_handles holds every live one, so Find
// rejects handles that are closed or were never issued.
struct KeyHandle {
  KlRegKey* key;
  ACCESS_MASK access;
};
// g_regLock guards g_handles and the value maps that the Zw and KlReg value calls touch.
std::mutex g_regLock;
std::set<KeyHandle*> g_handles;

// Folds only ASCII letters, for example u"sUB" becomes u"sub". Other characters pass through
// unchanged.
std::u16string Lower(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

// Length counts bytes, so it is divided by the character size; the buffer need not be terminated.
std::u16string FromUnicode(const UNICODE_STRING* s) {
  return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

// The caller must hold g_regLock. Each open makes a distinct handle even for the same key, and
// each stays counted by KlRegOpenHandles until ZwClose.
HANDLE NewHandle(KlRegKey* key, ACCESS_MASK access) {
  auto* h = new KeyHandle{key, access};
  g_handles.insert(h);
  return h;
}

KeyHandle* Find(HANDLE h) {
  auto it = g_handles.find(static_cast<KeyHandle*>(h));
  return it == g_handles.end() ? nullptr : *it;
}

}  // namespace

std::u16string KlWide(const std::string& narrow) { return std::u16string(narrow.begin(), narrow.end()); }

// Splits the path on backslashes and skips empty components, so leading, trailing or doubled
// separators do not matter. For example "A\\b" looks up "a", then "b". The function returns null
// at the first missing component, and parent itself for an empty path. It takes no lock, so
// ZwOpenKey can call it while holding g_regLock.
KlRegKey* KlRegFindKey(KlRegKey* parent, const std::u16string& path) {
  KlRegKey* key = parent;
  size_t start = 0;
  // The <= lets the last component, which has no backslash after it, be looked up. start then
  // becomes size + 1 and the loop ends.
  while (key && start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    auto name = Lower(path.substr(start, end - start));
    if (!name.empty()) {
      auto it = key->subkeys.find(name);
      key = it == key->subkeys.end() ? nullptr : it->second.get();
    }
    start = end + 1;
  }
  return key;
}

// Walks the path the same way as KlRegFindKey. operator[] inserts an empty slot that is filled
// only when missing, so existing keys keep their subkeys and values.
KlRegKey* KlRegCreateKey(KlRegKey* parent, const std::u16string& path) {
  KlRegKey* key = parent;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    auto name = Lower(path.substr(start, end - start));
    if (!name.empty()) {
      auto& slot = key->subkeys[name];
      if (!slot) slot = std::make_unique<KlRegKey>();
      key = slot.get();
    }
    start = end + 1;
  }
  return key;
}

void KlRegSet(KlRegKey* key, const std::u16string& name, ULONG type, std::vector<UCHAR> data) {
  std::lock_guard<std::mutex> guard(g_regLock);
  key->values[Lower(name)] = {type, std::move(data)};
}

void KlRegSetDword(KlRegKey* key, const std::u16string& name, uint32_t v) {
  // Stores the value little-endian: 0x11223344 becomes bytes 44 33 22 11.
  KlRegSet(key, name, REG_DWORD, {UCHAR(v), UCHAR(v >> 8), UCHAR(v >> 16), UCHAR(v >> 24)});
}

void KlRegSetByte(KlRegKey* key, const std::u16string& name, uint8_t v) { KlRegSet(key, name, REG_BINARY, {v}); }

// Returns a pointer into the key's value map after the lock is released, or null when the name is
// absent.
const KlRegValue* KlRegGet(const KlRegKey* key, const std::u16string& name) {
  std::lock_guard<std::mutex> guard(g_regLock);
  auto it = key->values.find(Lower(name));
  return it == key->values.end() ? nullptr : &it->second;
}

size_t KlRegOpenHandles() {
  std::lock_guard<std::mutex> guard(g_regLock);
  return g_handles.size();
}

void InitializeObjectAttributes(OBJECT_ATTRIBUTES* a, UNICODE_STRING* name, ULONG attributes, HANDLE root,
                                PVOID securityDescriptor) {
  // The model keeps no security descriptor, so it records a violation but still fills in the rest.
  if (securityDescriptor) KlViolation("security descriptor on a key the model cannot keep");
  a->Length = sizeof(*a);
  a->RootDirectory = root;
  a->ObjectName = name;
  a->Attributes = attributes;
}

// Only the driver key is modelled. A device without a DriverKey, or one whose openFails is set,
// reports not found, which lets tests make the open fail. The IRQL check records a violation but
// does not stop the open.
NTSTATUS IoOpenDeviceRegistryKey(DEVICE_OBJECT* pdo, ULONG keyType, ACCESS_MASK access, HANDLE* key) {
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) KlViolation("registry opened above PASSIVE_LEVEL");
  if (keyType != PLUGPLAY_REGKEY_DRIVER || !pdo->DriverKey || pdo->DriverKey->openFails)
    return STATUS_OBJECT_NAME_NOT_FOUND;
  std::lock_guard<std::mutex> guard(g_regLock);
  *key = NewHandle(&pdo->DriverKey->root, access);
  return STATUS_SUCCESS;
}

NTSTATUS ZwOpenKey(HANDLE* key, ACCESS_MASK access, OBJECT_ATTRIBUTES* a) {
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) KlViolation("registry opened above PASSIVE_LEVEL");
  // OBJ_KERNEL_HANDLE is the only attribute checked. Case folding is applied whether or not
  // OBJ_CASE_INSENSITIVE is given.
  if (!(a->Attributes & OBJ_KERNEL_HANDLE)) KlViolation("registry key opened without a kernel handle");
  std::lock_guard<std::mutex> guard(g_regLock);
  KeyHandle* parent = Find(a->RootDirectory);
  if (!parent) return STATUS_INVALID_HANDLE;
  auto name = FromUnicode(a->ObjectName);
  KlRegKey* found = KlRegFindKey(parent->key, name);  // names are kept lower-cased
  if (!found) return STATUS_OBJECT_NAME_NOT_FOUND;
  *key = NewHandle(found, access);
  return STATUS_SUCCESS;
}

// Only KeyValuePartialInformation is served. resultLength is set to the full size before any
// buffer check. Below the header size nothing is written. Between the header and the full size
// only the header is filled and STATUS_BUFFER_OVERFLOW is returned. For a DWORD, header 12 plus
// data 4 gives need 16.
NTSTATUS ZwQueryValueKey(HANDLE key, UNICODE_STRING* name, KEY_VALUE_INFORMATION_CLASS cls, PVOID info, ULONG length,
                         ULONG* resultLength) {
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) KlViolation("registry read above PASSIVE_LEVEL");
  std::lock_guard<std::mutex> guard(g_regLock);
  KeyHandle* h = Find(key);
  if (!h || cls != KeyValuePartialInformation) return STATUS_INVALID_PARAMETER;
  auto it = h->key->values.find(Lower(FromUnicode(name)));
  if (it == h->key->values.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  const KlRegValue& v = it->second;
  ULONG header = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
  ULONG need = header + static_cast<ULONG>(v.data.size());
  *resultLength = need;
  if (length < header) return STATUS_BUFFER_TOO_SMALL;
  auto* out = static_cast<KEY_VALUE_PARTIAL_INFORMATION*>(info);
  out->TitleIndex = 0;
  out->Type = v.type;
  out->DataLength = static_cast<ULONG>(v.data.size());
  if (length < need) return STATUS_BUFFER_OVERFLOW;
  if (!v.data.empty()) std::memcpy(out->Data, v.data.data(), v.data.size());
  return STATUS_SUCCESS;
}

NTSTATUS ZwSetValueKey(HANDLE key, UNICODE_STRING* name, ULONG, ULONG type, const void* data, ULONG size) {
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) KlViolation("registry written above PASSIVE_LEVEL");
  std::lock_guard<std::mutex> guard(g_regLock);
  KeyHandle* h = Find(key);
  if (!h) return STATUS_INVALID_HANDLE;
  // The handle must carry every KEY_ALL_ACCESS bit, so a handle opened with KEY_READ is denied.
  if ((h->access & KEY_ALL_ACCESS) != KEY_ALL_ACCESS) return STATUS_ACCESS_DENIED;
  auto bytes = static_cast<const UCHAR*>(data);
  h->key->values[Lower(FromUnicode(name))] = {type, std::vector<UCHAR>(bytes, bytes + size)};
  return STATUS_SUCCESS;
}

// A handle already erased is no longer in g_handles, so a second close finds nothing and records a
// violation.
NTSTATUS ZwClose(HANDLE key) {
  std::lock_guard<std::mutex> guard(g_regLock);
  KeyHandle* h = Find(key);
  if (!h) {
    KlViolation("registry handle closed twice");
    return STATUS_INVALID_HANDLE;
  }
  g_handles.erase(h);
  delete h;
  return STATUS_SUCCESS;
}
