// DescribePlan (job_plan.h): the plan as a person checks it before a run.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "job_plan.h"

namespace {

// The format attribute lets the compiler check each call's arguments against its format string, as
// it does for printf.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats into a fixed 1024-byte buffer; vsnprintf cuts off anything beyond 1023 characters and
// still ends the text, so a long path shortens the line rather than overrunning it.
std::string Format(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Binary units: 1536 bytes gives "1.5 kB" and 3 x 2^30 gives "3.00 GB"; anything under 1 MB, 0
// included, is shown in kB.
std::string Bytes(size_t bytes) {
  const double b = static_cast<double>(bytes);
  if (b >= 1073741824.0) return Format("%.2f GB", b / 1073741824.0);
  if (b >= 1048576.0) return Format("%.1f MB", b / 1048576.0);
  return Format("%.1f kB", b / 1024.0);
}

// kNone, and any kind the switch does not name, falls through to "the caller's", the arrays handed
// back to the caller.
std::string OutputText(const OutputRequest& output) {
  switch (output.kind) {
    case OutputKind::kFloatFolder:
      return "folder " + output.path + ", float32 TIFF slices";
    case OutputKind::kUint16Folder:
      return "folder " + output.path + ", 16-bit TIFF slices";
    case OutputKind::kVolume:
      return "HDF5 volume " + output.path + ", float32";
    case OutputKind::kNone:
      break;
  }
  return "the caller's";
}

}  // namespace

// Builds the description one line at a time in a fixed order: source, each planned value with its
// origin, stages, policies, centre or sweep, stitching when stitched, slice geometry, memory and
// output.
std::string DescribePlan(const JobPlan& plan) {
  const JobRequest& request = plan.request;
  const PlanGeometry& g = plan.geometry;
  std::string text;
  text += "source: " + std::string(SourceKindName(request.source.kind)) + " " +
          request.source.path +
          Format(", %d samples x %ld rows, %d projections\n", g.detector_width, g.height,
                 g.projections);
  // Each planned value is indented under the source line, with its origin and, when where is set,
  // that too.
  for (const PlanValue& v : plan.provenance) {
    text += "  " + v.name + ": " + v.value + " (" + ValueOriginName(v.origin) +
            (v.where.empty() ? "" : " " + v.where) + ")\n";
  }
  const std::string stages = plan.stage_records();
  text += "stages: " + (stages.empty() ? std::string("none") : stages) + "\n";
  text += "centre policy: " + std::string(CentrePolicyName(request.centre.policy)) +
          ", stitch " + StitchPolicyName(request.stitch) + "\n";
  // A sweep reconstructs the single layer plan.first at each centre; otherwise the centre line is
  // evaluated at the first and last layers, in the detector's frame and in the slice's.
  if (request.centre.policy == CentrePolicy::kSweep) {
    text += Format("sweep: layer %ld at %zu centres from %g to %g\n", plan.first,
                   plan.sweep_centres.size(), request.centre.first, request.centre.last);
  } else {
    text += Format("centre: %.3f at %ld to %.3f at %ld (detector), %.3f to %.3f (slice)\n",
                   static_cast<double>(g.centre.At(plan.first)), plan.first,
                   static_cast<double>(g.centre.At(plan.last)), plan.last,
                   g.SliceCentre(plan.first), g.SliceCentre(plan.last));
  }
  // The side and overlap are taken at the first layer's centre.
  if (g.stitched)
    text += Format("stitched: axis %s of the middle, overlap %.1f samples, offset %ld samples\n",
                   g.AxisRight(plan.first) ? "right" : "left", g.Overlap(plan.first),
                   g.stitch_offset);
  // Slices are square, and the count is the engine's angles rather than the detector projections
  // shown on the first line.
  text += Format("geometry: slices %d x %d, %zu projections\n", g.width, g.width,
                 g.engine_degrees.size());
  // The per-process total is followed by the four parts it is made of.
  text += "memory: " + Bytes(plan.memory.total()) + " per process (block " +
          Bytes(plan.memory.block) + ", stages " + Bytes(plan.memory.stages) + ", engine " +
          Bytes(plan.memory.engine) + ", output " + Bytes(plan.memory.output) + ")\n";
  text += "output: " + OutputText(request.output) + "\n";
  return text;
}
