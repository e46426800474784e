// A filter that works on whole projections before their rows become
// sinograms: phase retrieval. It sees corrected intensities (the ratio of a
// projection to the open beam, before the logarithm) and needs rows above and
// below the ones it hands on, so a source gives it each projection's window
// of rows, a tile with its margins, and takes the logarithm of what it
// returns.
//
// The rows are filtered in tiles of tile_rows() rows, tile k holding detector
// rows k x tile_rows() .. (k + 1) x tile_rows() - 1, each filtered with
// margin() rows either side (the detector's edge rows repeated beyond its
// ends). A row's result depends only on its tile, never on the block that
// carried it, so slices are the same whatever the memory bound: a source
// short of memory hands on part of a tile at a time and filters the tile's
// window again for the next part.
//
// A stage belongs to one source (one thread at a time) and keeps its plans
// and workspaces between calls; it filters the projections of one call in
// parallel, one workspace a thread, within the thread budget.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "status.h"

// One tile's window of rows of several projections, and where the filtered
// rows go: projection i's rows window_first .. window_first + window_rows - 1
// (the tile and its margins, cut at the detector's ends) at in[i], and its
// filtered rows out_first .. out_first + out_rows - 1 (inside the tile) at
// out[i]; both width samples a row, row-major.
struct ProjectionWindows {
  int width = 0;
  long height = 0;      // the detector's rows
  long tile_first = 0;  // the tile's first row (a multiple of tile_rows())
  long window_first = 0, window_rows = 0;
  long out_first = 0, out_rows = 0;
  std::vector<const float*> in;
  std::vector<float*> out;
};

class ProjectionStage {
 public:
  virtual ~ProjectionStage() = default;

  // The stage and its parameters as outputs record them, e.g.
  // "phase=paganin:delta_beta=1000,energy=20,distance=0.3,pixel_size=2".
  virtual std::string Describe() const = 0;

  // Rows filtered together: at most the detector's height, set by the first
  // call with the detector's height (or tile_rows(height)).
  virtual long tile_rows() const = 0;
  virtual long tile_rows(long height) const = 0;
  virtual long margin() const = 0;  // rows a tile needs either side

  // Workspaces the stage keeps (one a thread it runs) and the bytes of each
  // on a detector width samples wide and height rows high.
  virtual int workers() const = 0;
  virtual size_t WorkspaceBytes(int width, long height) const = 0;

  // Makes the stage ready for windows of this shape (plans, workspaces;
  // in and out are not read): fails on a window that is not its tile's or
  // without memory.
  virtual Status Prepare(const ProjectionWindows& shape) = 0;

  // Filters one projection's window in into its rows out, with the
  // workspace of worker (0 .. workers() - 1), after Prepare with the same
  // shape. Any thread may call it, each worker from one thread at a time.
  // Fails on a value that is not a positive finite ratio, naming projection
  // and the row.
  virtual Status Filter(int worker, const ProjectionWindows& shape, const float* in, float* out,
                        long projection) = 0;

  // Prepare, then every projection of windows filtered in parallel, one
  // worker a thread; the first failure by projection.
  virtual Status Apply(const ProjectionWindows& windows) = 0;
};
