// Detector defects for synthetic scans: the stripes that make rings (pixels
// whose gain differs between the open-beam and the projection frames, dead
// pixels, fluctuating hot pixels, gain errors that come and go) and zingers
// (single bright spikes). The phantom's truth is untouched: defects only
// change what the detector records.
#pragma once

#include <vector>

struct DefectOptions {
  double stripe_spread = 0.0;  // relative spread (sd) of the pixels' gain errors; 0: no stripes
  int dead = 0;                // dead columns a detector row (stuck at a low reading)
  int hot = 0;                 // hot columns a detector row (reading high, fluctuating)
  int partial = 0;             // columns whose gain error holds only for a run of projections
  double zingers = 0.0;        // share of the projection samples hit by a zinger; 0: none
  unsigned seed = 1;

  // Whether any defect is asked for.
  bool any() const {
    return stripe_spread > 0.0 || dead > 0 || hot > 0 || partial > 0 || zingers > 0.0;
  }
};

// The defects of one detector row for a scan of width columns and
// projections projections. Every choice is drawn from the seed and the row,
// so the same options give the same defects in every writer.
class RowDefects {
 public:
  RowDefects(const DefectOptions& options, int row, int width, int projections);
  // What the detector records of transmission t (open beam = 1) at column
  // column of projection projection.
  double Transmission(int projection, int column, double t) const;

 private:
  struct Partial {
    int column, first, end;  // projections [first, end) carry the error
    double error;
  };
  DefectOptions options_;
  int row_;
  std::vector<double> gain_;  // per column, the projection frames' gain over the open beam's
  std::vector<char> kind_;    // per column: 0 fine, 'd' dead, 'h' hot
  std::vector<Partial> partial_;
};

// Applies the defects of row row to a projections x width sinogram (minus log
// of the transmission, row-major) in place; without any, leaves it untouched.
void AddDefects(const DefectOptions& options, int row, int projections, int width,
                double* sinogram);
