// The echo measure: what an output left of its input, and a silent output,
// which passes no floor.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "echo_scene.h"
#include "signals.h"

namespace {

struct ErleCase {
  float gain;  // of the output against the input
  double db;
};

TEST(EchoMeasure, ErleIsWhatTheOutputLeftOfTheInput) {
  const std::vector<float> in = vxscene::Noise(4800, 3000.0, 7);
  const ErleCase cases[] = {{1.0f, 0.0}, {0.5f, 6.0206}, {0.01f, 40.0}, {2.0f, -6.0206}};
  for (const ErleCase& c : cases) {
    std::vector<float> out = in;
    for (float& v : out) v *= c.gain;
    EXPECT_NEAR(vxscene::Erle(in.data(), out.data(), static_cast<int>(in.size())), c.db, 1e-3) << c.gain;
  }
}

TEST(EchoMeasure, ASilentOutputPassesNoFloor) {
  const std::vector<float> in = vxscene::Noise(4800, 3000.0, 7);
  const std::vector<float> muted(in.size(), 0.0f);
  const double erle = vxscene::Erle(in.data(), muted.data(), static_cast<int>(in.size()));
  EXPECT_FALSE(erle > 0.0) << erle;
  EXPECT_FALSE(erle >= 0.0) << erle;
}

}  // namespace
