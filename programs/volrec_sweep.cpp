/*
 * Sweeps one layer over a range of centres. Each pass resets the plan to its state on entry, pins
 * the centre line at one centre, lets the stitching be planned afresh, and runs that layer through
 * RunVolrecLayers into a SweepSink. The sink writes each slice's TIFF file and keeps its values.
 * Once every centre is done, the kept slices are scored for variation, the sharpest is picked and
 * the contact sheet is written. The plan's stages, engine, width, angles and centre line are all
 * rewritten on each pass.
 */
#include "volrec_sweep.h"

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
#include "tiff_store.h"
#include "volrec_stitch.h"

namespace {

// Stores each slice as its own file and keeps its values for the sheet.
class SweepSink : public SliceSink {
 public:
  SweepSink(std::string folder, double scale, std::string description)
      : folder_(std::move(folder)), scale_(scale), description_(std::move(description)) {}

  // Scales each value, writes the slice as a float32 TIFF file, and reports the extremes of its
  // finite values only.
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
    // With no finite value, minimum stays at INFINITY, which is above maximum, so both extremes
    // fall back to 0.
    extremes->minimum = minimum <= maximum ? minimum : 0.0;
    extremes->maximum = minimum <= maximum ? maximum : 0.0;
    char head[96];
    std::snprintf(head, sizeof head, "layer=%ld\tcentre=%.6g", slice.layer, centre_);
    const std::string comment = std::string(head) + (description_.empty() ? "" : "\t" + description_);
    Status status = WriteFloatTiffFile(folder_ + "/" + SweepSliceName(slice.layer, centre_), N, N,
                                       plane.data(), comment.c_str());
    // A slice is kept only once its file is written, so the sheet and the printed lines cover only
    // slices on disk.
    if (status.ok()) slices_.push_back(std::move(kept));
    return status;
  }

  void set_centre(double centre) { centre_ = centre; }
  const std::vector<SweepSlice>& slices() const { return slices_; }

 private:
  std::string folder_;
  double scale_;
  std::string description_;
  double centre_ = 0.0;
  std::vector<SweepSlice> slices_;
};

// Drops every pass report, so the sweep prints only its own lines.
class Quiet : public StackObserver {
 public:
  void Passed(const PassReport&) override {}
};

}  // namespace

std::string SweepSliceName(long layer, double centre) {
  char name[64];
  // For example, layer 12 at centre 1023.456 gives "sweep_00012_c1023.46.tif".
  std::snprintf(name, sizeof name, "sweep_%05ld_c%.2f.tif", layer, centre);
  return name;
}

Status RunVolrecSweep(const VolrecArgs& args, VolrecPlan* plan, std::FILE* out) {
  const long layer = plan->first;
  char head[96];
  if (args.pixel_size > 0)
    std::snprintf(head, sizeof head, "units=1/cm\tpixel_size=%g", args.pixel_size);
  else
    std::snprintf(head, sizeof head, "units=1/sample");
  SweepSink sink(args.dest, VolumeValueScale(args.pixel_size),
                 std::string(head) + "\tfilter=" + args.filter + "\tmethod=" + args.method);
  const size_t base_stages = plan->stages.size();
  const EngineOptions base_engine = plan->engine;
  // For a sweep from 1000 to 1010 by 2.5, the quotient is 4, so there are 5 centres. The 1e-9
  // keeps a quotient that comes out just under a whole number, such as 3.9999999, from dropping
  // the last centre.
  const long count = std::lround(std::floor((args.centre_last - args.centre_first) /
                                            args.centre_step + 1e-9)) + 1;
  for (long k = 0; k < count; ++k) {
    // Each centre is computed from k rather than by adding the step repeatedly, so rounding does
    // not build up over a long sweep.
    const double centre = args.centre_first + static_cast<double>(k) * args.centre_step;
    // The centre as the engine takes it (single precision), as volrec records it.
    const double stored = static_cast<double>(static_cast<float>(centre));
    // These lines drop the stitch stage the previous centre may have added and restore the
    // engine's angles, the width and the angles. Without this, the stitching would be decided and
    // stacked on top of the last centre's.
    plan->stages.resize(base_stages);
    plan->engine = base_engine;
    plan->stitched = false;
    plan->width = plan->source->width();
    plan->engine_degrees = plan->degrees;
    plan->centre = CentreLine{};
    plan->centre.first_layer = layer;
    plan->centre.first_centre = centre;
    Status status = PlanVolrecStitching(args, plan);
    if (!status.ok()) return status;
    // The centre must be set before the run, because Store labels and names the slice with it.
    sink.set_centre(stored);
    Quiet quiet;
    status = RunVolrecLayers(plan, &sink, layer, layer + 1, kDeviceFromEnvironment, &quiet);
    if (!status.ok()) return status;
  }
  // Every slice over the same circle about the axis, however wide.
  const double radius = SweepRadius(sink.slices());
  for (const SweepSlice& s : sink.slices())
    std::fprintf(out, "sweep: %.2f variation %.6g%s\n", s.centre,
                 SliceVariation(s.values.data(), s.width, radius),
                 s.width != plan->source->width() ? " stitched" : "");
  const int sharpest = SharpestSlice(sink.slices());
  // The sharpest centre is printed only when SharpestSlice returns an index. The sheet is written
  // in either case.
  if (sharpest >= 0) std::fprintf(out, "sharpest: %.2f\n", sink.slices()[sharpest].centre);
  char name[32];
  std::snprintf(name, sizeof name, "sweep_%05ld.png", layer);
  const std::string sheet = args.dest + "/" + name;
  Status status = WriteContactSheet(sheet, sink.slices(), sharpest);
  if (!status.ok()) return status;
  std::fprintf(out, "contact sheet: %s\n", sheet.c_str());
  return Status{};
}
