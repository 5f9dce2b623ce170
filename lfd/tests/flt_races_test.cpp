// The bus and the client on threads of their own against the filter: a refused
// transfer completed elsewhere, and a tag registered again while its reports come.
#include <atomic>
#include <chrono>
#include <thread>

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

// Two registrations that take turns on one tag; each callback checks that it
// got its own context.
struct Registration {
  PHDAUDIO_UNSOLICITED_RESPONSE_CALLBACK callback;
  std::atomic<int> calls{0};
  std::atomic<int> foreign{0};
};
Registration g_registrations[2];

template <int I>
void CallbackOf(HDAUDIO_CODEC_RESPONSE, PVOID context) {
  Registration& mine = g_registrations[I];
  mine.calls++;
  if (context != &mine) mine.foreign++;
}

TEST_F(Races, ATagRegisteredAgainWhileItsReportsComeKeepsEachCallbackWithItsContext) {
  g_registrations[0].callback = CallbackOf<0>;
  g_registrations[1].callback = CallbackOf<1>;
  for (Registration& r : g_registrations) r.calls = r.foreign = 0;
  Start();
  StartClient();
  HDAUDIO_BUS_INTERFACE_V2& bi = client.Bus();
  UCHAR tag = 0;
  ASSERT_EQ(bi.RegisterEventCallback(bi.Context, CallbackOf<0>, &g_registrations[0], &tag), STATUS_SUCCESS);
  std::atomic<bool> done{false};
  std::thread reports([&] {
    HDAUDIO_CODEC_RESPONSE response{static_cast<ULONGLONG>(tag) << 26};
    while (!done) {
      KIRQL old;
      KeRaiseIrql(DISPATCH_LEVEL, &old);
      FltClientTagCallback(response, Flt());
      KeLowerIrql(old);
    }
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (g_registrations[0].calls == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  for (int k = 1; k <= 2000; ++k) {
    Registration& next = g_registrations[k % 2];
    UCHAR again = 0;
    if (bi.UnregisterEventCallback(bi.Context, tag) != STATUS_SUCCESS ||
        bi.RegisterEventCallback(bi.Context, next.callback, &next, &again) != STATUS_SUCCESS || again != tag) {
      ADD_FAILURE() << "registration " << k << " did not get tag " << int(tag) << " again";
      break;
    }
  }
  done = true;
  reports.join();
  EXPECT_GT(g_registrations[0].calls, 0);
  EXPECT_EQ(g_registrations[0].foreign, 0);
  EXPECT_EQ(g_registrations[1].foreign, 0);
  bi.UnregisterEventCallback(bi.Context, tag);
}

}  // namespace
