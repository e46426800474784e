/*
 * Reconstructs one layer once for each centre in plan.sweep_centres and writes each slice as its
 * own float TIFF file. RunCentreSweep first stitches every centre and takes the smallest
 * whole-view radius over all of them. It then runs the job once per centre through a single
 * SweepSink, calling set_centre before each run so that the stored file and its comment carry that
 * centre. The sink keeps one thumbnail and one negative share per Store. These become the report's
 * slices, its sharpest index and the contact sheet. SweepDecimals chooses how many decimals the
 * file names need.
 */
#include "centre_sweep.h"

#include <algorithm>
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

// Stores each slice as its own file and keeps its figure and thumbnail.
class SweepSink : public SliceSink {
 public:
  // scale multiplies every value before it is stored. description is appended to each file's
  // comment, and radius bounds the circle that NegativeShare looks at.
  SweepSink(std::string folder, double scale, std::string description, int decimals,
            double radius)
      : folder_(std::move(folder)),
        scale_(scale),
        description_(std::move(description)),
        decimals_(decimals),
        radius_(radius) {}

  // Scales the slice into a float plane for the file and a double copy for the thumbnail and the
  // share. Extremes are taken over finite values only.
  Status Store(const LayerSlice& slice, SliceExtremes* extremes) override {
    const int N = slice.width;
    std::vector<float> plane;
    std::vector<double> values;
    try {
      plane.resize(static_cast<size_t>(N) * N);
      values.resize(plane.size());
    } catch (const std::bad_alloc&) {
      return FailErr(Failure::kNoMemory, 1, "memory allocation error.\n");
    }
    // The minimum stays above the maximum only if no value is finite; the extremes then fall back
    // to 0.
    double minimum = INFINITY, maximum = -INFINITY;
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) {
        const size_t at = static_cast<size_t>(i) * N + j;
        plane[at] = static_cast<float>(slice.rows[i][j] * scale_);
        values[at] = plane[at];
        if (std::isfinite(plane[at])) {
          minimum = std::min(minimum, static_cast<double>(plane[at]));
          maximum = std::max(maximum, static_cast<double>(plane[at]));
        }
      }
    extremes->minimum = minimum <= maximum ? minimum : 0.0;
    extremes->maximum = minimum <= maximum ? maximum : 0.0;
    char head[96];
    // Uses the centre set by set_centre, so that call must come before the run that stores this
    // slice.
    std::snprintf(head, sizeof head, "layer=%ld\tcentre=%.6g", slice.layer, centre_);
    std::string comment = head;
    if (frame_.stitched) comment += "\t" + StitchedRecord(frame_, centre_);
    if (!description_.empty()) comment += "\t" + description_;
    Status status = WriteFloatTiffFile(folder_ + "/" + SweepSliceName(slice.layer, centre_, decimals_),
                                       N, N, plane.data(), comment.c_str());
    if (!status.ok()) return status;
    SweepTile tile;
    status = MakeSweepTile(centre_, values.data(), N, &tile);
    if (!status.ok()) return status;
    tiles_.push_back(std::move(tile));
    // Tiles and figures grow by one per Store, so with one layer per run entry k belongs to the
    // k-th centre.
    figures_.push_back(NegativeShare(values.data(), N, radius_));
    return Status{};
  }

  void set_centre(double centre, const SliceFrame& frame) {
    centre_ = centre;
    frame_ = frame;
  }
  const std::vector<SweepTile>& tiles() const { return tiles_; }
  const std::vector<double>& figures() const { return figures_; }

 private:
  std::string folder_;
  double scale_;
  std::string description_;
  int decimals_;
  double radius_;
  double centre_ = 0.0;
  SliceFrame frame_;
  std::vector<SweepTile> tiles_;
  std::vector<double> figures_;
};

class Quiet : public StackObserver {
 public:
  void Passed(const PassReport&) override {}
};

}  // namespace

int SweepDecimals(double first, double last, double step) {
  if (!(step > 0) || !(last >= first)) return -1;
  // The 1e-9 keeps the floor from losing the last centre to rounding. For example, first 1000,
  // last 1001 and step 0.25 give 4 steps and 5 centres.
  const long count = std::lround(std::floor((last - first) / step + 1e-9)) + 1;
  for (int decimals = 2; decimals <= 9; ++decimals) {
    bool apart = true;
    std::string before;
    for (long k = 0; k < count && apart; ++k) {
      // Centres are compared as floats, since that is how the engine takes them.
      const float stored = static_cast<float>(first + static_cast<double>(k) * step);
      char text[64];
      std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(stored));
      // Each centre is compared only with the one before it. For example, 10.000 and 10.001 both
      // print as "10.00" at 2 decimals but differ at 3, so 3 is returned.
      apart = k == 0 || before != text;
      before = text;
    }
    if (apart) return decimals;
  }
  return -1;
}

std::string SweepSliceName(long layer, double centre, int decimals) {
  char name[96];
  std::snprintf(name, sizeof name, "sweep_%05ld_c%.*f.tif", layer, decimals, centre);
  return name;
}

Status RunCentreSweep(const JobPlan& plan, SweepReport* report) {
  *report = SweepReport{};
  const long layer = plan.first;
  const double pixel_size = plan.request.pixel_size;
  const std::vector<double>& centres = plan.sweep_centres;
  // The step is read from the first two centres; a single centre needs no more than 2 decimals.
  report->decimals = centres.size() > 1
                         ? SweepDecimals(centres.front(), centres.back(), centres[1] - centres[0])
                         : 2;
  if (report->decimals < 0)
    return FailErr(Failure::kBadArgument, 1,
                   "centre sweep: the centres lie too close to tell apart; take a larger step\n");
  // Each centre's stitching, and the circle about the axis that every centre
  // sees whole: sharpness is judged there, since outside it a slice holds the
  // less of the sample the further its centre lies off, and would look the
  // sharper for it.
  std::vector<std::unique_ptr<SinogramStage>> stitches(centres.size());
  std::vector<PlanGeometry> geometries(centres.size());
  // Starts unbounded so that the first centre's radius sets it; every later centre can only shrink
  // it.
  double radius = INFINITY;
  for (size_t k = 0; k < centres.size(); ++k) {
    Status status = SweepStitch(plan, centres[k], &stitches[k], &geometries[k]);
    if (!status.ok()) return status;
    radius = std::min(radius, WholeViewRadius(plan.geometry.detector_width, centres[k],
                                              geometries[k].stitched));
  }
  char head[96];
  if (pixel_size > 0)
    std::snprintf(head, sizeof head, "units=1/cm\tpixel_size=%g", pixel_size);
  else
    std::snprintf(head, sizeof head, "units=1/sample");
  const std::string& folder = plan.request.output.path;
  SweepSink sink(folder, VolumeValueScale(pixel_size),
                 std::string(head) + "\tfilter=" + FilterName(plan.engine.filter) + "\tmethod=" +
                     BackProjectionName(plan.engine.method),
                 report->decimals, radius);
  for (size_t k = 0; k < centres.size(); ++k) {
    // The centre as the engine takes it (single precision), as volumes record it.
    const double stored = static_cast<double>(static_cast<float>(centres[k]));
    sink.set_centre(stored, geometries[k].frame());
    Quiet quiet;
    Status status = RunJobLayersWith(plan, stitches[k].get(), geometries[k], &sink, layer,
                                     layer + 1, plan.engine.device, &quiet);
    stitches[k].reset();  // its stitched rows, a sinogram's worth
    if (!status.ok()) return status;
    // back() is this run's share, because the run stored exactly one layer.
    report->slices.push_back(SweepResult{stored, sink.figures().back(), geometries[k].stitched});
  }
  // Indexes into figures line up with report->slices, since both were filled in the same centre
  // order.
  report->sharpest = SharpestOf(sink.figures());
  char name[32];
  std::snprintf(name, sizeof name, "sweep_%05ld.png", layer);
  report->sheet = folder + "/" + name;
  return WriteContactSheet(report->sheet, sink.tiles(), report->sharpest);
}
