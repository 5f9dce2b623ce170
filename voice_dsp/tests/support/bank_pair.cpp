/*
 * Builds per-band ring buffers owned by the test and drives an analysis bank into them. The rings
 * are then either drained into per-band series or read back into one stream by a synthesis bank of
 * the same layout. BandRings keeps owning pointers plus a raw pointer array, and that array is
 * what each bank's Init receives. In BankPair, both banks are given that same array.
 */
#include "bank_pair.h"

namespace vxtest {

BandRings::BandRings(int bands, int size) {
  for (int k = 0; k < bands; ++k) {
    rings.push_back(std::make_unique<CVXRingBuffer>());
    rings.back()->Resize(size, 0);
    // pointers mirrors rings index for index, so Rings()[k] is band k. The unique_ptrs keep each
    // ring at a fixed address while both vectors grow.
    pointers.push_back(rings.back().get());
  }
}

void BandRings::DrainInto(std::vector<std::vector<float>>& series) {
  // Resizing keeps what is already there, so repeated calls append to each band's series.
  series.resize(rings.size());
  for (size_t k = 0; k < rings.size(); ++k) {
    float v = 0.0f;
    while (rings[k]->Pop(v)) {
      series[k].push_back(v);
    }
  }
}

std::vector<std::vector<float>> AnalyzeBands(const BankLayout& layout, const std::vector<float>& x) {
  BandRings rings(layout.bands);
  CVXAnalysisBank bank;
  bank.Init(layout.bands, layout.hop, layout.halfLength, rings.Rings(), 0);
  std::vector<std::vector<float>> series;
  std::vector<float> samples = x;
  float* in = samples.data();
  int count = static_cast<int>(samples.size());
  // After every Push that returns nonzero, the rings are drained. The loop stops once Push returns
  // zero or the input count reaches zero.
  while (bank.Push(&in, &count, 1) != 0) {
    rings.DrainInto(series);
    if (count <= 0) {
      break;
    }
  }
  return series;
}

BankPair::BankPair(const BankLayout& layout_) : rings(layout_.bands), layout(layout_) {
  analysis.Init(layout.bands, layout.hop, layout.halfLength, rings.Rings(), 0);
  synthesis.Init(layout.bands, layout.hop, layout.halfLength, rings.Rings());
}

std::vector<float> BankPair::Run(const std::vector<float>& x) {
  std::vector<float> samples = x;
  // Gives Synthesize room for 260 hops in one call.
  std::vector<float> block(static_cast<size_t>(260 * layout.hop));
  std::vector<float> out;
  float* in = samples.data();
  int count = static_cast<int>(samples.size());
  while (analysis.Push(&in, &count, 1) != 0) {
    int n = 0;
    synthesis.Synthesize(block.data(), &n);
    out.insert(out.end(), block.begin(), block.begin() + n);
    if (count <= 0) {
      break;
    }
  }
  return out;
}

}  // namespace vxtest
