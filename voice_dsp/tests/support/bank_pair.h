// Test support for the filter banks: band rings owned by the test, an
// analysis bank feeding them and, optionally, a synthesis bank reading them.
#pragma once

#include <memory>
#include <vector>

#include "analysis_bank.h"
#include "ring_buffer.h"
#include "synthesis_bank.h"

namespace vxtest {

struct BankLayout {
  int bands;
  int hop;
  int halfLength;
};
constexpr BankLayout kNarrowLayout{16, 8, 64};
constexpr BankLayout kWideLayout{32, 16, 128};

// M band rings of 256 + 4 slots, band 0 first.
class BandRings {
 public:
  explicit BandRings(int bands, int size = 256);
  CVXRingBuffer** Rings() { return pointers.data(); }
  CVXRingBuffer& Ring(int band) { return *rings[static_cast<size_t>(band)]; }
  // Pops every waiting value of every band onto that band's series.
  void DrainInto(std::vector<std::vector<float>>& series);

 private:
  std::vector<std::unique_ptr<CVXRingBuffer>> rings;
  std::vector<CVXRingBuffer*> pointers;
};

// The band signals of x (mono), the initial zero hop first.
std::vector<std::vector<float>> AnalyzeBands(const BankLayout& layout, const std::vector<float>& x);

// Analysis and synthesis of the same layout, tracker off unless switched on.
class BankPair {
 public:
  explicit BankPair(const BankLayout& layout);
  // Everything the synthesis bank emits for x, the zero hop's D samples first.
  std::vector<float> Run(const std::vector<float>& x);

  BandRings rings;
  CVXAnalysisBank analysis;
  CVXSynthesisBank synthesis;
  const BankLayout layout;
};

}  // namespace vxtest
