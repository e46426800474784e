// The plan of a reconstruction job: one planning call turns a request
// (job_request.h) into everything a run needs, fixed before any slice is
// made: the opened source, the whole chain of stages (the stitching of two
// half turns included), the final geometry, the output, an estimate of the
// memory the run holds, and where every value came from.
//
//   JobPlan plan;
//   Status status = PlanJob(request, &plan);   // opens, checks, searches
//   ... DescribePlan(plan) for a check; RunJobLayers (job_run.h) for a run
//
// A plan is made once and then only read: the runs take it const. Planning
// reads what it needs of the source (its shape and angles, the instrument's
// values for phase retrieval, the layers of an automatic centre search) and
// writes nothing. A settled request (SettledRequest) plans again without any
// search or file lookup to the same plan, so that MPI ranks and other
// processes all run rank 0's plan.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine.h"
#include "job_request.h"
#include "projection_stage.h"
#include "slice_frame.h"
#include "source.h"
#include "source_centre.h"
#include "stack_job.h"
#include "stage.h"
#include "status.h"

// Where a planned value came from.
enum class ValueOrigin {
  kRequest,  // the request (an option, a keyword)
  kFile,     // the source's files (where: the dataset or file)
  kDefault,  // nobody gave it
  kSearch,   // found by the centre search
};

struct PlanValue {
  std::string name, value;
  ValueOrigin origin = ValueOrigin::kDefault;
  std::string where;  // kFile: the dataset or file
};

const char* ValueOriginName(ValueOrigin origin);

// The slices' geometry. The detector's frame counts samples of a projection
// row; the slice's frame those of the sinogram the engine takes, which is
// the detector's unless the half turns are stitched (then the field of view,
// starting stitch_offset samples left of the detector's first sample).
struct PlanGeometry {
  int detector_width = 0;
  int projections = 0;              // the source's
  long height = 0;                  // detector rows
  bool source_angles = false;       // the source gave its angles
  std::vector<double> degrees;      // every projection's (the uniform half turn's otherwise)
  CentreLine centre;                // in the detector's frame
  bool stitched = false;
  int width = 0;                    // the slices'
  std::vector<double> engine_degrees;  // the engine's projections' (the first half turn's when stitched)
  long stitch_offset = 0;           // detector centre - slice centre

  // The slice's frame against the detector's (slice_frame.h).
  SliceFrame frame() const;
  // The centre of layer in the slice's frame.
  double SliceCentre(long layer) const;
  // Stitched only: whether the axis lies right of the detector's middle at
  // layer, and the samples the two half turns share there.
  bool AxisRight(long layer) const;
  double Overlap(long layer) const;
};

// Bytes the run holds at once, per process.
struct MemoryEstimate {
  size_t block = 0;   // one block of source rows (with the projection stages' margins)
  size_t stages = 0;  // the projection stages' workspaces and one sinogram through the stages
  size_t engine = 0;  // the engine's buffers
  size_t output = 0;  // the slices on their way out
  size_t total() const { return block + stages + engine + output; }
};

struct JobPlan {
  JobRequest request;  // as asked
  std::unique_ptr<SinogramSource> source;
  std::shared_ptr<ProjectionStage> phase;  // on the source's blocks; none without it
  PaganinSettings phase_settings;          // its values
  std::vector<std::unique_ptr<SinogramStage>> stages;  // zingers, rings, then the stitching
  long first = 0, last = 0;                // the layers, inclusive
  std::vector<FoundCentre> found;          // the layers searched (automatic centre)
  std::vector<double> sweep_centres;       // kSweep: every centre, in order
  PlanGeometry geometry;
  EngineOptions engine;                    // filter, method, device, the engine's angles
  int threads = 1;
  size_t block_bytes = 0;
  MemoryEstimate memory;
  std::vector<PlanValue> provenance;
  std::string phase_note;  // the values phase retrieval uses, a line to show; empty without

  std::vector<SinogramStage*> stage_pointers() const;
  // The stages as outputs record them, tab-separated, the projection stages
  // first; empty with none.
  std::string stage_records() const;
};

// Plans request: checks every setting, makes the stages, opens the source,
// checks the layers and that the output can be written (without writing),
// fixes the centre line (searched for kAutomatic, after making sure the
// engine can take the slices) and the stitching, the geometry, the memory
// estimate and the provenance. Failures carry the module's message,
// prefixed by request.caller where the job itself refuses.
Status PlanJob(const JobRequest& request, JobPlan* plan);

// The request that plans to this plan with nothing left to find: the layers,
// the centre line (kLine, or kGiven), the stitching (on or off) and the
// phase retrieval's values all as planned.
JobRequest SettledRequest(const JobPlan& plan);

// The stitching of sweep centre k's layer (plan.request.centre kSweep): the
// chain's stitch stage for that centre when it needs one (null otherwise),
// and the geometry the slice then has.
Status SweepStitch(const JobPlan& plan, double centre, std::unique_ptr<SinogramStage>* stitch,
                   PlanGeometry* geometry);

// The plan as text, one item a line: the source, the layers, the stages with
// their parameters and origins, the centre policy and line, the geometry,
// the memory estimate and the output.
std::string DescribePlan(const JobPlan& plan);
