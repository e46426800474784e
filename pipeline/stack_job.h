// A stack job: the slices of consecutive layers, from a source through the
// sinogram stages and the engine to a sink, with the engine's work overlapped
// with the job's own. Pass k reads layer k's sinogram and applies the stages,
// loads it into the engine's projection rows, collects layer k - 1 from the
// engine, starts layer k, and stores layer k - 1: while the engine
// back-projects one layer, the one before it is stored and the next is read.
//
//   StackJob job(&source, stages, &sink, settings);
//   Status status = job.Start();
//   while (status.ok() && !job.done()) {
//     PassReport report;
//     status = job.Pass(&report);
//     ... report.read / report.stored ...
//   }
//   if (status.ok()) status = job.Finish();
//
// RunStack does that loop for callers that only watch. The job owns its
// engine and buffers; the source, stages and sink are the caller's and must
// outlive it. Nothing here prints or keeps process-wide state: several jobs
// may run at once, each in a thread of its own.
#pragma once

#include <vector>

#include "engine.h"
#include "sink.h"
#include "source.h"
#include "stage.h"
#include "status.h"

// The rotation centre of every layer on a straight line: centre(k) =
// first_centre + (k - first_layer) x step, rounded to single precision.
struct CentreLine {
  long first_layer = 0;
  double first_centre = 0.0;
  double step = 0.0;  // samples per layer
  float At(long layer) const {
    return static_cast<float>(first_centre + static_cast<double>(layer - first_layer) * step);
  }
};

struct StackSettings {
  // The layers first .. end - 1 of a stack that starts at range_first. The
  // engine's rows are loaded by the loading rule, so an element a layer
  // cannot load keeps an earlier layer's value; a job that starts after
  // range_first first loads the layers before it, so that a stack split into
  // blocks gives the same slices as the whole stack at once.
  long range_first = 0;
  long first = 0;
  long end = 0;
  CentreLine centre;
  double offset = 0.0;   // added to every projection's angle, radians
  // Filter, back-projection, device; the projections' angles are the
  // source's unless these options give them.
  EngineOptions engine;  // The engine's width and projections when the caller knows them (a job
  // plan fixes them); 0: as the stages reshape the source's.
  int width = 0, projections = 0;
};

// Where a job failed: the step names whose status it returns.
enum class StackStep { kNone, kRead, kStage, kEngine, kStore };

// What one pass did.
struct PassReport {
  // The layer whose sinogram was read (and started), when one was.
  bool read = false;
  // The sinogram the pass read, or began to read when the pass failed
  // there (its black frames are those found before the failure); null when
  // the pass read none. Valid until the next pass.
  const LayerSinogram* sinogram = nullptr;
  // The layer that was stored, when one was.
  bool stored = false;
  long stored_layer = 0;
  float stored_centre = 0.0f;
  SliceExtremes extremes;
  double seconds = 0.0;  // processor seconds of the pass
};

class StackJob {
 public:
  StackJob(SinogramSource* source, std::vector<SinogramStage*> stages, SliceSink* sink,
           const StackSettings& settings);
  StackJob(const StackJob&) = delete;
  StackJob& operator=(const StackJob&) = delete;

  // Sets the engine up for the width, projections and angles of the source's
  // sinograms as the stages reshape them (SinogramStage::Reshape) and
  // loads the layers before first (see StackSettings).
  Status Start();
  // Runs the next pass (see above).
  Status Pass(PassReport* report);
  // Whether every layer has been stored.
  bool done() const { return next_ > settings_.end; }
  // Releases the engine.
  Status Finish();

  // The step of the last failure.
  StackStep failed_step() const { return failed_; }

 private:
  Status Read(long layer);
  Status Fail(StackStep step, Status status);

  SinogramSource* source_;
  std::vector<SinogramStage*> stages_;
  SliceSink* sink_;
  StackSettings settings_;
  Engine engine_;
  LayerSinogram sinogram_;
  long next_ = 0;             // the layer of the next pass
  LayerSlice in_flight_;      // started, not yet collected
  StackStep failed_ = StackStep::kNone;
};

// What a caller of RunStack sees of the passes.
class StackObserver {
 public:
  virtual ~StackObserver() = default;
  // Every pass, the one that failed included.
  virtual void Passed(const PassReport& report) = 0;
  // Asked between passes; yes ends the run there (every slice stored so far
  // is whole, the one in flight is dropped).
  virtual bool StopRequested() { return false; }
};

// Result code of a run that was asked to stop; its kind is Failure::kStopped,
// which is what callers test (other modules' codes may share the number).
const int kStackStopped = -50;

// Start, every pass (each reported to observer), Finish.
Status RunStack(StackJob* job, StackObserver* observer);
