// Zinger removal as a stage of the sinogram pipeline.
#pragma once

#include <string>

#include "stage.h"

// The threshold suggested where none is given (Python's default): in units of
// the sinogram (minus the log of the corrected intensity), far above the
// noise of a useful scan and far below a zinger's dip.
const double kDefaultZingerThreshold = 0.1;

class ZingerStage : public SinogramStage {
 public:
  explicit ZingerStage(double threshold) : threshold_(threshold) {}
  // "zingers=<threshold>".
  std::string Describe() const override;
  Status Apply(LayerSinogram* sinogram) override;
  double threshold() const { return threshold_; }

 private:
  double threshold_;
};
