// The values under the driver key's "zt710x" subkey, read once at device
// add; anything not read completely leaves the filter transparent.
#include <cstring>

#include <initializer_list>

#include "flt.h"

namespace {

// Names are built as "n", two lowercase hex digits of the node, then the suffix, so 64 characters
// leave room for the longest suffix read here and its terminator.
constexpr ULONG kNameCapacity = 64;
// Holds a full verb block of 128 four-byte verbs with a few bytes to spare; a value longer than
// the buffer fails the query and is not read at all.
constexpr ULONG kVerbBlockCapacity = 516;

// Registry DWORD and binary data are little-endian, so byte 0 is the low byte: bytes 01 02 03 04
// give 0x04030201.
ULONG LittleEndian32(const UCHAR* b) {
  return static_cast<ULONG>(b[0]) | static_cast<ULONG>(b[1]) << 8 | static_cast<ULONG>(b[2]) << 16 |
         static_cast<ULONG>(b[3]) << 24;
}

// A missing byte value reads as 0; every other failure passes back.
NTSTATUS ReadByteOrZero(HANDLE key, PCWSTR name, UCHAR* value) {
  // Only a missing value is softened; a value of the wrong type or size still fails the whole load
  // through the callers' FLT_TRY.
  NTSTATUS status = FltReadByteValue(key, name, value);
  if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
    *value = 0;
    return STATUS_SUCCESS;
  }
  return status;
}

// Reads one node's values from the subkey; the name buffer is reused by every call, so each
// pointer from Name stays valid only until the next call.
struct NodeReader {
  HANDLE key;
  ULONG node;
  WCHAR name[kNameCapacity];
  PCWSTR Name(PCWSTR suffix) {
    FltNodeValueName(name, kNameCapacity, node, suffix);
    return name;
  }
  NTSTATUS Byte(PCWSTR suffix, UCHAR* v) { return ReadByteOrZero(key, Name(suffix), v); }
  NTSTATUS Dword(PCWSTR suffix, ULONG* v) { return FltReadDwordValue(key, Name(suffix), 0, v); }
};

// Leaves the calling reader on the first failure, so FltLoadConfig sees the failure and keeps
// loaded at 0.
#define FLT_TRY(expr)                    \
  do {                                   \
    NTSTATUS status_ = (expr);           \
    if (!NT_SUCCESS(status_)) return status_; \
  } while (0)

// Starts by reporting zero verbs, so a missing value or a refused block leaves no count behind.
NTSTATUS ReadVerbBlock(HANDLE key, PCWSTR name, ULONG* verbs, ULONG* count) {
  *count = 0;
  UCHAR block[kVerbBlockCapacity];
  ULONG length = 0;
  NTSTATUS status = FltReadBinaryValue(key, name, block, sizeof(block), &length);
  if (status == STATUS_OBJECT_NAME_NOT_FOUND) return STATUS_SUCCESS;
  if (!NT_SUCCESS(status)) return status;
  // Each verb is four bytes, and at most 128 verbs are kept, so 512 bytes is the most accepted: 12
  // bytes give 3 verbs, and 10 bytes are refused.
  if (length % 4 != 0 || length > kFltMaxVerbs * 4) return STATUS_DEVICE_CONFIGURATION_ERROR;
  for (ULONG i = 0; i < length / 4; ++i) verbs[i] = LittleEndian32(block + 4 * i);
  *count = length / 4;
  return STATUS_SUCCESS;
}

// A paced report's work item sleeps up to this long while it holds the stop
// lock, so ReleaseHardware waits at most that long for it.
constexpr ULONG kFltMaxSettlingTime = 5000;

// Global switches first; the three byte switches default to 0 when missing and the settling time
// defaults to 500.
NTSTATUS ReadGlobals(HANDLE key, FltConfig* c) {
  FLT_TRY(ReadByteOrZero(key, KL_WIDE("DeletePinConfigOverrideVerbs"), &c->deletePinConfigOverrideVerbs));
  FLT_TRY(ReadByteOrZero(key, KL_WIDE("SpdifinPatch"), &c->spdifinPatch));
  FLT_TRY(ReadByteOrZero(key, KL_WIDE("DoubleResetOnStop"), &c->doubleResetOnStop));
  FLT_TRY(FltReadDwordValue(key, KL_WIDE("URSettlingTime"), 500, &c->urSettlingTime));
  // A configured 8000 becomes 5000, which bounds how long ReleaseHardware can wait for a paced
  // report.
  if (c->urSettlingTime > kFltMaxSettlingTime) c->urSettlingTime = kFltMaxSettlingTime;
  FLT_TRY(ReadVerbBlock(key, KL_WIDE("InitVerbs"), c->initVerbs, &c->initVerbCount));
  return ReadVerbBlock(key, KL_WIDE("ExitVerbs"), c->exitVerbs, &c->exitVerbCount);
}

// Combo jack: the first node with a slave pin is the master.
NTSTATUS ReadComboJack(NodeReader& r, FltConfig* c, FltNode* nodes, ULONG count) {
  // Called only while no master has been found, so the first node with a nonzero SlavePin wins and
  // later nodes' SlavePin values are never read.
  UCHAR slave;
  FLT_TRY(r.Byte(KL_WIDE("SlavePin"), &slave));
  // A node 0 entry with a slave pin is ignored rather than refused, and the search goes on to the
  // next node.
  if (!slave || r.node == 0) return STATUS_SUCCESS;  // node 0 is the root, never a jack
  // The slave index must fit the node table, since it indexes nodes directly below.
  if (slave >= count) return STATUS_DEVICE_CONFIGURATION_ERROR;
  FltNode& m = nodes[r.node];
  c->comboMaster = static_cast<UCHAR>(r.node);
  // Master and slave both start with no client tag and no pending report, so neither matches a
  // response before the client registers one.
  m.clientTag = kFltNoTag;
  m.reportPending = 0;
  m.slavePin = slave;
  FltNode& s = nodes[slave];
  s.comboMaster = static_cast<UCHAR>(r.node);
  s.clientTag = kFltNoTag;
  s.reportPending = 0;
  FLT_TRY(r.Byte(KL_WIDE("DeviceType"), &m.deviceType));
  // Device types 0, 1 and 2 are the only ones accepted; any other fails the whole load.
  if (m.deviceType > 2) return STATUS_DEVICE_CONFIGURATION_ERROR;
  FLT_TRY(r.Byte(KL_WIDE("HpLiJackInserted"), &m.jackInserted));
  m.awaitingType = 0;
  return STATUS_SUCCESS;
}

// Packs the slave node in byte 0, the mode in byte 1 and two stream nodes in bytes 2 and 3:
// 0x1514030C names slave 0x0C, mode 3, nodes 0x14 and 0x15.
void ApplySlaveSettings(ULONG i, ULONG v, FltNode* nodes, ULONG count) {
  ULONG s = v & 0xFF, mode = (v >> 8) & 0xFF, a = (v >> 16) & 0xFF, b = v >> 24;
  // Invalid settings are dropped silently rather than failing the load, so a zero value (the
  // default when missing) leaves the node untouched.
  if (i == 0 || s == 0 || s >= count || s == i || mode > 4) return;
  // Only modes 3 and 4 use the two stream nodes, so only they must name real nodes other than 0.
  if (mode >= 3 && (a == 0 || a >= count || b == 0 || b >= count)) return;
  if (mode < 3) a = b = 0;  // unused below mode 3, and never an index out of the table
  FltNode& slave = nodes[s];
  FltNode& master = nodes[i];
  slave.slaveMaster = static_cast<UCHAR>(i);
  slave.clientTag = kFltNoTag;  // a slave without a client tag must match no response
  master.urSlave = static_cast<UCHAR>(s);
  for (FltNode* n : {&slave, &master}) {
    n->urSlaveMode = mode;
    n->urNodeA = static_cast<UCHAR>(a);
    n->urNodeB = static_cast<UCHAR>(b);
  }
  master.clientTag = kFltNoTag;
  master.reportPending = 0;
  // With the 0x1514030C example, nodes 0x14 and 0x15 both get streamSlave 0x0C.
  if (mode >= 3) nodes[a].streamSlave = nodes[b].streamSlave = static_cast<UCHAR>(s);
}

// Byte 0 is the physical converter, byte 1 the owner rule, byte 2 the physical converter's pin and
// byte 3 this node's pin; every node index must be nonzero and inside the table.
void ApplyVirtualDac(ULONG i, ULONG v, FltNode* nodes, ULONG count) {
  ULONG p = v & 0xFF, rule = (v >> 8) & 0xFF, pinP = (v >> 16) & 0xFF, pinI = v >> 24;
  if (i == 0 || p == 0 || p == i || p >= count || pinP == 0 || pinP >= count || pinI == 0 || pinI >= count) return;
  // The owner rule may be 0, the physical node or this node; anything else drops the whole
  // setting.
  if (rule != 0 && rule != p && rule != i) return;
  FltNode& g = nodes[i];
  FltNode& ph = nodes[p];
  // Both halves of the pair record the same physical converter and point at each other through
  // vcPartner, and both start owned by the physical one.
  g.vcPhysical = ph.vcPhysical = static_cast<UCHAR>(p);
  g.vcIsAdc = ph.vcIsAdc = 0;
  g.vcPin = static_cast<UCHAR>(pinI);
  ph.vcPin = static_cast<UCHAR>(pinP);
  g.vcOwnerRule = ph.vcOwnerRule = static_cast<UCHAR>(rule);
  g.vcPartner = static_cast<UCHAR>(p);
  ph.vcPartner = static_cast<UCHAR>(i);
  g.vcOwner = g.vcOwnerCounted = ph.vcOwner = ph.vcOwnerCounted = static_cast<UCHAR>(p);
  // Each pin remembers which converter drives it; PrepareHardware reads the pin control of every
  // node with drivenBy set.
  nodes[pinP].drivenBy = static_cast<UCHAR>(p);
  nodes[pinI].drivenBy = static_cast<UCHAR>(i);
}

// Same pairing as ApplyVirtualDac without pins; bytes 2 and 3 are the input selects of the
// physical node and of this node.
void ApplyVirtualAdc(ULONG i, ULONG v, FltNode* nodes, ULONG count) {
  ULONG p = v & 0xFF, rule = (v >> 8) & 0xFF;
  if (i == 0 || p == 0 || p == i || p >= count) return;
  if (rule != 0 && rule != p && rule != i) return;
  FltNode& g = nodes[i];
  FltNode& ph = nodes[p];
  g.vcPhysical = ph.vcPhysical = static_cast<UCHAR>(p);
  g.vcIsAdc = ph.vcIsAdc = 1;
  g.vcOwnerRule = ph.vcOwnerRule = static_cast<UCHAR>(rule);
  g.vcOwner = g.vcOwnerCounted = ph.vcOwner = ph.vcOwnerCounted = static_cast<UCHAR>(p);
  g.vcPartner = static_cast<UCHAR>(p);
  ph.vcPartner = static_cast<UCHAR>(i);
  ph.vcInputSelect = static_cast<UCHAR>((v >> 16) & 0xFF);
  g.vcInputSelect = static_cast<UCHAR>(v >> 24);
}

// Reads every per-node value for node i; several steps write into other nodes, which is why
// ReadAll clears the shared fields of all nodes before the first ReadNode.
NTSTATUS ReadNode(HANDLE key, ULONG i, FltConfig* c, FltNode* nodes, ULONG count) {
  NodeReader r{key, i, {}};
  FltNode& n = nodes[i];
  if (!c->comboMaster) FLT_TRY(ReadComboJack(r, c, nodes, count));
  ULONG v;
  FLT_TRY(r.Dword(KL_WIDE("SlaveURSettings"), &v));
  ApplySlaveSettings(i, v, nodes, count);
  UCHAR b;
  FLT_TRY(r.Byte(KL_WIDE("URHysteresis"), &b));
  // Only 1 and 2 are kept, and never on node 0; any other byte turns hysteresis off.
  n.urHysteresis = (b == 1 || b == 2) && i != 0 ? b : 0;
  // A node with hysteresis starts with no client tag.
  if (n.urHysteresis) n.clientTag = kFltNoTag;
  FLT_TRY(r.Dword(KL_WIDE("PinConfig"), &n.pinConfig));
  static const PCWSTR kByteNames[4] = {KL_WIDE("PinConfigB0"), KL_WIDE("PinConfigB1"), KL_WIDE("PinConfigB2"),
                                       KL_WIDE("PinConfigB3")};
  for (ULONG k = 0; k < 4; ++k) {
    FLT_TRY(r.Dword(kByteNames[k], &v));
    // A nonzero value replaces the byte at its position in the pin configuration: PinConfigB1 =
    // 0x40 gives 0x4000; B3 takes the whole value shifted up 24, so only its low byte survives. A
    // zero value leaves the entry as it was.
    if (v) n.pinConfigByte[k] = k == 3 ? v << 24 : (v & 0xFF) << (8 * k);
  }
  FLT_TRY(r.Dword(KL_WIDE("ConnListLength"), &n.connListLength));
  FLT_TRY(r.Dword(KL_WIDE("SuppBitsRates"), &n.suppBitsRates));
  FLT_TRY(r.Dword(KL_WIDE("InAmpCaps"), &n.inAmpCaps));
  FLT_TRY(r.Dword(KL_WIDE("OutAmpCaps"), &n.outAmpCaps));
  FLT_TRY(r.Dword(KL_WIDE("WidgetCaps"), &n.widgetCaps));
  FLT_TRY(r.Dword(KL_WIDE("SuppStreamFormats"), &n.suppStreamFormats));
  FLT_TRY(r.Dword(KL_WIDE("PinCaps"), &n.pinCaps));
  FLT_TRY(r.Dword(KL_WIDE("SubNodeCount"), &n.subNodeCount));
  FLT_TRY(r.Dword(KL_WIDE("SuppPowerStates"), &n.suppPowerStates));
  FLT_TRY(r.Dword(KL_WIDE("VirtualDacSettings"), &v));
  ApplyVirtualDac(i, v, nodes, count);
  FLT_TRY(r.Dword(KL_WIDE("VirtualAdcSettings"), &v));
  ApplyVirtualAdc(i, v, nodes, count);
  FLT_TRY(r.Dword(KL_WIDE("ConnListEntry"), &n.connListEntry));
  FLT_TRY(r.Byte(KL_WIDE("OutAmpAutoMute"), &n.outAmpAutoMute));
  n.muteSetLeft = n.muteSetRight = 0;
  FLT_TRY(r.Byte(KL_WIDE("AssocSpdif"), &b));
  // An out-of-range association fails the whole load rather than being dropped.
  if (b >= count) return STATUS_DEVICE_CONFIGURATION_ERROR;
  // The association is kept both ways: the pin records its S/PDIF node, and that node records the
  // pin and starts with presence 1.
  if (b && i != 0) {
    n.assocSpdif = b;
    nodes[b].assocPin = static_cast<UCHAR>(i);
    nodes[b].assocPresence = 1;
  }
  FLT_TRY(r.Byte(KL_WIDE("IgnoreHpEnable"), &n.ignoreHpEnable));
  // This read has no zero default, so IgnoreHpEnable without PostResetPinCtrl fails the whole
  // load.
  if (n.ignoreHpEnable) FLT_TRY(FltReadByteValue(key, r.Name(KL_WIDE("PostResetPinCtrl")), &n.postResetPinCtrl));
  FLT_TRY(r.Byte(KL_WIDE("PSActPatch"), &n.psActPatch));
  // 0xFF marks the power state as not yet known; PrepareHardware sets it to 3.
  n.powerState = 0xFF;
  FLT_TRY(r.Byte(KL_WIDE("InvertCopyBit"), &n.invertCopyBit));
  // A present AllowedInAmpIndex turns the filter on and names the one allowed index; when it is
  // missing, FilterSetAmpGainInvalidIndex decides whether to filter, with index 0 allowed; any
  // other read failure ends the load.
  NTSTATUS status = FltReadByteValue(key, r.Name(KL_WIDE("AllowedInAmpIndex")), &b);
  if (NT_SUCCESS(status)) {
    n.inAmpIndexAllowed = b;
    n.inAmpIndexFilter = 1;
  } else if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
    FLT_TRY(r.Byte(KL_WIDE("FilterSetAmpGainInvalidIndex"), &b));
    n.inAmpIndexFilter = b != 0;
    n.inAmpIndexAllowed = 0;
  } else {
    return status;
  }
  return STATUS_SUCCESS;
}

// Up to eight GPIO amplifier entries, named Gpio0ExtAmpCfg to Gpio7ExtAmpCfg; each present one
// sets its bit in extAmpMask.
NTSTATUS ReadGpios(HANDLE key, FltConfig* c, ULONG count) {
  c->extAmpMask = 0;
  for (ULONG x = 0; x < 8; ++x) {
    WCHAR name[kNameCapacity];
    static const WCHAR kPrefix[] = KL_WIDE("Gpio"), kSuffix[] = KL_WIDE("ExtAmpCfg");
    ULONG k = 0;
    // The prefix loop skips the terminator and the suffix loop copies it, so for x = 3 the name is
    // "Gpio3ExtAmpCfg" with one terminator.
    for (WCHAR ch : kPrefix)
      if (ch) name[k++] = ch;
    name[k++] = static_cast<WCHAR>(KL_WIDE('0') + x);
    for (WCHAR ch : kSuffix) name[k++] = ch;
    UCHAR cfg[4];
    ULONG length = 0;
    NTSTATUS status = FltReadBinaryValue(key, name, cfg, sizeof(cfg), &length);
    if (status == STATUS_OBJECT_NAME_NOT_FOUND) continue;
    if (!NT_SUCCESS(status)) return status;
    // Exactly four bytes: pins A and B inside the table and a mode of 0 to 2; a bad entry fails
    // the whole load.
    if (length != 4 || cfg[2] > 2 || cfg[0] >= count || cfg[1] >= count) return STATUS_DEVICE_CONFIGURATION_ERROR;
    c->extAmpMask |= static_cast<UCHAR>(1u << x);
    std::memcpy(c->extAmpCfg[x], cfg, 4);
  }
  return STATUS_SUCCESS;
}

// Globals first, then the per-node fields that ReadNode can set on other nodes are cleared for
// every node, so a value set for node 5 while reading node 2 is not wiped when node 5 is read.
NTSTATUS ReadAll(HANDLE key, FltConfig* c, FltNode* nodes, ULONG count) {
  FLT_TRY(ReadGlobals(key, c));
  for (ULONG i = 0; i < count; ++i) {
    FltNode& n = nodes[i];
    n.assocPin = n.comboMaster = n.slavePin = 0;
    n.urHysteresis = 0;
    n.slaveMaster = n.urSlave = 0;
    n.urSlaveMode = 0;
    n.urNodeA = n.urNodeB = n.clientUrEnable = n.presence = 0;
    n.clientTag = kFltNoTag;
  }
  // Clearing the master lets ReadComboJack search again from node 0.
  c->comboMaster = 0;
  for (ULONG i = 0; i < count; ++i) FLT_TRY(ReadNode(key, i, c, nodes, count));
  return ReadGpios(key, c, count);
}

}  // namespace

// Node 0x1A with suffix "PinConfig" gives "n1aPinConfig"; the suffix is cut short if it would not
// fit before the terminator.
void FltNodeValueName(WCHAR* buffer, ULONG capacity, ULONG node, PCWSTR suffix) {
  static const WCHAR kHex[] = KL_WIDE("0123456789abcdef");
  ULONG k = 0;
  buffer[k++] = KL_WIDE('n');
  buffer[k++] = kHex[(node >> 4) & 0xF];
  buffer[k++] = kHex[node & 0xF];
  while (*suffix && k + 1 < capacity) buffer[k++] = *suffix++;
  buffer[k] = 0;
}

// Case-insensitive kernel handle, relative to the parent key.
NTSTATUS FltOpenSubKey(HANDLE parent, PCWSTR name, ACCESS_MASK access, HANDLE* key) {
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, name);
  OBJECT_ATTRIBUTES a;
  InitializeObjectAttributes(&a, &s, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, parent, nullptr);
  return ZwOpenKey(key, access, &a);
}

namespace {

// A value of at most a few bytes, read whole into the caller's record.
union SmallValue {
  // Room for the value header plus up to 8 data bytes, enough for the one-byte and four-byte
  // values read through it.
  KEY_VALUE_PARTIAL_INFORMATION info;
  UCHAR bytes[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 8];
};

// A larger value does not fit the record and fails the query; the callers report that as a
// configuration error.
NTSTATUS QuerySmallValue(HANDLE key, PCWSTR name, SmallValue* out) {
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, name);
  ULONG got = 0;
  return ZwQueryValueKey(key, &s, KeyValuePartialInformation, out, sizeof(*out), &got);
}

}  // namespace

// Byte values are stored as one-byte REG_BINARY; a missing one is passed back as not found so
// callers can choose a default.
NTSTATUS FltReadByteValue(HANDLE key, PCWSTR name, UCHAR* value) {
  SmallValue v;
  NTSTATUS status = QuerySmallValue(key, name, &v);
  if (status == STATUS_OBJECT_NAME_NOT_FOUND) return status;
  if (!NT_SUCCESS(status) || v.info.Type != REG_BINARY || v.info.DataLength != 1)
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  *value = v.info.Data[0];
  return STATUS_SUCCESS;
}

// DWORD values must be REG_DWORD of exactly four bytes; a missing one yields the given default.
NTSTATUS FltReadDwordValue(HANDLE key, PCWSTR name, ULONG defaultValue, ULONG* value) {
  SmallValue v;
  NTSTATUS status = QuerySmallValue(key, name, &v);
  if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
    *value = defaultValue;
    return STATUS_SUCCESS;
  }
  if (!NT_SUCCESS(status) || v.info.Type != REG_DWORD || v.info.DataLength != 4)
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  *value = LittleEndian32(v.info.Data);
  return STATUS_SUCCESS;
}

// Allocates the header plus the caller's capacity from paged pool, so it runs only at passive
// level; a missing value is passed back and *length is left as it was.
NTSTATUS FltReadBinaryValue(HANDLE key, PCWSTR name, void* out, ULONG capacity, ULONG* length) {
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, name);
  ULONG size = static_cast<ULONG>(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data)) + capacity;
  auto* info = static_cast<KEY_VALUE_PARTIAL_INFORMATION*>(ExAllocatePoolWithTag(PagedPool, size, kFltPoolTag));
  if (!info) return STATUS_INSUFFICIENT_RESOURCES;
  ULONG got = 0;
  NTSTATUS status = ZwQueryValueKey(key, &s, KeyValuePartialInformation, info, size, &got);
  if (status != STATUS_OBJECT_NAME_NOT_FOUND) {
    // Data longer than the capacity is refused even if the query succeeded.
    if (!NT_SUCCESS(status) || info->Type != REG_BINARY || info->DataLength > capacity) {
      status = STATUS_DEVICE_CONFIGURATION_ERROR;
    } else {
      std::memcpy(out, info->Data, info->DataLength);
      *length = info->DataLength;
    }
  }
  ExFreePoolWithTag(info, kFltPoolTag);
  return status;
}

// Writes in the same one-byte REG_BINARY form that FltReadByteValue accepts.
NTSTATUS FltWriteByteValue(HANDLE key, PCWSTR name, UCHAR value) {
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, name);
  return ZwSetValueKey(key, &s, 0, REG_BINARY, &value, 1);
}

// Opens the driver key and its zt710x subkey for writing, then stores the byte under the node's
// value name; the handles are closed on every path.
NTSTATUS FltWriteNodeValue(DEVICE_OBJECT* pdo, ULONG node, PCWSTR suffix, UCHAR value) {
  HANDLE driverKey, subKey;
  NTSTATUS status = IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &driverKey);
  if (!NT_SUCCESS(status)) return status;
  status = FltOpenSubKey(driverKey, KL_WIDE("zt710x"), KEY_ALL_ACCESS, &subKey);
  if (NT_SUCCESS(status)) {
    WCHAR name[kNameCapacity];
    FltNodeValueName(name, kNameCapacity, node, suffix);
    status = FltWriteByteValue(subKey, name, value);
    ZwClose(subKey);
  }
  ZwClose(driverKey);
  return status;
}

// loaded becomes 1 only when every value was read; on a failure the node table may still hold what
// was read before it.
void FltLoadConfig(DEVICE_OBJECT* pdo, FltConfig* config, FltNode* nodes, ULONG count) {
  config->loaded = 0;
  HANDLE driverKey, subKey;
  if (!NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &driverKey))) return;
  if (NT_SUCCESS(FltOpenSubKey(driverKey, KL_WIDE("zt710x"), KEY_READ, &subKey))) {
    if (NT_SUCCESS(ReadAll(subKey, config, nodes, count))) config->loaded = 1;
    ZwClose(subKey);
  }
  ZwClose(driverKey);
}
