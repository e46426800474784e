// Rotation-centre search from the first two frames and the two frames after
// the last logged one.
#pragma once

#include <cstdint>

extern int64_t s_layer;  // layer whose centre is searched

// Returns the centre of layer s_layer in samples from the row's first sample,
// in steps of 0.5, or -1.0 when a frame cannot be read. Needs read_log and
// the layer's dark row.
float calc_center();
