#include "centre_sweep.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "contact_sheet.h"
#include "float_tiff_sink.h"
#include "slice_sharpness.h"
#include "stack_job.h"
#include "job_run.h"
#include "tiff_store.h"

namespace {

// Stores each slice as its own file and keeps its values for the sheet.
class SweepSink : public SliceSink {
 public:
  SweepSink(std::string folder, double scale, std::string description)
      : folder_(std::move(folder)), scale_(scale), description_(std::move(description)) {}

  Status Store(const LayerSlice& slice, SliceExtremes* extremes) override {
    const int N = slice.width;
    SweepSlice kept;
    kept.centre = centre_;
    kept.width = N;
    std::vector<float> plane;
    try {
      kept.values.resize(static_cast<size_t>(N) * N);
      plane.resize(kept.values.size());
    } catch (const std::bad_alloc&) {
      return FailErr(1, "memory allocation error.\n");
    }
    double minimum = INFINITY, maximum = -INFINITY;
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) {
        const size_t at = static_cast<size_t>(i) * N + j;
        plane[at] = static_cast<float>(slice.rows[i][j] * scale_);
        kept.values[at] = plane[at];
        if (std::isfinite(plane[at])) {
          minimum = std::min(minimum, static_cast<double>(plane[at]));
          maximum = std::max(maximum, static_cast<double>(plane[at]));
        }
      }
    extremes->minimum = minimum <= maximum ? minimum : 0.0;
    extremes->maximum = minimum <= maximum ? maximum : 0.0;
    char head[96];
    std::snprintf(head, sizeof head, "layer=%ld\tcentre=%.6g", slice.layer, centre_);
    std::string comment = head;
    if (frame_.stitched) comment += "\t" + StitchedRecord(frame_, centre_);
    if (!description_.empty()) comment += "\t" + description_;
    Status status = WriteFloatTiffFile(folder_ + "/" + SweepSliceName(slice.layer, centre_), N, N,
                                       plane.data(), comment.c_str());
    if (status.ok()) slices_.push_back(std::move(kept));
    return status;
  }

  void set_centre(double centre, const SliceFrame& frame) {
    centre_ = centre;
    frame_ = frame;
  }
  const std::vector<SweepSlice>& slices() const { return slices_; }

 private:
  std::string folder_;
  double scale_;
  std::string description_;
  double centre_ = 0.0;
  SliceFrame frame_;
  std::vector<SweepSlice> slices_;
};

class Quiet : public StackObserver {
 public:
  void Passed(const PassReport&) override {}
};

}  // namespace

std::string SweepSliceName(long layer, double centre) {
  char name[64];
  std::snprintf(name, sizeof name, "sweep_%05ld_c%.2f.tif", layer, centre);
  return name;
}

Status RunCentreSweep(const JobPlan& plan, SweepReport* report) {
  *report = SweepReport{};
  const long layer = plan.first;
  const double pixel_size = plan.request.pixel_size;
  char head[96];
  if (pixel_size > 0)
    std::snprintf(head, sizeof head, "units=1/cm\tpixel_size=%g", pixel_size);
  else
    std::snprintf(head, sizeof head, "units=1/sample");
  const std::string& folder = plan.request.output.path;
  SweepSink sink(folder, VolumeValueScale(pixel_size),
                 std::string(head) + "\tfilter=" + FilterName(plan.engine.filter) + "\tmethod=" +
                     BackProjectionName(plan.engine.method));
  for (double centre : plan.sweep_centres) {
    // The centre as the engine takes it (single precision), as volumes record it.
    const double stored = static_cast<double>(static_cast<float>(centre));
    std::unique_ptr<SinogramStage> stitch;
    PlanGeometry geometry;
    Status status = SweepStitch(plan, centre, &stitch, &geometry);
    if (!status.ok()) return status;
    sink.set_centre(stored, geometry.frame());
    Quiet quiet;
    status = RunJobLayersWith(plan, stitch.get(), geometry, &sink, layer, layer + 1,
                              plan.engine.device, &quiet);
    if (!status.ok()) return status;
  }
  // Every slice over the same circle about the axis, however wide.
  const double radius = SweepRadius(sink.slices());
  for (const SweepSlice& s : sink.slices())
    report->slices.push_back(SweepResult{s.centre, SliceVariation(s.values.data(), s.width, radius),
                                         s.width != plan.geometry.detector_width});
  report->sharpest = SharpestSlice(sink.slices());
  char name[32];
  std::snprintf(name, sizeof name, "sweep_%05ld.png", layer);
  report->sheet = folder + "/" + name;
  return WriteContactSheet(report->sheet, sink.slices(), report->sharpest);
}
