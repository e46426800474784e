/*
 * Runs zinger removal in place on one layer's sinogram with the stage's threshold, once the
 * sinogram's shape has passed its check.
 */
#include "zinger_stage.h"

#include "ring_stage.h"
#include "stage_numbers.h"
#include "zingers.h"

std::string ZingerStage::Describe() const { return "zingers=" + ShortestText(threshold_); }

Status ZingerStage::Apply(LayerSinogram* sinogram) {
  Status status = CheckSinogramShape(*sinogram, "zinger removal");
  if (!status.ok()) return status;
  RemoveZingers(sinogram->values.data(), sinogram->projections, sinogram->width, threshold_);
  return Status();
}
