/*
 * Decides when a full turn of projections needs folding into half turns, and builds a stage that
 * does the folding. Make pairs the angles and fixes the stitched span from the centres at the
 * first and last layers. Apply checks a layer against that geometry and replaces its samples with
 * the stitched ones. Reshape and CentreAfter report the new width, projections, angles and centre
 * to later steps.
 */
#include "stitch_stage.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

bool NeedsStitching(int detector_width, const std::vector<double>& degrees,
                    const CentreLine& centre, long first, long last) {
  if (!IsFullTurn(degrees)) return false;
  // Stitching is chosen when the centre at either end layer lies more than an eighth of the width
  // from the middle; for example, width 800 gives a middle of 399.5 and a limit of 100, so a
  // centre of 520 qualifies.
  const double middle = 0.5 * (detector_width - 1), limit = 0.125 * detector_width;
  return std::fabs(centre.At(first) - middle) > limit || std::fabs(centre.At(last) - middle) > limit;
}

Status StitchStage::Make(int detector_width, const std::vector<double>& degrees,
                         const CentreLine& centre, long first, long last,
                         std::unique_ptr<SinogramStage>* stage) {
  std::unique_ptr<StitchStage> made(new StitchStage());
  made->detector_width_ = detector_width;
  made->centre_ = centre;
  Status status = PairHalfTurns(degrees, &made->pairs_);
  if (!status.ok()) return status;
  const double a = centre.At(first), b = centre.At(last);
  status = StitchedSpanFor(detector_width, std::min(a, b), std::max(a, b), &made->span_);
  if (!status.ok()) return status;
  *stage = std::move(made);
  return Status{};
}

std::string StitchStage::Describe() const { return "stitch=half-turns"; }

Status StitchStage::Apply(LayerSinogram* sinogram) {
  if (sinogram->width != detector_width_ ||
      sinogram->values.size() != static_cast<size_t>(sinogram->projections) * detector_width_)
    return FailErr(Failure::kBadInput, kHalfTurnsRefused,
                   "stitching: layer %ld is %d samples wide, not %d.\n", sinogram->layer,
                   sinogram->width, detector_width_);
  // Every pair index must fall inside this layer's projections before any sample is read.
  for (size_t i = 0; i < pairs_.first.size(); ++i)
    if (std::max({pairs_.first[i], pairs_.opposed_below[i], pairs_.opposed_above[i]}) >=
        sinogram->projections)
      return FailErr(Failure::kBadInput, kHalfTurnsRefused,
                     "stitching: layer %ld has %d projections only.\n", sinogram->layer,
                     sinogram->projections);
  stitched_.resize(pairs_.first.size() * static_cast<size_t>(span_.width));
  StitchHalfTurns(sinogram->values.data(), detector_width_,
                  static_cast<double>(centre_.At(sinogram->layer)), pairs_, span_,
                  stitched_.data());
  // The old samples move into stitched_, which the next Apply resizes and overwrites.
  sinogram->values.swap(stitched_);
  sinogram->width = span_.width;
  sinogram->projections = static_cast<int>(pairs_.first.size());
  return Status{};
}

void StitchStage::Reshape(int* width, int* projections, std::vector<double>* degrees) const {
  *width = span_.width;
  *projections = static_cast<int>(pairs_.first.size());
  *degrees = pairs_.degrees;
}

double StitchStage::CentreAfter(long layer, double centre) const {
  (void)layer;
  return centre - static_cast<double>(span_.x0);
}
