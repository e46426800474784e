#include "scan_source.h"

#include <new>

#include "sinogram.h"

Status ScanFolderSource::Read(long layer, LayerSinogram* sinogram) {
  sinogram->layer = layer;
  sinogram->projections = scan_.projections();
  sinogram->width = scan_.width();
  sinogram->black_frames.clear();
  Status status = ReadLayerDark(scan_, layer, &dark_);
  if (!status.ok()) {
    status.code = kScanSourceDarkFailed;
    return status;
  }
  try {
    sinogram->values.resize(static_cast<size_t>(scan_.projections()) * scan_.width());
  } catch (const std::bad_alloc&) {
    return FailErr(Failure::kNoMemory, 1, "memory allocation error.\n");
  }
  SinogramStats stats;
  status = BuildSinogramRows(scan_, layer, dark_, sinogram->values.data(), &stats, &blocks_);
  sinogram->total_mean = stats.total_mean;
  sinogram->total_spread = stats.total_spread;
  sinogram->black_frames = std::move(stats.black_frames);
  return status;
}
