// A filter that works on whole projections before their rows become
// sinograms: phase retrieval. It sees corrected intensities (the ratio of a
// projection to the open beam, before the logarithm) and needs rows above and
// below the ones it hands on, so a source gives it blocks of rows with a
// margin and takes the logarithm of what it returns.
//
// The rows are filtered in tiles of tile_rows() rows, tile k holding detector
// rows k x tile_rows() .. (k + 1) x tile_rows() - 1, each filtered with
// margin() rows either side (the detector's edge rows repeated beyond its
// ends). A row's result depends only on its tile, never on the block that
// carried it, so slices are the same whatever the memory bound.
//
// A stage belongs to one source (one thread at a time) and may keep its plans
// and buffers between blocks.
#pragma once

#include <string>
#include <vector>

#include "status.h"

// The rows of every projection in a block: projection i's rows first_row ..
// first_row + rows - 1 at values[i], rows x width floats, row-major.
struct ProjectionRows {
  std::vector<float*> values;
  int width = 0;
  long first_row = 0, rows = 0;
  long height = 0;  // the detector's rows
};

class ProjectionStage {
 public:
  virtual ~ProjectionStage() = default;

  // The stage and its parameters as outputs record them, e.g.
  // "phase=paganin:delta_beta=1000,energy=20,distance=0.3,pixel_size=2".
  virtual std::string Describe() const = 0;

  virtual long tile_rows() const = 0;  // rows filtered together
  virtual long margin() const = 0;     // rows a tile needs either side

  // Filters, in place, the rows first_layer .. first_layer + layers - 1 of
  // every projection; the other rows keep their values. Every tile those
  // rows meet must be held whole with its margin (cut at the detector's
  // ends). Fails on a value that is not a positive finite ratio, naming the
  // projection (its index in rows.values) and row.
  virtual Status Apply(const ProjectionRows& rows, long first_layer, long layers) = 0;
};
