/*
 * Tests CVXEchoPostFilter through a rig of per-band rings. Each band has a ring of double-talk
 * flags, a ring of target gains, an input ring and an output ring. Offer pushes one sample per
 * band into the flag, target and input rings. Process takes only complete samples, moves each
 * band's gain, and writes input times gain to the output ring. The tests cover the vote over bands
 * 2 to 15 that decides whether gains follow their targets, disabled mode, the stop at a missing
 * flag, and the starting gains.
 */
#include "echo_post_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// M bands of flag, target, input and output rings around one post filter.
class PostFilterRig {
 public:
  explicit PostFilterRig(int bands) : m(bands) {
    for (int b = 0; b < m; ++b) {
      flags.push_back(std::make_unique<CVXShortRing>());
      flags.back()->Init(517);
      targets.push_back(std::make_unique<CVXRingBuffer>(100));
      in.push_back(std::make_unique<CVXRingBuffer>(100));
      out.push_back(std::make_unique<CVXRingBuffer>(100));
      // The filter takes raw pointer arrays, so these arrays are kept beside the owning vectors.
      flagPointers.push_back(flags.back().get());
      targetPointers.push_back(targets.back().get());
      inPointers.push_back(in.back().get());
      outPointers.push_back(out.back().get());
    }
    filter = std::make_unique<CVXEchoPostFilter>(m, flagPointers.data(), targetPointers.data(), inPointers.data(),
                                                 outPointers.data());
  }

  // One band sample for every band: flag `flagOf(b)`, target and value.
  template <typename FlagOf>
  void Offer(FlagOf flagOf, float target, float value) {
    for (int b = 0; b < m; ++b) {
      flags[b]->Push(static_cast<int16_t>(flagOf(b)));
      targets[b]->Push(target);
      // Adding the band index lets each output show which band it came from.
      in[b]->Push(value + static_cast<float>(b));
    }
  }

  float Output(int band) {
    // If the output ring is empty, the EXPECT fails and -1 is returned.
    float v = -1.0f;
    EXPECT_TRUE(out[band]->Pop(v));
    return v;
  }

  int m;
  std::vector<std::unique_ptr<CVXShortRing>> flags;
  std::vector<std::unique_ptr<CVXRingBuffer>> targets;
  std::vector<std::unique_ptr<CVXRingBuffer>> in;
  std::vector<std::unique_ptr<CVXRingBuffer>> out;
  std::vector<CVXShortRing*> flagPointers;
  std::vector<CVXRingBuffer*> targetPointers;
  std::vector<CVXRingBuffer*> inPointers;
  std::vector<CVXRingBuffer*> outPointers;
  // The filter is declared last so it is destroyed before the rings its pointers refer to.
  std::unique_ptr<CVXEchoPostFilter> filter;
};

struct VoteCase {
  int bands;
  int quietVoters;  // bands 2, 3, .. reporting no double talk
  bool quietOutsideVoters;
  bool follows;
};

void PrintTo(const VoteCase& c, std::ostream* os) { *os << c.quietVoters << " quiet voters of " << c.bands << " bands"; }

class EchoPostFilterVoteTest : public ::testing::TestWithParam<VoteCase> {};

TEST_P(EchoPostFilterVoteTest, GainsFollowTheTargetsOnlyWhenMoreThanTenVotersAreQuiet) {
  const VoteCase c = GetParam();
  PostFilterRig rig(c.bands);
  for (int b = 0; b < c.bands; ++b) {
    rig.filter->gains[b] = 0.5f;
  }
  auto flagOf = [&](int b) {
    // Bands 2 to 15 vote, and the first quietVoters of them report no double talk.
    if (b >= 2 && b <= 15) {
      return b - 2 < c.quietVoters ? 0 : 1;
    }
    return c.quietOutsideVoters ? 0 : 1;
  };
  rig.Offer(flagOf, 0.25f, 100.0f);
  rig.filter->Process();
  // Following gives 0.995 * 0.5 + 0.005 * 0.25 = 0.49875; otherwise the gain moves to 0.5 * 0.5 +
  // 0.5 = 0.75.
  const float expected = c.follows ? 0.995f * 0.5f + 0.005f * 0.25f : 0.5f * 0.5f + 0.5f;
  for (int b = 0; b < c.bands; ++b) {
    EXPECT_EQ(rig.filter->gains[b], expected) << b;
    EXPECT_EQ(rig.Output(b), (100.0f + static_cast<float>(b)) * expected) << b;
  }
  // Process must drain the flag and target rings.
  EXPECT_EQ(rig.flags[0]->Count(), 0);
  EXPECT_EQ(rig.targets[c.bands - 1]->Count(), 0);
}

// Eleven quiet voters pass and ten fail, even when every non-voting band is quiet.
INSTANTIATE_TEST_SUITE_P(Votes, EchoPostFilterVoteTest,
                         ::testing::Values(VoteCase{16, 11, false, true}, VoteCase{16, 10, false, false},
                                           VoteCase{16, 14, false, true}, VoteCase{16, 0, false, false},
                                           // Bands 0, 1 and 16 up never vote.
                                           VoteCase{16, 10, true, false}, VoteCase{32, 10, true, false},
                                           VoteCase{32, 11, true, true}),
                         [](const auto& info) {
                           return std::to_string(info.param.bands) + "Bands" + std::to_string(info.param.quietVoters) +
                                  "QuietVoters" + (info.param.quietOutsideVoters ? "QuietOutside" : "");
                         });

TEST(EchoPostFilterTest, DisabledPassesTheErrorUnchangedWhileTheGainsStillMove) {
  PostFilterRig rig(16);
  rig.filter->enabled = 0;
  rig.Offer([](int) { return 0; }, 0.0f, 40.0f);
  rig.filter->Process();
  for (int b = 0; b < 16; ++b) {
    EXPECT_EQ(rig.Output(b), 40.0f + static_cast<float>(b));
    // The gain still follows the target of 0: 0.995 * 1 + 0.005 * 0 = 0.995.
    EXPECT_EQ(rig.filter->gains[b], 0.995f);
  }
}

TEST(EchoPostFilterTest, ProcessesEveryCompleteSampleAndStopsAtAMissingFlag) {
  PostFilterRig rig(16);
  for (int k = 0; k < 3; ++k) {
    rig.Offer([](int) { return 1; }, 0.0f, static_cast<float>(k));
  }
  rig.filter->Process();
  EXPECT_EQ(rig.out[0]->Count(), 3);
  EXPECT_EQ(rig.in[15]->Count(), 0);
  // Nothing waiting: nothing taken, nothing produced.
  rig.targets[0]->Push(0.5f);
  rig.in[0]->Push(9.0f);
  rig.filter->Process();
  EXPECT_EQ(rig.out[0]->Count(), 3);
  EXPECT_EQ(rig.targets[0]->Count(), 1);
  EXPECT_EQ(rig.in[0]->Count(), 1);
}

TEST(EchoPostFilterTest, GainsStartAtOne) {
  PostFilterRig rig(32);
  for (int b = 0; b < 32; ++b) {
    // Each gain starts at 1, and the filter starts enabled.
    EXPECT_EQ(rig.filter->gains[b], 1.0f);
  }
  EXPECT_EQ(rig.filter->enabled, 1);
}

}  // namespace
