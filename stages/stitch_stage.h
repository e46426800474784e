// The stitching of an offset-axis full-turn scan's two half turns into one
// half-turn sinogram (scan/half_turns.h), as the last stage of a stack: the
// sinogram widens to the whole field of view and keeps the first half turn's
// angles. The centre of every layer follows a line in the detector's samples;
// the stitched row spans the field of view of every centre on it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "half_turns.h"
#include "stack_job.h"
#include "stage.h"
#include "status.h"

// Whether a scan of degrees (empty: the uniform half turn) with centres on the
// line over first .. last is an offset-axis full turn to stitch: a full turn
// whose centre lies more than an eighth of the width off the middle at the
// first or last layer.
bool NeedsStitching(int detector_width, const std::vector<double>& degrees,
                    const CentreLine& centre, long first, long last);

class StitchStage : public SinogramStage {
 public:
  // Pairs the angles and sets the span for the centres of the layers first ..
  // last. Fails (kHalfTurnsRefused) when the angles are not a full turn or
  // the centres are not usable.
  static Status Make(int detector_width, const std::vector<double>& degrees,
                     const CentreLine& centre, long first, long last,
                     std::unique_ptr<SinogramStage>* stage);

  // "stitch=half-turns".
  std::string Describe() const override;
  Status Apply(LayerSinogram* sinogram) override;
  void Reshape(int* width, int* projections, std::vector<double>* degrees) const override;
  double CentreAfter(long layer, double centre) const override;

 private:
  StitchStage() = default;
  int detector_width_ = 0;
  CentreLine centre_;
  HalfTurnPairs pairs_;
  StitchedSpan span_;
  std::vector<double> stitched_;
};
