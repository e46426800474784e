/*
 * Wraps the scan library's log, frame and sinogram calls and adds the lines the programs print.
 * LoadLog comes first, because LoadDarkRow and AllocateSinogram take the projections and width
 * from the scan. The sinogram builders then fill the allocated values. They put one warning per
 * black frame before their other messages, and they add the statistics line only when the build
 * succeeds.
 */
#include "scan_calls.h"

#include <new>

#include "scan_source.h"
#include "sinogram.h"

Status read_log(Scan* scan) { return scan->ReadLog(); }

Status read_hipic(Scan* scan, int frame, long r, std::vector<int16_t>* row, HipicHeader* header) {
  // The dark frame's header gives the scan its width, once.
  if (frame == 0 && scan->width() == 0) {
    const Status status = scan->ReadDarkHeader();
    if (!status.ok()) return status;
  }
  // The dark row is held to the scan's width like every frame of a sinogram.
  return frame == 0 ? scan->ReadRow(0, r, row, header)
                    : ReadHipic(scan->FramePath(frame), r, row, header);
}

Status LoadLog(Scan* scan) {
  Status status = read_log(scan);
  // The result code is printed inside the added line.
  if (!status.ok()) AddErr(&status, "canot read 'output.log' ! (%d)\n", status.code);
  return status;
}

Status LoadDarkRow(Scan* scan, long layer, std::vector<int16_t>* dark) {
  Status status = read_hipic(scan, 0, layer, dark, nullptr);
  if (!status.ok()) AddErr(&status, "something wrong in dark file (%d)\n", status.code);
  return status;
}

Status AllocateSinogram(const Scan& scan, LayerSinogram* sinogram) {
  // The sizes are set before the allocation, so they hold even when it fails.
  sinogram->projections = scan.projections();
  sinogram->width = scan.width();
  try {
    // The count is widened to size_t before the multiplication: 1800 projections of 2048 samples
    // give 3,686,400 zeroed values.
    sinogram->values.assign(static_cast<size_t>(scan.projections()) * scan.width(), 0.0);
  } catch (const std::bad_alloc&) {
    return FailErr(Failure::kNoMemory, kScanCallsNoMemory, "memory allocation error.\n");
  }
  return Status{};
}

Status build_sinogram(const Scan& scan, long layer, const std::vector<int16_t>& dark,
                      LayerSinogram* sinogram) {
  SinogramStats stats;
  const Status built =
      BuildSinogramRows(scan, layer, dark, sinogram->values.data(), &stats);
  // The layer and the black frames are recorded even when the build fails, so the warnings below
  // can still name those frames.
  sinogram->layer = layer;
  sinogram->black_frames = stats.black_frames;
  // The black frames' warnings come first, then the builder's own messages.
  Status warnings;
  for (int frame : stats.black_frames)
    AddOut(&warnings, "Warning \t  %s\t black\n", scan.FrameName(frame).c_str());
  Status status = built;
  status.messages.insert(status.messages.begin(), warnings.messages.begin(),
                         warnings.messages.end());
  if (!status.ok()) return status;
  // The totals are stored only on success; a failed build leaves the earlier values in place.
  sinogram->total_mean = stats.total_mean;
  sinogram->total_spread = stats.total_spread;
  // The last figure is spread over mean; a zero mean gives an infinite or NaN ratio.
  AddErr(&status, "TA mean %lf\tTASD %lf\tTASD/TA %lf\n", stats.total_mean, stats.total_spread,
         stats.total_spread / stats.total_mean);
  return status;
}

Status build_phase_sinogram(const Scan& scan, long layer,
                            const std::shared_ptr<ProjectionStage>& phase,
                            LayerSinogram* sinogram) {
  ScanFolderSource source(scan);
  Status status = source.UseProjectionStage(phase, kDefaultBlockBytes, layer);
  // Read is skipped when the stage cannot be set up, so the set-up failure is what gets returned.
  if (status.ok()) status = source.Read(layer, sinogram);
  Status warnings;
  for (int frame : sinogram->black_frames)
    AddOut(&warnings, "Warning \t  %s\t black\n", scan.FrameName(frame).c_str());
  status.messages.insert(status.messages.begin(), warnings.messages.begin(),
                         warnings.messages.end());
  if (!status.ok()) return status;
  AddErr(&status, "TA mean %lf\tTASD %lf\tTASD/TA %lf\n", sinogram->total_mean,
         sinogram->total_spread, sinogram->total_spread / sinogram->total_mean);
  return status;
}

Status calc_center(const Scan& scan, long layer, const std::vector<int16_t>& dark,
                   CentreMethod method, float* centre) {
  return FindCentre(scan, layer, dark, centre, method);
}
