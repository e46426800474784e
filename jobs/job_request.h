// A reconstruction job as a front end describes it: where the projections
// come from, the stages on the way, how the rotation centre is fixed, whether
// the two half turns of an offset-axis scan are stitched, the reconstruction
// algorithm, the engine's settings, the budget and the output. Every value
// is typed; text is read into it only by the front ends (the command line,
// the environment, Python's keywords). PlanJob (job_plan.h) turns a request
// into a plan.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "algorithm.h"
#include "engine.h"
#include "phase_setting.h"
#include "stage_settings.h"

enum class SourceKind { kNxtomo, kTiffStack };

struct SourceRequest {
  SourceKind kind = SourceKind::kNxtomo;
  // The NXtomo file, or the TIFF stack's projections (a folder or a glob).
  std::string path;
  // NXtomo: the frames', image keys' and angles' datasets ("": the file's
  // NXtomo defaults).
  std::string data, keys, angles;
  // TIFF stack: the dark and flat frames, the angles file and the range
  // the projections cover when no angles are given (180 or 360 degrees).
  std::string darks, flats, flats_after, angles_file;
  double angle_range = 180.0;
};

// One step of the chain of projection stages (filters of whole projections,
// run on the source's blocks of rows before the sinograms are made).
struct ProjectionStageRequest {
  enum class Kind { kPaganin };
  Kind kind = Kind::kPaganin;
  // kPaganin: delta/beta, and energy and distance when given (0: the
  // file's).
  PhaseRequest paganin;
  // The detector's sample size in micrometres for the filter (0: the
  // request's pixel size, else the file's).
  double pixel_size_um = 0.0;
};

enum class CentrePolicy {
  kAutomatic,  // searched over the layers, a line fitted through them
  kGiven,      // one centre for every layer
  kLine,       // first at the first layer to last at the last
  kSweep,      // one layer at every centre from first to last by step
};

struct CentreRequest {
  CentrePolicy policy = CentrePolicy::kAutomatic;
  double first = 0.0, last = 0.0;  // samples of the detector
  double step = 0.0;               // kSweep: between centres; kLine with by_step: a layer
  bool by_step = false;            // kLine: first at `layer`, then step a layer
  long layer = -1;                 // by_step: the layer of first (-1: the first layer)
};

// Whether an offset-axis full turn has its two half turns stitched: kAuto
// when its centre lies more than an eighth of the width off the middle, kOn
// always (a scan that is not a full turn is refused), kOff never.
enum class StitchPolicy { kAuto, kOn, kOff };

struct EngineRequest {
  Filter filter = Filter::kChesler;
  BackProjection method = BackProjection::kDirect;
  bool filter_given = false, method_given = false;  // for the plan's provenance
  int device = kDeviceFromEnvironment;
};

// What the job may use: threads (0: OpenMP's count, capped at the
// processors) and the bytes of one block of source rows (0: the sources'
// default).
struct BudgetRequest {
  int threads = 0;
  size_t block_bytes = 0;
};

enum class OutputKind {
  kNone,          // the caller keeps the slices (a sink of its own)
  kFloatFolder,   // a folder of float32 TIFF files, one a layer
  kUint16Folder,  // a folder of 16-bit TIFF files with the slice comment
  kVolume,        // one HDF5 float32 volume
};

struct OutputRequest {
  OutputKind kind = OutputKind::kNone;
  std::string path;
};

struct JobRequest {
  // The name messages begin with ("volrec: ..."); empty for none.
  std::string caller = "volrec";
  SourceRequest source;
  // The detector rows to reconstruct, inclusive; all of them unless given.
  bool layers_given = false;
  long first = 0, last = 0;
  std::vector<ProjectionStageRequest> projection_stages;
  SinogramStageSettings sinogram_stages;
  CentreRequest centre;
  StitchPolicy stitch = StitchPolicy::kAuto;
  // How a slice is made from its sinogram: filtered back-projection, or an
  // iterative algorithm over the engine's projector pair (iterative/).
  AlgorithmSettings algorithm;
  EngineRequest engine;
  // Micrometres a detector sample; 0: not given (values per sample, and the
  // file's value for phase retrieval).
  double pixel_size = 0.0;
  BudgetRequest budget;
  OutputRequest output;
};

// Names as the plan and its records show them.
const char* SourceKindName(SourceKind kind);
const char* CentrePolicyName(CentrePolicy policy);
const char* StitchPolicyName(StitchPolicy policy);
