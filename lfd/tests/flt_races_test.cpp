// The bus and the client on threads of their own against the filter: a refused
// transfer completed elsewhere.

#include "flt_fixture.h"

namespace {

using Races = FltFixture;

TEST_F(Races, ARefusedTransferCompletedOnAnotherThreadFreesItsListOnce) {
  SetByte(Node(0x0C, "OutAmpAutoMute"), 1);
  Start();
  StartClient();
  client.Send({V(0x10, kVerbGetParameter, 0)}, nullptr);
  bus.transferStatus = STATUS_UNSUCCESSFUL;
  bus.refusedCompletion = HdaSimBus::RefusedCompletion::kOnAnotherThread;
  size_t before = KlPoolOutstanding();
  constexpr size_t kTransfers = 50;  // the completion before, during and after the sender's return
  for (size_t k = 0; k < kTransfers; ++k)
    EXPECT_EQ(client.SendAsync({V4(0x0C, kVerb4SetAmp, 0xA000)}), STATUS_UNSUCCESSFUL);
  bus.JoinCompleters();
  EXPECT_EQ(client.TakeAsyncResponses().size(), kTransfers);
  EXPECT_EQ(KlPoolOutstanding(), before);
  bus.transferStatus = STATUS_SUCCESS;
}

}  // namespace
