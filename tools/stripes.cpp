/*
 * Makes reproducible detector defects for one sinogram row at a time. The constructor draws column
 * gains, dead and hot columns and temporary gain runs from a generator seeded by the seed and row,
 * so the same options give the same defects. Transmission applies them to one reading, drawing
 * hot-pixel flicker and zingers from a hash of seed, row, projection and column so results do not
 * depend on call order. AddDefects converts each sinogram value to transmission, applies the
 * defects and converts back to minus log.
 */
#include "stripes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace {

// A uniform number in [0, 1) from the seed and three coordinates
// (splitmix64 over their mix): the same everywhere, in any order of calls.
double Uniform(unsigned seed, uint64_t a, uint64_t b, uint64_t c) {
  // Offsets on the coordinates keep a zero coordinate from cancelling its term.
  uint64_t x = seed * 0x9E3779B97F4A7C15ull ^ (a + 1) * 0xBF58476D1CE4E5B9ull ^
               (b + 7) * 0x94D049BB133111EBull ^ (c + 13) * 0xD6E8FEB86659FD93ull;
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return static_cast<double>(x >> 11) / 9007199254740992.0;
}

// The transmission a dead pixel reports, whatever it is given.
const double kDeadTransmission = 0.05;

}  // namespace

RowDefects::RowDefects(const DefectOptions& options, int row, int width, int projections)
    : options_(options), row_(row), gain_(static_cast<size_t>(width), 1.0),
      kind_(static_cast<size_t>(width), 0) {
  // Without defects the gains stay 1 and no column is marked, so Transmission returns t unchanged.
  if (!options.any()) return;
  std::mt19937 random(options.seed * 7919u + static_cast<unsigned>(row));
  std::normal_distribution<double> gauss(0.0, 1.0);
  for (double& g : gain_) g = 1.0 + options.stripe_spread * gauss(random);
  // Defective columns away from the detector's edges.
  std::uniform_int_distribution<int> column(width / 8, width - 1 - width / 8);
  // A column drawn twice counts once, and a hot draw can turn a dead column hot.
  for (int k = 0; k < options.dead && width > 0; ++k) kind_[column(random)] = 'd';
  for (int k = 0; k < options.hot && width > 0; ++k) kind_[column(random)] = 'h';
  std::uniform_int_distribution<int> start(0, std::max(projections - 1, 0));
  for (int k = 0; k < options.partial && width > 0; ++k) {
    const int first = start(random);
    // Example with 180 projections: 22 plus up to 59, so runs of 22 to 81 projections, cut at the
    // scan's end.
    const int length = std::max(projections / 8, 1) + start(random) / 3;
    // Braced-list elements are evaluated left to right, so the draws come in a fixed order.
    partial_.push_back({column(random), first, std::min(projections, first + length),
                        (gauss(random) > 0 ? 1.0 : -1.0) * std::max(0.02, 3 * options.stripe_spread)});
  }
}

double RowDefects::Transmission(int projection, int column, double t) const {
  // A dead column ignores gain, runs and zingers.
  if (kind_[column] == 'd') return kDeadTransmission;
  t *= gain_[column];
  if (kind_[column] == 'h')
    t *= 1.3 + 0.4 * Uniform(options_.seed, static_cast<uint64_t>(row_), projection, column);
  for (const Partial& p : partial_)
    if (p.column == column && projection >= p.first && projection < p.end) t *= 1.0 + p.error;
  // A zinger: a bright spike, two to five times the reading.
  if (options_.zingers > 0.0 &&
      Uniform(options_.seed + 1, static_cast<uint64_t>(row_), projection, column) < options_.zingers)
    t *= 2.0 + 3.0 * Uniform(options_.seed + 2, static_cast<uint64_t>(row_), projection, column);
  return t;
}

void AddDefects(const DefectOptions& options, int row, int projections, int width,
                double* sinogram) {
  if (!options.any()) return;
  const RowDefects defects(options, row, width, projections);
  for (int m = 0; m < projections; ++m)
    for (int j = 0; j < width; ++j) {
      double& value = sinogram[static_cast<size_t>(m) * width + j];
      // A dead pixel gives -log 0.05 ≈ 3.0 whatever the phantom.
      value = -std::log(defects.Transmission(m, j, std::exp(-value)));
    }
}
