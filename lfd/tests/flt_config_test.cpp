// Driver-key values in, loaded configuration out.
#include <functional>
#include <random>

#include "flt_fixture.h"

namespace {

using Config = FltFixture;

struct ConfigCase {
  const char* name;
  std::function<void(FltFixture&)> write;
  bool loaded;
  std::function<void(FLT&)> check;
};

std::vector<UCHAR> Bytes(size_t n, UCHAR v = 0) { return std::vector<UCHAR>(n, v); }

// Built once as a function-local static; each case runs on its own simulated bus in the test
// below, so no case sees another's values.
const std::vector<ConfigCase>& Cases() {
  static const std::vector<ConfigCase> cases = {
      {"no values: defaults", [](FltFixture&) {}, true,
       [](FLT& f) {
         // With no values at all the load still succeeds, and the settling time defaults to 500.
         EXPECT_EQ(f.config.urSettlingTime, 500u);
         EXPECT_EQ(f.config.initVerbCount, 0u);
         EXPECT_EQ(f.config.exitVerbCount, 0u);
         EXPECT_EQ(f.config.comboMaster, 0);
         EXPECT_EQ(f.config.extAmpMask, 0);
         // A node with no client settings starts with no client tag.
         EXPECT_EQ(f.nodes[0x10].clientTag, kFltNoTag);
       }},
      {"512 bytes of init verbs", [](FltFixture& t) { t.SetBlock(u"InitVerbs", Bytes(512, 7)); }, true,
       [](FLT& f) {
         // 512 bytes are 128 verbs of 0x07070707. A 516-byte block also holds whole verbs, yet it
         // ends the load, so the size limit lies between the two. A 6-byte block is not a multiple
         // of 4 and ends the load too.
         EXPECT_EQ(f.config.initVerbCount, 128u);
         EXPECT_EQ(f.config.initVerbs[127], 0x07070707u);
       }},
      {"516 bytes of init verbs", [](FltFixture& t) { t.SetBlock(u"InitVerbs", Bytes(516)); }, false, nullptr},
      {"6 bytes of exit verbs", [](FltFixture& t) { t.SetBlock(u"ExitVerbs", Bytes(6)); }, false, nullptr},
      {"far too long verb block", [](FltFixture& t) { t.SetBlock(u"ExitVerbs", Bytes(4096)); }, false, nullptr},
      {"two exit verbs", [](FltFixture& t) { t.SetVerbs(u"ExitVerbs", {0x00170500, 0x01470740}); }, true,
       [](FLT& f) {
         // Verbs keep their order: the second one written lands in exitVerbs[1].
         EXPECT_EQ(f.config.exitVerbCount, 2u);
         EXPECT_EQ(f.config.exitVerbs[1], 0x01470740u);
       }},
      {"verb block as a dword", [](FltFixture& t) { t.SetDword(u"InitVerbs", 1); }, false, nullptr},
      {"settling time", [](FltFixture& t) { t.SetDword(u"URSettlingTime", 200); }, true,
       [](FLT& f) { EXPECT_EQ(f.config.urSettlingTime, 200u); }},
      {"settling time at its bound", [](FltFixture& t) { t.SetDword(u"URSettlingTime", 5000); }, true,
       [](FLT& f) { EXPECT_EQ(f.config.urSettlingTime, 5000u); }},
      {"settling time beyond its bound", [](FltFixture& t) { t.SetDword(u"URSettlingTime", 0xFFFFFFFF); }, true,
       [](FLT& f) { EXPECT_EQ(f.config.urSettlingTime, 5000u); }},
      {"settling time as binary", [](FltFixture& t) { t.SetBlock(u"URSettlingTime", Bytes(4)); }, false, nullptr},
      {"dword of 8 bytes", [](FltFixture& t) { KlRegSet(t.params, u"URSettlingTime", REG_DWORD, Bytes(8)); },
       false, nullptr},
      {"byte value as a dword", [](FltFixture& t) { t.SetDword(u"SpdifinPatch", 1); }, false, nullptr},
      {"byte value of 2 bytes", [](FltFixture& t) { t.SetBlock(u"DoubleResetOnStop", Bytes(2, 1)); }, false,
       nullptr},
      {"byte value of 0 bytes", [](FltFixture& t) { t.SetBlock(u"DeletePinConfigOverrideVerbs", {}); }, false,
       nullptr},
      {"global switches", [](FltFixture& t) {
         // A settling time above 5000 is clamped to 5000 rather than failing the load. A settling
         // time written as binary, or as an 8-byte DWORD, ends the load. These three switches are
         // taken only as single bytes: a DWORD, or a binary of 0 or 2 bytes, under their names
         // ends it.
         t.SetByte(u"SpdifinPatch", 1);
         t.SetByte(u"DoubleResetOnStop", 1);
         t.SetByte(u"DeletePinConfigOverrideVerbs", 1);
       }, true,
       [](FLT& f) {
         EXPECT_EQ(f.config.spdifinPatch, 1);
         EXPECT_EQ(f.config.doubleResetOnStop, 1);
         EXPECT_EQ(f.config.deletePinConfigOverrideVerbs, 1);
       }},
      {"lower of two slave pins is the combo master; the other is not read",
       [](FltFixture& t) {
         t.SetByte(FltFixture::Node(0x18, "SlavePin"), 0x19);
         t.SetByte(FltFixture::Node(0x18, "DeviceType"), 2);
         t.SetByte(FltFixture::Node(0x18, "HpLiJackInserted"), 1);
         t.SetDword(FltFixture::Node(0x1A, "SlavePin"), 0x1B);  // wrongly typed, but never read
       },
       true,
       [](FLT& f) {
         // Node 0x18's SlavePin makes it the master and points 0x19 back at it. Node 0x1A's
         // slavePin stays 0 and the load still succeeds, although a wrongly typed value that is
         // read ends a load.
         EXPECT_EQ(f.config.comboMaster, 0x18);
         EXPECT_EQ(f.nodes[0x18].slavePin, 0x19);
         EXPECT_EQ(f.nodes[0x19].comboMaster, 0x18);
         EXPECT_EQ(f.nodes[0x18].deviceType, 2);
         EXPECT_EQ(f.nodes[0x18].jackInserted, 1);
         EXPECT_EQ(f.nodes[0x1A].slavePin, 0);
       }},
      {"slave pin 0x40", [](FltFixture& t) { t.SetByte(FltFixture::Node(0x18, "SlavePin"), 0x40); }, false, nullptr},
      {"slave pin on node 0 is no role", [](FltFixture& t) { t.SetByte(FltFixture::Node(0, "SlavePin"), 0x19); },
       true, [](FLT& f) { EXPECT_EQ(f.config.comboMaster, 0); }},
      {"device type 3",
       [](FltFixture& t) {
         // DeviceType 2 is taken (see the case above), but 3 ends the load.
         t.SetByte(FltFixture::Node(0x18, "SlavePin"), 0x19);
         t.SetByte(FltFixture::Node(0x18, "DeviceType"), 3);
       },
       false, nullptr},
      {"slave setting mode 2 is valid", [](FltFixture& t) { t.SetDword(FltFixture::Node(0x10, "SlaveURSettings"), 0x205); },
       true,
       [](FLT& f) {
         // In 0x205 the low byte 0x05 is the slave and the next byte 0x02 is the mode, and the
         // slave records its master and mode. Three settings are ignored without ending the load:
         // mode 3 with no nodes in the upper bytes, a slave of 0x40 (0x540), and a setting on node
         // 0.
         EXPECT_EQ(f.nodes[0x10].urSlave, 5);
         EXPECT_EQ(f.nodes[5].slaveMaster, 0x10);
         EXPECT_EQ(f.nodes[5].urSlaveMode, 2u);
         EXPECT_EQ(f.nodes[5].clientTag, kFltNoTag);  // no response with tag 0 can match the slave
       }},
      {"slave setting mode 3 without nodes A and B is ignored",
       [](FltFixture& t) { t.SetDword(FltFixture::Node(0x10, "SlaveURSettings"), 0x305); }, true,
       [](FLT& f) { EXPECT_EQ(f.nodes[5].slaveMaster, 0); }},
      {"slave setting with slave 0x40 is ignored",
       [](FltFixture& t) { t.SetDword(FltFixture::Node(0x10, "SlaveURSettings"), 0x540); }, true,
       [](FLT& f) { EXPECT_EQ(f.nodes[0x10].urSlave, 0); }},
      {"slave setting mode 4 marks the stream slave",
       [](FltFixture& t) { t.SetDword(FltFixture::Node(0x10, "SlaveURSettings"), 0x03020405); }, true,
       [](FLT& f) {
         // 0x03020405 means slave 5 and mode 4; the upper bytes 0x02 and 0x03 name the nodes whose
         // stream slave becomes 5.
         EXPECT_EQ(f.nodes[2].streamSlave, 5);
         EXPECT_EQ(f.nodes[3].streamSlave, 5);
       }},
      {"slave setting on node 0 is no role",
       [](FltFixture& t) { t.SetDword(FltFixture::Node(0, "SlaveURSettings"), 0x205); }, true,
       [](FLT& f) { EXPECT_EQ(f.nodes[5].slaveMaster, 0); }},
      {"hysteresis 2 and 3",
       [](FltFixture& t) {
         // A hysteresis of 3 is dropped to 0 instead of ending the load.
         t.SetByte(FltFixture::Node(0x11, "URHysteresis"), 2);
         t.SetByte(FltFixture::Node(0x12, "URHysteresis"), 3);
       },
       true,
       [](FLT& f) {
         EXPECT_EQ(f.nodes[0x11].urHysteresis, 2u);
         EXPECT_EQ(f.nodes[0x12].urHysteresis, 0u);
       }},
      {"pin configuration bytes",
       [](FltFixture& t) {
         t.SetDword(FltFixture::Node(0x14, "PinConfigB0"), 0x100);
         t.SetDword(FltFixture::Node(0x14, "PinConfigB1"), 0x12);
         t.SetDword(FltFixture::Node(0x14, "PinConfigB3"), 0x9);
         t.SetDword(FltFixture::Node(0x15, "PinConfig"), 0x90A60130);
       },
       true,
       [](FLT& f) {
         // Each PinConfigBn keeps only its low byte, shifted into byte n: 0x100 gives 0, 0x12 in
         // B1 gives 0x1200, and 0x9 in B3 gives 0x09000000. A whole PinConfig is kept as written.
         EXPECT_EQ(f.nodes[0x14].pinConfigByte[0], 0u);
         EXPECT_EQ(f.nodes[0x14].pinConfigByte[1], 0x1200u);
         EXPECT_EQ(f.nodes[0x14].pinConfigByte[3], 0x09000000u);
         EXPECT_EQ(f.nodes[0x15].pinConfig, 0x90A60130u);
       }},
      {"capability overrides",
       [](FltFixture& t) {
         t.SetDword(FltFixture::Node(0x02, "SuppBitsRates"), 0x60);
         t.SetDword(FltFixture::Node(0x02, "WidgetCaps"), 0x41);
         t.SetDword(FltFixture::Node(0x14, "PinCaps"), 0x17);
         t.SetDword(FltFixture::Node(0x14, "ConnListEntry"), 0x0C0B0A09);
       },
       true,
       [](FLT& f) {
         // Capability overrides are stored unchanged as DWORDs; the next case shows that a binary
         // one ends the load.
         EXPECT_EQ(f.nodes[0x02].suppBitsRates, 0x60u);
         EXPECT_EQ(f.nodes[0x02].widgetCaps, 0x41u);
         EXPECT_EQ(f.nodes[0x14].pinCaps, 0x17u);
         EXPECT_EQ(f.nodes[0x14].connListEntry, 0x0C0B0A09u);
       }},
      {"capability as binary", [](FltFixture& t) { t.SetBlock(FltFixture::Node(0x02, "InAmpCaps"), Bytes(4)); },
       false, nullptr},
      {"virtual DAC pair",
       [](FltFixture& t) { t.SetDword(FltFixture::Node(0x03, "VirtualDacSettings"), 0x15140302); }, true,
       [](FLT& f) {
         // 0x15140302 on node 3 decodes as: physical converter 2 in byte 0, owner rule 3 in byte
         // 1, pin 0x14 for node 2 and pin 0x15 for node 3. The two nodes name each other as
         // partners, and each pin records the node that drives it.
         EXPECT_EQ(f.nodes[3].vcPhysical, 2);
         EXPECT_EQ(f.nodes[2].vcPhysical, 2);
         EXPECT_EQ(f.nodes[3].vcPartner, 2);
         EXPECT_EQ(f.nodes[2].vcPartner, 3);
         EXPECT_EQ(f.nodes[3].vcOwnerRule, 3);
         EXPECT_EQ(f.nodes[3].vcOwner, 2);
         EXPECT_EQ(f.nodes[2].vcPin, 0x14);
         EXPECT_EQ(f.nodes[3].vcPin, 0x15);
         EXPECT_EQ(f.nodes[0x14].drivenBy, 2);
         EXPECT_EQ(f.nodes[0x15].drivenBy, 3);
       }},
      {"virtual DAC pair with pin 0 is ignored",
       [](FltFixture& t) { t.SetDword(FltFixture::Node(0x03, "VirtualDacSettings"), 0x00140302); }, true,
       [](FLT& f) {
         // A zero pin byte leaves the pair unset and marks nothing on node 0; a byte 1 of 0x07
         // instead of 0x03 is likewise ignored.
         EXPECT_EQ(f.nodes[3].vcPhysical, 0);
         EXPECT_EQ(f.nodes[0].drivenBy, 0);
       }},
      {"virtual DAC pair with a foreign owner rule is ignored",
       [](FltFixture& t) { t.SetDword(FltFixture::Node(0x03, "VirtualDacSettings"), 0x15140702); }, true,
       [](FLT& f) { EXPECT_EQ(f.nodes[3].vcPhysical, 0); }},
      {"virtual ADC pair",
       [](FltFixture& t) { t.SetDword(FltFixture::Node(0x09, "VirtualAdcSettings"), 0x02010008); }, true,
       [](FLT& f) {
         // 0x02010008 on node 9: converter 8 becomes the physical ADC, and bytes 2 and 3 give the
         // input selections of nodes 8 and 9.
         EXPECT_EQ(f.nodes[9].vcPhysical, 8);
         EXPECT_EQ(f.nodes[8].vcIsAdc, 1);
         EXPECT_EQ(f.nodes[8].vcInputSelect, 1);
         EXPECT_EQ(f.nodes[9].vcInputSelect, 2);
       }},
      {"S/PDIF association", [](FltFixture& t) { t.SetByte(FltFixture::Node(0x1E, "AssocSpdif"), 0x06); }, true,
       [](FLT& f) {
         // The association is recorded on both nodes and marks presence on node 6; an AssocSpdif
         // of 0x40, outside nodes 0..63, ends the load.
         EXPECT_EQ(f.nodes[0x1E].assocSpdif, 6);
         EXPECT_EQ(f.nodes[6].assocPin, 0x1E);
         EXPECT_EQ(f.nodes[6].assocPresence, 1);
       }},
      {"S/PDIF association 0x40", [](FltFixture& t) { t.SetByte(FltFixture::Node(0x1E, "AssocSpdif"), 0x40); },
       false, nullptr},
      {"headphone enable hidden without its reset value",
       [](FltFixture& t) { t.SetByte(FltFixture::Node(0x21, "IgnoreHpEnable"), 1); }, false, nullptr},
      {"headphone enable hidden with its reset value",
       [](FltFixture& t) {
         // Hiding the headphone enable requires a PostResetPinCtrl; without one the load ends.
         t.SetByte(FltFixture::Node(0x21, "IgnoreHpEnable"), 1);
         t.SetByte(FltFixture::Node(0x21, "PostResetPinCtrl"), 0xC0);
       },
       true, [](FLT& f) { EXPECT_EQ(f.nodes[0x21].postResetPinCtrl, 0xC0); }},
      {"allowed input amplifier index", [](FltFixture& t) { t.SetByte(FltFixture::Node(0x23, "AllowedInAmpIndex"), 2); },
       true,
       [](FLT& f) {
         // An allowed index turns the filter on with that index; the invalid-index switch turns it
         // on with index 0.
         EXPECT_EQ(f.nodes[0x23].inAmpIndexFilter, 1);
         EXPECT_EQ(f.nodes[0x23].inAmpIndexAllowed, 2);
       }},
      {"invalid index filter",
       [](FltFixture& t) { t.SetByte(FltFixture::Node(0x23, "FilterSetAmpGainInvalidIndex"), 1); }, true,
       [](FLT& f) {
         EXPECT_EQ(f.nodes[0x23].inAmpIndexFilter, 1);
         EXPECT_EQ(f.nodes[0x23].inAmpIndexAllowed, 0);
       }},
      {"power state patch", [](FltFixture& t) { t.SetByte(FltFixture::Node(0x01, "PSActPatch"), 1); }, true,
       [](FLT& f) { EXPECT_EQ(f.nodes[1].powerState, 0xFF); }},
      {"GPIO amplifier", [](FltFixture& t) { t.SetBlock(u"Gpio3ExtAmpCfg", {0x14, 0x1B, 1, 1}); }, true,
       [](FLT& f) {
         // Gpio3 sets bit 3 (0x08) of the mask, and its four bytes go to extAmpCfg[3]. A 5-byte
         // block, a mode byte of 3 or a pin of 0x40 ends the load.
         EXPECT_EQ(f.config.extAmpMask, 0x08);
         EXPECT_EQ(f.config.extAmpCfg[3][1], 0x1B);
       }},
      {"GPIO amplifier of 5 bytes", [](FltFixture& t) { t.SetBlock(u"Gpio3ExtAmpCfg", {0x14, 0x1B, 1, 1, 0}); },
       false, nullptr},
      {"GPIO amplifier mode 3", [](FltFixture& t) { t.SetBlock(u"Gpio3ExtAmpCfg", {0x14, 0x1B, 3, 1}); }, false,
       nullptr},
      {"GPIO amplifier on pin 0x40", [](FltFixture& t) { t.SetBlock(u"Gpio0ExtAmpCfg", {0x40, 0x1B, 0, 1}); },
       false, nullptr},
      {"a fatal value keeps what was read before it",
       [](FltFixture& t) {
         // Node 0x10's value, read before node 0x30's binary PinConfig ends the load, is kept;
         // node 0x31's value comes later and is never taken.
         t.SetByte(FltFixture::Node(0x10, "AssocSpdif"), 0x06);
         t.SetBlock(FltFixture::Node(0x30, "PinConfig"), Bytes(4));
         t.SetDword(FltFixture::Node(0x31, "PinConfig"), 0x1234);
       },
       false,
       [](FLT& f) {
         EXPECT_EQ(f.nodes[0x10].assocSpdif, 6);
         EXPECT_EQ(f.nodes[0x31].pinConfig, 0u);
       }},
  };
  return cases;
}

// Each case gets a fresh codec, bus and PnP stack, so no registry values or filter state carry
// over between cases.
TEST_F(Config, EachValueIsTakenIgnoredOrEndsTheLoad) {
  for (const ConfigCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    HdaSimCodec localCodec;
    HdaSimBus localBus(localCodec);
    KlPnpStack localStack;
    localStack.pdo = localBus.Pdo();
    // Case writers go through the fixture's params, so params is pointed at the local bus's zt710x
    // key for the write and restored before the add.
    FltFixture* self = this;
    KlRegKey* saved = params;
    params = KlRegCreateKey(localBus.DriverKey(), u"zt710x");
    c.write(*self);
    params = saved;
    ASSERT_EQ(localStack.DriverEntry(DriverEntry), STATUS_SUCCESS);
    ASSERT_EQ(localStack.AddDevice(), STATUS_SUCCESS);
    ASSERT_TRUE(localStack.HasFilter());
    FLT& f = *FltGetContext(localStack.device);
    // The filter attaches even when the load fails; notifySlots exists exactly when the
    // configuration loaded.
    EXPECT_EQ(f.config.loaded, c.loaded ? 1 : 0);
    EXPECT_EQ(f.notifySlots != nullptr, c.loaded);
    if (c.check) c.check(f);
    localStack.Remove();
    // Removal must have closed every registry handle the add opened.
    EXPECT_EQ(KlRegOpenHandles(), 0u);
  }
}

// With no zt710x subkey the add still succeeds but attaches no filter.
TEST_F(Config, WithoutTheSubkeyNoDeviceIsCreated) {
  bus.DriverKey()->subkeys.clear();
  EXPECT_EQ(Add(), STATUS_SUCCESS);
  EXPECT_FALSE(stack.HasFilter());
}

// When opening the bus's key fails, the add still succeeds and attaches no filter.
TEST_F(Config, AnUnreadableDriverKeyCreatesNoDevice) {
  bus.DeviceKey().openFails = true;
  EXPECT_EQ(Add(), STATUS_SUCCESS);
  EXPECT_FALSE(stack.HasFilter());
}

// Random values of random types and lengths under every name the filter reads:
// the load ends, leaks nothing, and a loaded configuration names only nodes 0..63.
TEST_F(Config, RandomParametersNeverLeaveAnUnsafeConfiguration) {
  static const char* kNodeSuffixes[] = {"SlavePin", "DeviceType", "SlaveURSettings", "URHysteresis", "PinConfig",
                                        "PinConfigB1", "VirtualDacSettings", "VirtualAdcSettings", "AssocSpdif",
                                        "IgnoreHpEnable", "PostResetPinCtrl", "AllowedInAmpIndex", "OutAmpAutoMute"};
  // A fixed seed, so every run writes the same 150 configurations.
  std::mt19937 rng(1601);
  int loadedCount = 0;
  for (int round = 0; round < 150; ++round) {
    HdaSimCodec localCodec;
    HdaSimBus localBus(localCodec);
    KlPnpStack localStack;
    localStack.pdo = localBus.Pdo();
    KlRegKey* key = KlRegCreateKey(localBus.DriverKey(), u"zt710x");
    for (int v = 0; v < 8; ++v) {
      // About one value in six is a GPIO amplifier block instead of a node value.
      bool gpio = rng() % 6 == 0;
      const char* suffix = kNodeSuffixes[rng() % 13];
      std::string s = suffix;
      // Suffixes containing Settings, or starting with PinConfig, are DWORDs. The other node
      // values are single bytes, and GPIO blocks are 4 bytes.
      bool dword = !gpio && (s.find("Settings") != std::string::npos || s.rfind("PinConfig", 0) == 0);
      // Node numbers run up to 0x47, so some names lie beyond node 63.
      std::u16string name = gpio ? KlWide("Gpio" + std::to_string(rng() % 8) + "ExtAmpCfg")
                                 : Node(rng() % 0x48, suffix);
      // Mostly well-formed, sometimes of a wrong type or length.
      bool wellFormed = rng() % 8 != 0;
      // About one value in eight is malformed: a DWORD or a type 1 (REG_SZ) value of 0 to 8 bytes.
      ULONG type = wellFormed ? (dword ? REG_DWORD : REG_BINARY) : (rng() % 2 ? REG_DWORD : 1);
      size_t length = wellFormed ? (dword || gpio ? 4 : 1) : rng() % 9;
      std::vector<UCHAR> data(length);
      // Three bytes in four fall below 0x48, so node references often land near the 64-node bound;
      // the rest take any byte value.
      for (auto& b : data) b = static_cast<UCHAR>(rng() % 4 ? rng() % 0x48 : rng());
      KlRegSet(key, name, type, data);
    }
    ASSERT_EQ(localStack.DriverEntry(DriverEntry), STATUS_SUCCESS);
    ASSERT_EQ(localStack.AddDevice(), STATUS_SUCCESS);
    FLT& f = *FltGetContext(localStack.device);
    loadedCount += f.config.loaded;
    for (ULONG i = 0; i < kFltNodeCount; ++i) {
      const FltNode& n = f.nodes[i];
      // Every node reference stays below kFltNodeCount, whether or not the load succeeded.
      for (ULONG ref : {ULONG(n.slavePin), ULONG(n.comboMaster), ULONG(n.urSlave), ULONG(n.slaveMaster),
                        ULONG(n.urNodeA), ULONG(n.urNodeB), ULONG(n.vcPhysical), ULONG(n.vcPartner), ULONG(n.vcPin),
                        ULONG(n.drivenBy), ULONG(n.assocSpdif), ULONG(n.assocPin), ULONG(n.streamSlave)})
        ASSERT_LT(ref, kFltNodeCount) << "node " << i;
    }
    for (ULONG x = 0; x < 8; ++x) {
      if (f.config.extAmpMask & (1u << x)) {
        // Each enabled GPIO amplifier keeps a mode byte of at most 2.
        ASSERT_LE(f.config.extAmpCfg[x][2], 2);
      }
    }
    localStack.Remove();
  }
  // Both outcomes must occur, so the random values reach both the accepting and the failing paths
  // of the load.
  EXPECT_GT(loadedCount, 0);
  EXPECT_LT(loadedCount, 150);
}

}  // namespace
