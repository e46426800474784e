// Where a slice's frame lies against the detector's. Mostly they are the
// same; a stitched offset-axis scan's slices span the whole field of view,
// which starts `offset` samples left of the detector's first sample (the
// slice's centre is the detector's minus the offset). What outputs record
// of a stitched slice: its centre in both frames, the offset, the samples
// the two half turns share there and the side of the axis.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

struct SliceFrame {
  bool stitched = false;
  int detector_width = 0;
  long offset = 0;

  double SliceCentre(double centre) const { return centre - static_cast<double>(offset); }
  bool AxisRight(double centre) const { return centre > 0.5 * (detector_width - 1); }
  double Overlap(double centre) const {
    return detector_width - std::fabs(2.0 * centre - (detector_width - 1));
  }
};

// "slice_centre=<c>\tstitch_offset=<o>\toverlap=<samples>\tside=left|right"
// for a slice whose centre is centre in the detector's samples.
inline std::string StitchedRecord(const SliceFrame& frame, double centre) {
  char text[160];
  std::snprintf(text, sizeof text, "slice_centre=%.6g\tstitch_offset=%ld\toverlap=%.1f\tside=%s",
                frame.SliceCentre(centre), frame.offset, frame.Overlap(centre),
                frame.AxisRight(centre) ? "right" : "left");
  return text;
}
