// A stack job: the slices of consecutive layers, from a source through the
// sinogram stages and the engine to a sink, run as a conveyor. A reader
// thread reads the layers in order (a source reads a block of rows at a
// time), a stage thread applies the stages, the engine back-projects on its
// own stream, and the caller's thread loads the engine and stores the
// slices; bounded queues of a layer or two join them, so memory does not
// grow with the stack. Pass k takes layer k from the stages, loads it into
// the engine's projection rows, collects layer k - 1 from the engine, starts
// layer k, and stores layer k - 1: while the engine back-projects one layer,
// the one before it is stored and the next ones are read and filtered. Per
// layer the wall time approaches the slowest of them, not their sum.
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
// engine, buffers and threads; the source, stages and sink are the caller's
// and must outlive it. While the job runs (Start to Finish or the job's end)
// its reader thread has the source and its stage thread the stages; the
// sink is called from the thread that calls Pass. The job's threads divide
// one thread budget between the engine and the stages (SplitJobThreads), so
// together they never hold more threads than the processors. The slices are
// the same bytes whatever the split. Nothing here prints or keeps
// process-wide state: several jobs may run at once, each in a thread of its
// own.
#pragma once

#include <vector>

#include <atomic>
#include <deque>
#include <memory>
#include <thread>

#include "bounded_queue.h"
#include "engine.h"
#include "sink.h"
#include "slice_refiner.h"
#include "source.h"
#include "stage.h"
#include "status.h"
#include "thread_budget.h"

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
  EngineOptions engine;
  // The engine's width and projections when the caller knows them (a job
  // plan fixes them); 0: as the stages reshape the source's.
  int width = 0, projections = 0;
  // The job's thread budget (engine and stages together); 0: the calling
  // thread's OpenMP count. Capped at the processors available.
  int threads = 0;
  // The stages' share of the budget; 0: chosen from what the stages and the
  // engine are measured to cost on the first layer.
  int stage_threads = 0;
  // Two consecutive layers a run where the method shares one transform
  // between them (Fourier): each slice within 1e-5 of its range of the
  // layer's run alone, for less than two runs. An odd last layer runs alone.
  bool pairs = true;
  // When given, each layer's slice is refined from the rows the engine was
  // given for it before it is stored (the caller's; it must outlive the job).
  // Layers then run one at a time.
  SliceRefiner* refiner = nullptr;
};

// Where a job's time went, in wall seconds summed over the layers: what
// each part was busy with, so that divided by layers they are seconds per
// layer.
struct StackProfile {
  long layers = 0;             // layers stored
  double read = 0.0;           // in the source: block reads, flat field, projection stages
  std::vector<double> stages;  // in each sinogram stage, in order
  double engine = 0.0;         // from each layer's start in the engine until it was collected
  double store = 0.0;          // in the sink
  // How long the storing thread waited: for a filtered layer (reading or
  // the stages hold the run back) and for the engine to finish one.
  double wait_for_layers = 0.0;
  double wait_for_engine = 0.0;
  double wall = 0.0;  // from Start until the last pass
  JobThreads threads;  // the split the job ran with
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
  // The job's figures so far (StackJob::profile); valid until the next pass.
  const StackProfile* profile = nullptr;
};

class StackJob {
 public:
  StackJob(SinogramSource* source, std::vector<SinogramStage*> stages, SliceSink* sink,
           const StackSettings& settings);
  // Stops the job's threads (waiting for a read under way) if it did not finish.
  ~StackJob();
  StackJob(const StackJob&) = delete;
  StackJob& operator=(const StackJob&) = delete;

  // Sets the engine up for the width, projections and angles of the source's
  // sinograms as the stages reshape them (SinogramStage::Reshape), loads
  // the layers before first (see StackSettings), splits the threads and
  // starts the reader and the stages.
  Status Start();
  // Runs the next pass (see above).
  Status Pass(PassReport* report);
  // Whether every layer has been stored.
  bool done() const {
    return next_ >= settings_.end && loading_.layers.empty() && running_.layers.empty() &&
           collected_.empty();
  }
  // Stops the threads and releases the engine.
  Status Finish();

  // The step of the last failure.
  StackStep failed_step() const { return failed_; }
  // Where the time went so far.
  const StackProfile& profile() const { return profile_; }

 private:
  // A layer on its way: its sinogram, or the failure that stopped it.
  struct Layer {
    LayerSinogram sinogram;
    Status status;
    StackStep step = StackStep::kNone;
    double centre = 0.0;  // the engine's centre, as the stages leave it
    double read_seconds = 0.0;
    std::vector<double> stage_seconds;
  };
  using LayerPtr = std::unique_ptr<Layer>;

  LayerPtr Spare();
  void ReadLayer(long layer, Layer* into);
  void FilterLayer(Layer* layer);
  void ReadLayers(long from, int threads);
  void FilterLayers(int threads);
  Status SplitThreads(int budget, Layer* first);
  void LoadLayer(const double* values, bool first_of_run);
  void CopyRowsToSecond();
  Status BeginUnit();
  Status CollectUnit();
  Status StoreNext(PassReport* report, double start);
  void Stop();
  Status Fail(StackStep step, Status status);

  SinogramSource* source_;
  std::vector<SinogramStage*> stages_;
  SliceSink* sink_;
  StackSettings settings_;
  Engine engine_;
  EngineOptions engine_options_;  // as the engine was set up
  bool pairs_ = false;            // two layers a run
  long next_ = 0;             // the layer of the next pass
  // The layers of one engine run: loaded into the engine's rows (loading_),
  // started (running_); a run's slices once collected, until stored (they
  // stay valid until the engine's next End).
  struct Unit {
    std::vector<LayerSlice> layers;
    std::vector<double> centres;  // the engine's, as the stages leave them
    double start = 0.0;           // wall time the run was started
  };
  Unit loading_, running_;
  std::deque<LayerSlice> collected_;
  StackStep failed_ = StackStep::kNone;
  StackProfile profile_;
  double started_ = 0.0;

  // The conveyor: the reader's layers go to the stages, the stages' to Pass;
  // spent layers come back for their buffers.
  // Layers on their way at most: one being read, one waiting for the
  // stages, one in them, one waiting for the engine, one loaded (the pass's).
  // With pairs, the layer before the pass's is kept too.
  static constexpr int kLayersOnTheWay = 6;
  BoundedQueue<LayerPtr> read_{1}, filtered_{1}, spare_{kLayersOnTheWay};
  LayerPtr first_;    // the first layer, read and filtered by Start
  LayerPtr current_;  // the layer of the last pass (its report's sinogram)
  LayerPtr previous_;  // with pairs, the layer before it
  // With a refiner: the engine's rows of each layer on its way to the sink
  // (a few at most), by layer.
  struct RefineRows {
    long layer;
    double centre;  // the engine's
    std::vector<double> values;
  };
  std::deque<RefineRows> refine_rows_;
  std::vector<const double*> refine_pointers_;
  std::atomic<bool> stopping_{false};
  std::thread reader_, filter_;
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
