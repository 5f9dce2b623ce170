// Client verb list -> what reached the codec -> what the client got back, for
// each rewriting rule; and a randomised run on a fully configured codec.
#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <tuple>

#include "flt_fixture.h"
#include "flt_transfer.h"

namespace {

// One rewriting rule as a table row: the configuration, the lists sent ahead, the client's list,
// the list expected on the bus and the low halves expected back. The sent list can be longer than
// the client's, as the function reset row turns one verb into nine.
struct RewriteCase {
  // Printed by PrintTo and, with every character but letters and digits dropped, used as the
  // parameter's name, so two rows must not reduce to the same letters.
  const char* name;
  std::function<void(FltFixture&)> configure;  // registry and codec, before start
  std::vector<ULONG> before;                   // sent and forgotten first (after the first transfer)
  // The list whose bus traffic is captured; the test requires exactly one response per entry,
  // whatever the filter sends for it.
  std::vector<ULONG> client;
  std::vector<ULONG> sent;
  // Only the first min(responses, responses received) entries are checked, so a shorter vector
  // such as {0} leaves later entries unchecked.
  std::vector<std::optional<ULONG>> responses;  // low halves; nullopt: not compared
};

// Sets up a virtual DAC pair with the given rule in bits 8..15 of the setting; with rule 3 the
// value written is 0x15140002 | 0x300 = 0x15140302, the same value ConfigureAll uses.
void Dac(FltFixture& t, ULONG rule) {
  // Logical DAC 3 on physical converter 2; pin 0x14 follows 2, pin 0x15 follows 3.
  t.SetDword(FltFixture::Node(0x03, "VirtualDacSettings"), 0x15140002 | rule << 8);
  // The converter's own format; the handover rows expect exactly 0x4011 to be written back to node
  // 2 and read back for node 3.
  t.codec.Node(2).format = 0x4011;
}

// Marks a response that is not compared, as for the Function Reset entry whose answer the row
// leaves open.
const auto N_ = std::nullopt;

// Built once for INSTANTIATE_TEST_SUITE_P; each row then runs at codec address 0 and at 5.
std::vector<RewriteCase> Cases() {
  return {
      {"a list with no configured node passes unchanged",
       [](FltFixture& t) { t.codec.Node(0x10).parameters[0x09] = 0x400001; }, {},
       {V(0x10, kVerbGetParameter, 0x09), V(0x11, kVerbSetPowerState, 0)},
       {V(0x10, kVerbGetParameter, 0x09), V(0x11, kVerbSetPowerState, 0)}, {0x400001, 0}},
      {"node ids of 64 and above pass untouched",
       [](FltFixture& t) { t.SetDword(FltFixture::Node(0x01, "PinConfig"), 0x11111111); }, {},
       {V(0x41, kVerbGetConfigDefault), V(0x81, kVerbSetPinCtrl, 0xC0)},
       {V(0x41, kVerbGetConfigDefault), V(0x81, kVerbSetPinCtrl, 0xC0)}, {0, 0}},
      {"function reset brings the configuration back",
       [](FltFixture& t) {
         // The first stored verb carries address bits 0x7, but the expected list has 0x00170500
         // (then addressed by AtAll), so the stored address nibble is not what reaches the codec.
         t.SetVerbs(u"InitVerbs", {0x70170500, 0x00470701});
         t.SetByte(FltFixture::Node(0x21, "IgnoreHpEnable"), 1);
         // Stored as 0xC0 but expected on the bus as 0x40: with IgnoreHpEnable on node 0x21 the
         // 0x80 bit is not sent.
         t.SetByte(FltFixture::Node(0x21, "PostResetPinCtrl"), 0xC0);
         // Associating the pin with converter 0x06 adds the GetDigConv read-back of 0x06 and the
         // 0x1E unsolicited enable (0x80 with the own tag, here 1) to the reset's list.
         t.SetByte(FltFixture::Node(0x1E, "AssocSpdif"), 0x06);
         // GPIO 0 with polarity 1 on pin 0x14: after reset the expected data is 0 while mask and
         // direction get bit 0 (value 1).
         t.SetBlock(u"Gpio0ExtAmpCfg", {0x14, 0, 0, 1});
       },
       {}, {V(0x01, kVerbFunctionReset)},
       {V(0x01, kVerbFunctionReset), 0x00170500, 0x00470701, V(1, kVerbSetGpioData, 0), V(1, kVerbSetGpioMask, 1),
        V(1, kVerbSetGpioDir, 1), V(0x06, kVerbGetDigConv), V(0x21, kVerbSetPinCtrl, 0x40),
        V(0x1E, kVerbSetUnsol, 0x81)},
       {0}},
      {"function reset of another node is an ordinary verb",
       [](FltFixture& t) { t.SetVerbs(u"InitVerbs", {0x00170500}); }, {}, {V(0x02, kVerbFunctionReset)},
       {V(0x02, kVerbFunctionReset)}, {0}},
      {"D0 on node 7 enables node 0x0F's responses first",
       [](FltFixture& t) { t.SetByte(u"SpdifinPatch", 1); }, {}, {V(0x07, kVerbSetPowerState, 0)},
       {V(0x0F, kVerbSetUnsol, 0x80), V(0x07, kVerbSetPowerState, 0)}, {0}},
      {"node 0x0F's responses are the filter's under the patch",
       [](FltFixture& t) {
         // Under the patch a client SetUnsol on 0x0F is sent as a GetUnsol with the same payload,
         // so the codec keeps the 0x80 set on the next line.
         t.SetByte(u"SpdifinPatch", 1);
         t.codec.Node(0x0F).unsol = 0x80;
       },
       {}, {V(0x0F, kVerbSetUnsol, 0x85)}, {V(0x0F, kVerbGetUnsol, 0x85)}, {0}},
      {"hidden headphone enable",
       [](FltFixture& t) {
         t.SetByte(FltFixture::Node(0x21, "IgnoreHpEnable"), 1);
         // The client's 0xC0 goes out as 0x40, yet its GetPinCtrl answers 0xC0: the client reads
         // back what it wrote.
         t.SetByte(FltFixture::Node(0x21, "PostResetPinCtrl"), 0x40);
       },
       {}, {V(0x21, kVerbSetPinCtrl, 0xC0), V(0x21, kVerbGetPinCtrl)},
       {V(0x21, kVerbSetPinCtrl, 0x40), V(0x21, kVerbGetPinCtrl)}, {0, 0xC0}},
      {"one byte of the configuration default",
       [](FltFixture& t) {
         // Replaces byte 1 of the configuration default: the codec's 0x90A60130 reads as
         // 0x90A61230.
         t.SetDword(FltFixture::Node(0x12, "PinConfigB1"), 0x12);
         t.codec.Node(0x12).configDefault = 0x90A60130;
       },
       {}, {V(0x12, kVerbGetConfigDefault)}, {V(0x12, kVerbGetConfigDefault)}, {0x90A61230}},
      {"S/PDIF pin: presence detect hidden, jack detect override set",
       [](FltFixture& t) {
         t.SetByte(FltFixture::Node(0x1E, "AssocSpdif"), 0x06);
         // Pin capabilities 0x17 read back as 0x10, bits 0..2 cleared.
         t.codec.Node(0x1E).parameters[0x0C] = 0x17;
         // Read back as 0x01451120 | 0x100: bit 8, the jack-detect override of the HDA
         // configuration default, is set.
         t.codec.Node(0x1E).configDefault = 0x01451120;
       },
       {}, {V(0x1E, kVerbGetParameter, 0x0C), V(0x1E, kVerbGetConfigDefault)},
       {V(0x1E, kVerbGetParameter, 0x0C), V(0x1E, kVerbGetConfigDefault)}, {0x10, 0x01451120 | 0x100}},
      {"capability overrides",
       [](FltFixture& t) {
         t.SetDword(FltFixture::Node(0x04, "SuppBitsRates"), 0x60);
         // Answers only the connection-list read at offset 0; the read at offset 4 gets the
         // codec's 0x11 from the next line.
         t.SetDword(FltFixture::Node(0x0D, "ConnListEntry"), 0x0C0B0A09);
         t.codec.Node(0x0D).connListEntry = 0x11;
       },
       {}, {V(0x04, kVerbGetParameter, 0x0A), V(0x0D, kVerbGetConnListEntry, 0), V(0x0D, kVerbGetConnListEntry, 4)},
       {V(0x04, kVerbGetParameter, 0x0A), V(0x0D, kVerbGetConnListEntry, 0), V(0x0D, kVerbGetConnListEntry, 4)},
       {0x60, 0x0C0B0A09, 0x11}},
      {"power state as the client set it",
       [](FltFixture& t) { t.SetByte(FltFixture::Node(0x22, "PSActPatch"), 1); }, {},
       {V(0x22, kVerbSetPowerState, 0), V(0x22, kVerbGetPowerState)},
       {V(0x22, kVerbSetPowerState, 0), V(0x22, kVerbGetPowerState)}, {0, 0x30}},
      {"an input amplifier index that is not allowed is not set",
       [](FltFixture& t) {
         // Only input amplifier index 2 may be set; the row's 0x7105 (input, left and right, index
         // 1, gain 5) is replaced by a harmless GetParameter 0x09 while 0x7205 goes through.
         t.SetByte(FltFixture::Node(0x23, "AllowedInAmpIndex"), 2);
         t.codec.Node(0x23).parameters[0x09] = 0x400000;
       },
       {}, {V4(0x23, kVerb4SetAmp, 0x7105), V4(0x23, kVerb4SetAmp, 0x7205)},
       {V(0x23, kVerbGetParameter, 0x09), V4(0x23, kVerb4SetAmp, 0x7205)}, {0, 0}},
      {"gain 0 mutes while the client keeps its mute bit",
       [](FltFixture& t) { t.SetByte(FltFixture::Node(0x0C, "OutAmpAutoMute"), 1); }, {},
       {V4(0x0C, kVerb4SetAmp, 0xA000), V4(0x0C, kVerb4GetAmp, 0xA000)},
       {V4(0x0C, kVerb4SetAmp, 0xA000), V4(0x0C, kVerb4SetAmp, 0xA080), V4(0x0C, kVerb4GetAmp, 0xA000)}, {0, 0x00}},
      {"a reset before a set keeps the client's mute view",
       [](FltFixture& t) { t.SetByte(FltFixture::Node(0x0C, "OutAmpAutoMute"), 1); }, {},
       {V(0x01, kVerbFunctionReset), V4(0x0C, kVerb4SetAmp, 0xA000), V4(0x0C, kVerb4GetAmp, 0xA000)},
       {V(0x01, kVerbFunctionReset), V4(0x0C, kVerb4SetAmp, 0xA000), V4(0x0C, kVerb4SetAmp, 0xA080),
        V4(0x0C, kVerb4GetAmp, 0xA000)},
       {N_, 0, 0x00}},
      {"gain 0 with the mute bit set needs no second verb",
       [](FltFixture& t) { t.SetByte(FltFixture::Node(0x0C, "OutAmpAutoMute"), 1); }, {},
       {V4(0x0C, kVerb4SetAmp, 0x9080)}, {V4(0x0C, kVerb4SetAmp, 0x9080)}, {0}},
      {"gain 0 that the client never set keeps the codec's mute bit",
       [](FltFixture& t) {
         t.SetByte(FltFixture::Node(0x0C, "OutAmpAutoMute"), 1);
         // The codec's left output amplifier is already muted; since the client never set it,
         // GetAmp 0xA000 answers 0x80.
         t.codec.Node(0x0C).ampOut[0] = 0x80;
       },
       {}, {V4(0x0C, kVerb4GetAmp, 0xA000)}, {V4(0x0C, kVerb4GetAmp, 0xA000)}, {0x80}},
      {"Copy bit inverted both ways",
       [](FltFixture& t) { t.SetByte(FltFixture::Node(0x06, "InvertCopyBit"), 1); }, {},
       {V(0x06, kVerbSetDigConv1, 0x11), V(0x06, kVerbGetDigConv)},
       {V(0x06, kVerbSetDigConv1, 0x01), V(0x06, kVerbGetDigConv)}, {0, 0x11}},
      {"virtual converter: the partner's stream keeps the converter (rule 0)", [](FltFixture& t) { Dac(t, 0); },
       {V(0x02, kVerbSetConvStream, 0x10)},
       {V(0x03, kVerbSetConvStream, 0x50), V4(0x03, kVerb4GetFormat, 0), V(0x03, kVerbGetConvStream)},
       {kPlaceholder, kPlaceholder, kPlaceholder}, {0, 0x4011, 0x50}},
      {"virtual converter: owner rule g takes it over",
       [](FltFixture& t) {
         // Rule 3 makes the node-3 side take the converter; the auto-mute on logical node 3 is why
         // its handed-over 0xA000 is written to node 2 as 0xA080.
         Dac(t, 3);
         t.SetByte(FltFixture::Node(0x03, "OutAmpAutoMute"), 1);
         t.SetByte(FltFixture::Node(0x14, "IgnoreHpEnable"), 1);
         t.SetByte(FltFixture::Node(0x14, "PostResetPinCtrl"), 0);
       },
       {V(0x02, kVerbSetConvStream, 0x10), V(0x14, kVerbSetPinCtrl, 0x80), V(0x15, kVerbSetPinCtrl, 0x80),
        V4(0x03, kVerb4SetAmp, 0xA000), V4(0x03, kVerb4SetAmp, 0x9025)},
       {V(0x03, kVerbSetConvStream, 0x50)},
       {V(0x02, kVerbSetConvStream, 0), V4(0x02, kVerb4SetFormat, 0x4011), V4(0x02, kVerb4SetAmp, 0xA080),
        V4(0x02, kVerb4SetAmp, 0x9025), V(0x14, kVerbSetPinCtrl, 0), V(0x15, kVerbSetPinCtrl, 0xC0),
        V(0x02, kVerbSetConvStream, 0x50)},
       {0}},
      {"virtual converter: a start on the idle pair switches its pins", [](FltFixture& t) { Dac(t, 0); }, {},
       {V(0x02, kVerbSetConvStream, 0x12)},
       {V(0x15, kVerbSetPinCtrl, 0), V(0x14, kVerbSetPinCtrl, 0x40), V(0x02, kVerbSetConvStream, 0x12)}, {0}},
      {"virtual converter: a new stream on the streaming owner leaves its pins", [](FltFixture& t) { Dac(t, 0); },
       {V(0x02, kVerbSetConvStream, 0x12)}, {V(0x02, kVerbSetConvStream, 0x34), V(0x02, kVerbGetConvStream)},
       {V(0x02, kVerbSetConvStream, 0x34), kPlaceholder}, {0, 0x34}},
      {"virtual converter: stopping the owner hands the converter to the streaming partner",
       [](FltFixture& t) { Dac(t, 0); }, {V(0x02, kVerbSetConvStream, 0x10), V(0x03, kVerbSetConvStream, 0x52)},
       {V(0x02, kVerbSetConvStream, 0x00), V(0x03, kVerbGetConvStream)},
       {V(0x02, kVerbSetConvStream, 0), V4(0x02, kVerb4SetFormat, 0x4011), V4(0x02, kVerb4SetAmp, 0xA000),
        V4(0x02, kVerb4SetAmp, 0x9000), V(0x14, kVerbSetPinCtrl, 0), V(0x15, kVerbSetPinCtrl, 0x40),
        V(0x02, kVerbSetConvStream, 0x52), kPlaceholder},
       {0, 0x52}},
      {"virtual converter: the first read-backs give both nodes the converter's stream",
       [](FltFixture& t) {
         Dac(t, 0);
         // The converter already streams 0x34; node 3's first GetConvStream answers 0x34 without
         // reaching the bus.
         t.codec.Node(2).stream = 0x34;
       },
       {}, {V(0x03, kVerbGetConvStream)}, {kPlaceholder}, {0x34}},
      {"virtual converter power: the more powered request wins", [](FltFixture& t) { Dac(t, 0); },
       {V(0x02, kVerbSetPowerState, 0)},
       {V(0x03, kVerbSetPowerState, 3), V(0x03, kVerbGetPowerState)},
       {V(0x02, kVerbSetPowerState, 0), V(0x02, kVerbGetPowerState)}, {0, 0x33}},
      {"virtual converter amplifier: the client's view while another owns it", [](FltFixture& t) { Dac(t, 0); }, {},
       {V4(0x03, kVerb4SetAmp, 0xA045), V4(0x03, kVerb4GetAmp, 0xA000), V4(0x02, kVerb4GetAmp, 0xA000)},
       {kPlaceholder, V4(0x02, kVerb4GetAmp, 0xA000), V4(0x02, kVerb4GetAmp, 0xA000)}, {0, 0x45, 0x00}},
      {"virtual ADC pair: the new owner's input is selected",
       [](FltFixture& t) { t.SetDword(FltFixture::Node(0x09, "VirtualAdcSettings"), 0x02090008); }, {},
       {V(0x09, kVerbSetConvStream, 0x30)},
       {V(0x08, kVerbSetConvStream, 0), V4(0x08, kVerb4SetFormat, 0), V4(0x08, kVerb4SetAmp, 0x6000),
        V4(0x08, kVerb4SetAmp, 0x5000), V(0x08, kVerbSetConnSelect, 2), V(0x08, kVerbSetConvStream, 0x30)},
       {0}},
      {"D3 to the function group turns a polarity-1 amplifier's bit off",
       [](FltFixture& t) { t.SetBlock(u"Gpio1ExtAmpCfg", {0x14, 0, 0, 1}); },
       {V(0x01, kVerbSetPowerState, 0), V(0x14, kVerbSetPinCtrl, 0x40)},
       {V(0x01, kVerbSetPowerState, 3)}, {V(0x01, kVerbSetPowerState, 3), V(0x01, kVerbSetGpioData, 0x00)}, {0}},
      {"D3 to the function group turns a polarity-0 amplifier's bit on",
       [](FltFixture& t) { t.SetBlock(u"Gpio1ExtAmpCfg", {0x14, 0, 0, 0}); },
       {V(0x01, kVerbSetPowerState, 0), V(0x14, kVerbSetPinCtrl, 0x40)}, {V(0x01, kVerbSetPowerState, 3)},
       {V(0x01, kVerbSetPowerState, 3), V(0x01, kVerbSetGpioData, 0x02)}, {0}},
      {"In Enable alone turns a pin's amplifier on",
       [](FltFixture& t) { t.SetBlock(u"Gpio1ExtAmpCfg", {0x14, 0, 0, 1}); }, {V(0x01, kVerbSetPowerState, 0)},
       {V(0x14, kVerbSetPinCtrl, 0x20)}, {V(0x14, kVerbSetPinCtrl, 0x20), V(0x01, kVerbSetGpioData, 0x02)}, {0}},
      {"amplifier modes 1 and 2: one pin or both",
       [](FltFixture& t) {
         // GPIO 1 gets bit 0x02 and GPIO 2 bit 0x04: the row expects data 0x02 once 0x14 outputs
         // and 0x06 once 0x15 outputs too.
         t.SetBlock(u"Gpio1ExtAmpCfg", {0x14, 0x15, 1, 1});
         t.SetBlock(u"Gpio2ExtAmpCfg", {0x14, 0x15, 2, 1});
       },
       {V(0x01, kVerbSetPowerState, 0)}, {V(0x14, kVerbSetPinCtrl, 0x40), V(0x15, kVerbSetPinCtrl, 0x40)},
       {V(0x14, kVerbSetPinCtrl, 0x40), V(0x01, kVerbSetGpioData, 0x02), V(0x15, kVerbSetPinCtrl, 0x40),
        V(0x01, kVerbSetGpioData, 0x06)},
       {0, 0}},
      {"pins of virtual converters are driven by the filter alone", [](FltFixture& t) { Dac(t, 0); }, {},
       {V(0x14, kVerbSetPinCtrl, 0xC0), V(0x14, kVerbGetPinCtrl)},
       {V(0x14, kVerbGetPinCtrl), V(0x14, kVerbGetPinCtrl)}, {0, 0xC0}},
      {"virtual converter format waits for ownership", [](FltFixture& t) { Dac(t, 0); }, {},
       {V4(0x03, kVerb4SetFormat, 0x0031), V4(0x02, kVerb4SetFormat, 0x0011)},
       {kPlaceholder, V4(0x02, kVerb4SetFormat, 0x0011)}, {0, 0}},
      {"slave-setting master: its responses and sense are the slave's",
       [](FltFixture& t) {
         // The master 0x1A's unsolicited and sense verbs go to 0x1B; with 0x1B present the sense
         // answer is 0x80000000.
         t.SetDword(FltFixture::Node(0x1A, "SlaveURSettings"), 0x1B);
         t.codec.Node(0x1B).present = true;
       },
       {}, {V(0x1A, kVerbSetUnsol, 0x85), V(0x1A, kVerbGetUnsol), V(0x1A, kVerbGetPinSense)},
       {V(0x1B, kVerbGetUnsol), V(0x1B, kVerbGetUnsol), V(0x1B, kVerbGetPinSense)}, {0, 0x85, 0x80000000}},
      {"combo jack: the slave's sense is the master's, hidden until a type is chosen",
       [](FltFixture& t) {
         // Even with 0x18 present, sense reads on both pins answer 0 in this row.
         t.SetByte(FltFixture::Node(0x18, "SlavePin"), 0x19);
         t.codec.Node(0x18).present = true;
       },
       {}, {V(0x19, kVerbGetPinSense), V(0x18, kVerbGetPinSense)},
       {V(0x18, kVerbGetPinSense), V(0x18, kVerbGetPinSense)}, {0, 0}},
      {"combo jack master: the filter's tag below, the client's above",
       [](FltFixture& t) { t.SetByte(FltFixture::Node(0x18, "SlavePin"), 0x19); }, {},
       {V(0x18, kVerbGetUnsol), V(0x18, kVerbSetUnsol, 0xC3), V(0x18, kVerbGetUnsol)},
       {V(0x18, kVerbGetUnsol), V(0x18, kVerbSetUnsol, 0xC1), V(0x18, kVerbGetUnsol)}, {0, 0, 0xC3}},
  };
}

// Lets gtest print a case by its name instead of its bytes, which include a std::function.
void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

// Each case at codec address 0 and at another: every verb the filter builds carries the client's address.
class Rewrite : public FltFixture, public ::testing::WithParamInterface<std::tuple<RewriteCase, UCHAR>> {
 public:
  // The codec address is passed to the fixture constructor, before any setup in the test body, so
  // configure and every list run against it.
  Rewrite() : FltFixture(std::get<1>(GetParam())) {}
};

TEST_P(Rewrite, SentListAndClientResponses) {
  const RewriteCase& c = std::get<0>(GetParam());
  // Applied before Start so the filter starts with the row's registry values and codec state.
  c.configure(*this);
  Start();
  StartClient();
  std::vector<ULONGLONG> r;
  // Sent first so the read-backs the filter adds to a first transfer do not appear in the measured
  // list; At gives it the case's address.
  ASSERT_EQ(client.Send({At(V(0, kVerbGetParameter, 0))}, &r), STATUS_SUCCESS);  // the first transfer's read-backs
  if (!c.before.empty()) {
    ASSERT_EQ(client.Send(AtAll(c.before), &r), STATUS_SUCCESS);
  }
  // Runs pending work items before measuring, and again at the end so none crosses into the next
  // case.
  KlRunWorkItems();
  // Sent collects what reached the bus while the lambda runs; only the client list's traffic is
  // compared.
  auto sent = Sent([&] { ASSERT_EQ(client.Send(AtAll(c.client), &r), STATUS_SUCCESS); });
  EXPECT_EQ(sent, AtAll(c.sent));
  // One response per client entry, however many verbs went to the codec for it.
  ASSERT_EQ(r.size(), c.client.size());
  for (size_t k = 0; k < c.responses.size() && k < r.size(); ++k) {
    if (c.responses[k]) {
      // Only the low 32 bits are compared; the row's values are low halves.
      EXPECT_EQ(static_cast<ULONG>(r[k]), *c.responses[k]) << "entry " << k;
    }
  }
  KlRunWorkItems();
}

// Every row crossed with addresses 0 and 5, so each rule runs twice.
INSTANTIATE_TEST_SUITE_P(Rules, Rewrite, ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::Values(0, 5)),
                         [](const ::testing::TestParamInfo<std::tuple<RewriteCase, UCHAR>>& info) {
                           std::string s;
                           for (const char* p = std::get<0>(info.param).name; *p; ++p) {
                             // The cast avoids passing a negative char to isalnum; for example
                             // "hidden headphone enable" at 5 becomes hiddenheadphoneenable_at5.
                             if (std::isalnum(static_cast<unsigned char>(*p))) s += *p;
                           }
                           return s + "_at" + std::to_string(std::get<1>(info.param));
                         });

using Request = FltFixture;

// Each override on its own node, each read in a list of its own: the read alone
// must make the filter translate the answer.
struct OverrideCase {
  // A different node per case keeps one override from answering for another.
  ULONG node;
  // The registry value name, also used as the trace label.
  const char* value;
  ULONG command;  // at node 0, verb and payload
  // The codec's raw answer and what the client must see after the override.
  ULONG codec, expected;
};

TEST_F(Request, EachOverrideAloneIsAnswered) {
  const OverrideCase cases[] = {
      {0x31, "ConnListLength", V(0, kVerbGetParameter, 0x0E), 0x02, 0x1031},
      {0x32, "SuppBitsRates", V(0, kVerbGetParameter, 0x0A), 0x02, 0x1032},
      {0x33, "InAmpCaps", V(0, kVerbGetParameter, 0x0D), 0x02, 0x1033},
      {0x34, "OutAmpCaps", V(0, kVerbGetParameter, 0x12), 0x02, 0x1034},
      {0x35, "WidgetCaps", V(0, kVerbGetParameter, 0x09), 0x02, 0x1035},
      {0x36, "SuppStreamFormats", V(0, kVerbGetParameter, 0x0B), 0x02, 0x1036},
      {0x37, "PinCaps", V(0, kVerbGetParameter, 0x0C), 0x02, 0x1037},
      {0x38, "SubNodeCount", V(0, kVerbGetParameter, 0x04), 0x02, 0x1038},
      {0x39, "SuppPowerStates", V(0, kVerbGetParameter, 0x0F), 0x02, 0x1039},
      {0x3A, "ConnListEntry", V(0, kVerbGetConnListEntry, 3), 0x02, 0x103A},
      {0x3B, "PinConfig", V(0, kVerbGetConfigDefault), 0x02, 0x103B},
      {0x3C, "PinConfigB2", V(0, kVerbGetConfigDefault), 0xAABBCCDD, 0xAA3CCCDD},
  };
  for (const auto& c : cases) {
    // Most overrides store 0x1000 | node, e.g. 0x1031 for node 0x31; PinConfigB2 stores only the
    // node as byte 2, so 0xAABBCCDD reads as 0xAA3CCCDD.
    SetDword(Node(c.node, c.value), c.value == std::string("PinConfigB2") ? c.node : 0x1000 | c.node);
    HdaSimNode& n = codec.Node(c.node);
    // The command's low byte is the parameter id for GetParameter; for the other verbs this only
    // fills an unused slot.
    n.parameters[c.command & 0xFF] = c.codec;
    n.connListEntry = n.configDefault = c.codec;
    n.parameters[0x12] = c.codec;
  }
  Start();
  StartClient();
  // A first transfer ahead of the reads, so each read is an ordinary list.
  client.Send({V(0x10, kVerbGetParameter, 0)}, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The node goes into bits 20..27 of the verb: node 0x31 gives 0x03100000 | command.
    EXPECT_EQ(client.Read(c.command | c.node << 20), c.expected);
  }
  EXPECT_EQ(client.Read(V(0x33, kVerbGetParameter, 0x12)), 0x02u);  // the other amplifier's caps: the codec's
  EXPECT_EQ(client.Read(V(0x3A, kVerbGetConnListEntry, 4)), 0x02u);  // offsets 0..3 only
}

TEST_F(Request, AnUnchangedListIsTheClientsOwnArray) {
  SetByte(Node(0x21, "OutAmpAutoMute"), 1);
  Start();
  StartClient();
  std::vector<ULONGLONG> r;
  // The first transfer is sent before counting, since its added read-backs need a list of their
  // own.
  client.Send({V(0x10, kVerbGetParameter, 0)}, &r);
  uint64_t before = KlPoolAllocationCount();
  ASSERT_EQ(client.Send({V(0x10, kVerbGetParameter, 0)}, &r), STATUS_SUCCESS);
  EXPECT_EQ(KlPoolAllocationCount(), before);  // no sent list was made
}

TEST_F(Request, AnEmptyFirstListAddsNothingAndKeepsTheReadBacksForLater) {
  SetByte(Node(0x1E, "AssocSpdif"), 0x06);
  Start();
  StartClient();
  // An empty first list reaches the bus as nothing.
  EXPECT_TRUE(Sent([&] { client.Send({}, nullptr); }).empty());
  // The read-backs held back from the empty list go out with this one.
  auto sent = Sent([&] { client.Send({V(0x10, kVerbGetParameter, 0)}, nullptr); });
  EXPECT_EQ(sent.size(), 3u);  // F0D of the converter, the pin's 708, the client's verb
}

TEST_F(Request, NoPoolForTheSentListFailsTheTransferAndSendsNothing) {
  SetByte(Node(0x0C, "OutAmpAutoMute"), 1);
  Start();
  StartClient();
  // Done before the pool fails, so the failing list is not a first transfer.
  client.Send({V(0x10, kVerbGetParameter, 0)}, nullptr);
  KlPoolFailAll(true);
  auto sent = Sent([&] {
    // The gain-0 set needs an added mute verb and so a new list; with every allocation failing the
    // transfer fails whole.
    EXPECT_EQ(client.Send({V4(0x0C, kVerb4SetAmp, 0xA000)}, nullptr), STATUS_INSUFFICIENT_RESOURCES);
  });
  // Restored before the checks so teardown and later tests can allocate.
  KlPoolFailAll(false);
  EXPECT_TRUE(sent.empty());
}

// Whether and when the bus still completes a transfer it refused is the bus's:
// the list is freed once in every case, one never completed with the interface
// (the pool balance at the end).
TEST_F(Request, ARefusedAsynchronousTransferFreesItsListOnce) {
  using When = HdaSimBus::RefusedCompletion;
  // Auto-mute makes the gain-0 set need a list of the filter's own.
  SetByte(Node(0x0C, "OutAmpAutoMute"), 1);
  Start();
  StartClient();
  client.Send({V(0x10, kVerbGetParameter, 0)}, nullptr);
  bus.transferStatus = STATUS_UNSUCCESSFUL;
  for (When when : {When::kNever, When::kAtOnce, When::kLater}) {
    SCOPED_TRACE(static_cast<int>(when));
    bus.refusedCompletion = when;
    size_t before = KlPoolOutstanding();
    EXPECT_EQ(client.SendAsync({V4(0x0C, kVerb4SetAmp, 0xA000)}), STATUS_UNSUCCESSFUL);
    // Only kLater leaves a completion pending for CompletePending to deliver.
    EXPECT_EQ(bus.CompletePending(), when == When::kLater ? 1u : 0u);
    EXPECT_EQ(client.TakeAsyncResponses().size(), when == When::kNever ? 0u : 1u);  // the client hears what the bus did
    // The pool balance is checked only where the bus completed the transfer.
    if (when != When::kNever) {
      EXPECT_EQ(KlPoolOutstanding(), before);
    }
    // Each recorded violation becomes a failure, attributed to the current mode by the trace.
    for (const auto& v : KlTakeViolations()) ADD_FAILURE() << v;
  }
  bus.transferStatus = STATUS_SUCCESS;
}

// Views the client sets in the very list whose read-backs the filter adds
// (the first transfer, or after a Function Reset): the client's value stands.
class ReadBacks : public FltFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(ReadBacks, GiveWayToTheClientsLaterEntries) {
  // false: the read-backs are the first transfer's; true: they follow a Function Reset in a later
  // list.
  bool afterReset = GetParam();
  Dac(*this, 0);
  SetByte(Node(0x1E, "AssocSpdif"), 0x06);
  codec.Node(2).ampOut[0] = 0x10;
  // The client sets only 0x03's left amplifier (0xA025), so this right side stays the hardware's.
  codec.Node(2).ampOut[1] = 0x91;  // right: muted, gain 0x11
  Start();
  StartClient();
  std::vector<ULONG> list;
  if (afterReset) {
    client.Send({V(0x10, kVerbGetParameter, 0)}, nullptr);
    list.push_back(V(0x01, kVerbFunctionReset));
  }
  // Each entry sets a view the filter would otherwise take from a read-back added to this same
  // list.
  for (ULONG c : {V4(0x02, kVerb4SetFormat, 0x0031), V4(0x03, kVerb4SetAmp, 0xA025), V(0x03, kVerbSetPowerState, 3),
                  V(0x02, kVerbSetConvStream, 0x45), V(0x06, kVerbSetDigConv1, 0x01)})
    list.push_back(c);
  ASSERT_EQ(client.Send(list, nullptr), STATUS_SUCCESS);
  KlRunWorkItems();
  EXPECT_EQ(client.Read(V4(0x02, kVerb4GetFormat, 0)), 0x0031u);
  EXPECT_EQ(client.Read(V4(0x03, kVerb4GetAmp, 0xA000)) & 0xFF, 0x25u);
  // The client's D3 on node 3 is read back as 0x33.
  EXPECT_EQ(client.Read(V(0x03, kVerbGetPowerState)) & 0xFF, 0x33u);
  EXPECT_EQ(client.Read(V(0x02, kVerbGetConvStream)), 0x45u);
  EXPECT_EQ(client.Read(V(0x06, kVerbGetDigConv)) & 1, 1u);
  EXPECT_EQ(client.Read(V4(0x02, kVerb4GetAmp, 0xA000)) & 0xFF, 0x10u);  // views nobody set: the hardware's
  // 0x8000 selects the right output amplifier, which the client never set, so node 2's 0x91 shows
  // through.
  EXPECT_EQ(client.Read(V4(0x03, kVerb4GetAmp, 0x8000)) & 0xFF, 0x91u);
}

// Runs both the first-transfer and the after-reset case.
INSTANTIATE_TEST_SUITE_P(FirstTransferAndReset, ReadBacks, ::testing::Bool());

TEST_F(Request, NoOwnEnableAfterTheOwnTagsWereGivenBack) {
  SetByte(Node(0x1E, "AssocSpdif"), 0x06);
  Start();
  StartClient();
  client.Send({V(0x10, kVerbGetParameter, 0)}, nullptr);
  // The enable carries bit 0x80 with the node's own tag.
  ULONG enable = V(0x1E, kVerbSetUnsol, 0x80 | N(0x1E).ownTag);
  EXPECT_EQ(codec.Node(0x1E).unsol, enable & 0xFF);
  client.Stop();  // the last dereference unregisters the own tags
  EXPECT_FALSE(bus.TagRegistered(N(0x1E).ownTag));
  StartClient();  // a new copy: its first transfer, then a reset
  // This list is both the new copy's first transfer and a reset, yet must not re-enable the
  // released tag.
  auto sent = Sent([&] { client.Send({V(0x01, kVerbFunctionReset)}, nullptr); });
  EXPECT_EQ(std::find(sent.begin(), sent.end(), enable), sent.end());
  EXPECT_NE(std::find(sent.begin(), sent.end(), V(0x06, kVerbGetDigConv)), sent.end());  // the rest still goes
  KlRunWorkItems();
}

// The whole configuration the randomised and jack tests run on.
void ConfigureAll(FltFixture& t) {
  t.SetVerbs(u"InitVerbs", {0x00170500, 0x01470740});
  t.SetVerbs(u"ExitVerbs", {0x00170503});
  t.SetByte(u"SpdifinPatch", 1);
  t.SetByte(FltFixture::Node(0x1E, "AssocSpdif"), 0x06);
  t.SetByte(FltFixture::Node(0x06, "InvertCopyBit"), 1);
  t.SetByte(FltFixture::Node(0x18, "SlavePin"), 0x19);
  // The Dac layout with rule 3.
  t.SetDword(FltFixture::Node(0x03, "VirtualDacSettings"), 0x15140302);
  t.SetDword(FltFixture::Node(0x09, "VirtualAdcSettings"), 0x02010008);
  t.SetDword(FltFixture::Node(0x1A, "SlaveURSettings"), 0x0302041B);
  t.SetByte(FltFixture::Node(0x1C, "URHysteresis"), 2);
  t.SetByte(FltFixture::Node(0x21, "IgnoreHpEnable"), 1);
  t.SetByte(FltFixture::Node(0x21, "PostResetPinCtrl"), 0xC0);
  t.SetByte(FltFixture::Node(0x0C, "OutAmpAutoMute"), 1);
  t.SetByte(FltFixture::Node(0x23, "AllowedInAmpIndex"), 2);
  t.SetByte(FltFixture::Node(0x22, "PSActPatch"), 1);
  t.SetDword(FltFixture::Node(0x12, "PinConfigB1"), 0x12);
  t.SetDword(FltFixture::Node(0x13, "PinConfig"), 0x90A60130);
  t.SetDword(FltFixture::Node(0x04, "SuppBitsRates"), 0x60);
  // GPIO 0, mode 1, polarity 1, for pins 0x14 and 0x15.
  t.SetBlock(u"Gpio0ExtAmpCfg", {0x14, 0x15, 1, 1});
  t.SetBlock(u"Gpio2ExtAmpCfg", {0x21, 0, 0, 0});
}

// Mixes configured nodes, an unconfigured 0x30 and 0x45 (64 and above), so untouched paths are
// drawn too.
ULONG RandomCommand(std::mt19937& rng) {
  static const ULONG kNodes[] = {0x01, 0x02, 0x03, 0x06, 0x07, 0x08, 0x09, 0x0C, 0x0F, 0x12, 0x13, 0x14,
                                 0x15, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1E, 0x21, 0x22, 0x23, 0x30, 0x45};
  static const ULONG k12[] = {kVerbGetParameter, kVerbSetPowerState, kVerbGetPowerState, kVerbSetConvStream,
                              kVerbGetConvStream, kVerbSetPinCtrl, kVerbGetPinCtrl, kVerbSetUnsol, kVerbGetUnsol,
                              kVerbGetPinSense, kVerbExecPinSense, kVerbSetDigConv1, kVerbGetDigConv,
                              kVerbGetConfigDefault, kVerbGetConnListEntry, kVerbFunctionReset};
  static const ULONG k4[] = {kVerb4SetFormat, kVerb4GetFormat, kVerb4SetAmp, kVerb4GetAmp};
  ULONG node = kNodes[rng() % (sizeof(kNodes) / sizeof(kNodes[0]))];
  // One draw in four is a 4-bit verb with a 16-bit payload.
  if (rng() % 4 == 0) return V4(node, k4[rng() % 4], rng() & 0xFFFF);
  ULONG verb = k12[rng() % (sizeof(k12) / sizeof(k12[0]))];
  // GetParameter ids stay below 0x14; other verbs get an 8-bit payload.
  return V(node, verb, verb == kVerbGetParameter ? rng() % 0x14 : rng() & 0xFF);
}

TEST_F(Request, RandomListsOnAFullyConfiguredCodec) {
  ConfigureAll(*this);
  Start();
  StartClient();
  // A fixed seed makes any failing round repeat on the next run.
  std::mt19937 rng(9104);
  auto* bc = static_cast<FltBusContext*>(client.Bus().Context);
  for (int round = 0; round < 300; ++round) {
    // Lists of 1 to 16 entries.
    std::vector<HDAUDIO_CODEC_TRANSFER> list(1 + rng() % 16);
    for (auto& t : list) t.Output.Command = RandomCommand(rng);
    ULONG counted = 0, filled = 0;
    FltPinShadow copy;
    // First pass with no output and capacity 0 only counts; the second fills a buffer of that
    // size, both with the same shadow copy.
    FltTranslateRequest(bc, static_cast<ULONG>(list.size()), list.data(), &counted, nullptr, 0, nullptr, &copy);
    std::vector<HDAUDIO_CODEC_TRANSFER> sent(counted);  // exactly as large as counted: ASan sees any overrun
    std::vector<FltSentMark> marks(counted);
    FltTranslateRequest(bc, static_cast<ULONG>(list.size()), list.data(), &filled, sent.data(), counted, marks.data(),
                        &copy);
    FltSyncCountedState(Flt());
    // Counting and filling must agree, or the buffer would be too small or partly unfilled.
    ASSERT_EQ(filled, counted) << "round " << round;
    std::vector<int> carriers(list.size());
    ULONG last = 0;
    // Client indices over the marks must not decrease, and each client entry must be carried by
    // exactly one sent entry.
    for (const auto& m : marks) {
      if (!m.carriesClient) continue;
      ASSERT_LT(m.clientIndex, list.size());
      EXPECT_GE(m.clientIndex, last);
      last = m.clientIndex;
      ++carriers[m.clientIndex];
    }
    for (size_t k = 0; k < carriers.size(); ++k) ASSERT_EQ(carriers[k], 1) << "round " << round << " entry " << k;
    // And through the interface, as the client sends it, synchronously and not.
    std::vector<ULONG> commands;
    for (auto& t : list) commands.push_back(t.Output.Command);
    std::vector<ULONGLONG> r;
    // Odd rounds send synchronously, even rounds asynchronously with the completion delivered by
    // CompletePending.
    if (round % 2) {
      ASSERT_TRUE(NT_SUCCESS(client.Send(commands, &r)));
    } else {
      ASSERT_TRUE(NT_SUCCESS(client.SendAsync(commands)));
      bus.CompletePending();
      r = client.TakeAsyncResponses();
    }
    // One response per command on both paths.
    ASSERT_EQ(r.size(), commands.size());
    KlRunWorkItems();
  }
}

}  // namespace
