/*
 * The constructor points the PnP stack at the simulated bus's PDO and creates the zt710x key that
 * tests fill before Add. SetUp resets the clock and records the pool level. TearDown stops unless
 * the test already did, then requires no pending work, a balanced pool, closed registry handles,
 * no bus references or tags, and no kernel-rule violations.
 */
#include "flt_fixture.h"

FltFixture::FltFixture(UCHAR codecAddress) : address(codecAddress), codec(0x40, 2), bus(codec, codecAddress, 1), client(stack) {
  stack.pdo = bus.Pdo();
  params = KlRegCreateKey(bus.DriverKey(), u"zt710x");
}

void FltFixture::SetUp() {
  // Drains violations left by earlier tests, so TearDown reports only this test's.
  KlTakeViolations();
  KlClockSetManual(false);
  KlClockSetMs(10000);
  poolAtStart = KlPoolOutstanding();
}

void FltFixture::TearDown() {
  if (!stopped) Stop();
  EXPECT_EQ(KlWorkPending(), 0u);
  EXPECT_EQ(KlPoolOutstanding(), poolAtStart) << "pool not balanced";
  EXPECT_EQ(KlRegOpenHandles(), 0u);
  EXPECT_EQ(bus.References(), 0);
  EXPECT_EQ(bus.RegisteredTags(), 0);
  for (const auto& v : KlTakeViolations()) ADD_FAILURE() << "kernel rule broken: " << v;
  KlPoolFailAllocation(-1);
}

// Node 0x1E with "AssocSpdif" gives n1eAssocSpdif; only the low eight bits of node are used.
std::u16string FltFixture::Node(ULONG node, const char* suffix) {
  static const char* hex = "0123456789abcdef";
  std::string s = "n";
  s += hex[(node >> 4) & 0xF];
  s += hex[node & 0xF];
  return KlWide(s + suffix);
}

void FltFixture::SetVerbs(const std::u16string& name, const std::vector<ULONG>& verbs) {
  std::vector<UCHAR> bytes;
  for (ULONG v : verbs)
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<UCHAR>(v >> (8 * k)));
  SetBlock(name, bytes);
}

NTSTATUS FltFixture::Add() {
  EXPECT_EQ(stack.DriverEntry(DriverEntry), STATUS_SUCCESS);
  return stack.AddDevice();
}

void FltFixture::Start() {
  ASSERT_EQ(Add(), STATUS_SUCCESS);
  ASSERT_TRUE(stack.HasFilter());
  ASSERT_EQ(stack.PrepareHardware(), STATUS_SUCCESS);
}

void FltFixture::StartClient() { ASSERT_EQ(client.Start(), STATUS_SUCCESS); }

void FltFixture::StartPaced(ULONG node, UCHAR hysteresis) {
  SetByte(Node(node, "URHysteresis"), hysteresis);
  Start();
  StartClient();
  client.Send({At(HdaVerb(0, node, kVerbSetUnsol, 0x80 | client.Tag()))}, nullptr);
  KlRunWorkItems();
}

void FltFixture::Stop() {
  // Set first so TearDown does not stop a second time.
  stopped = true;
  client.Stop();
  KlRunWorkItems();
  if (stack.HasFilter()) {
    stack.ReleaseHardware();
    stack.Remove();
  }
}
