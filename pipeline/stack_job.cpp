#include "stack_job.h"

#include <ctime>
#include <utility>

#include "numbers.h"
#include "sinogram_load.h"
#include "sinogram_stages.h"

namespace {

// Processor seconds, as the programs time their passes.
double Seconds() { return static_cast<double>(std::clock()) / 1000000; }

// The engine's cancel flag also stops a job between reading a layer and
// running its stages, and after them: a whole layer's work is not waited for.
bool Cancelled(const EngineOptions& options) {
  return options.cancel != nullptr && options.cancel->load();
}

Status CancelledStatus() { return FailErr(Failure::kCancelled, kEngineCancelled, "cancelled.\n"); }

}  // namespace

StackJob::StackJob(SinogramSource* source, std::vector<SinogramStage*> stages, SliceSink* sink,
                   const StackSettings& settings)
    : source_(source), stages_(std::move(stages)), sink_(sink), settings_(settings),
      next_(settings.first) {}

Status StackJob::Fail(StackStep step, Status status) {
  failed_ = step;
  return status;
}

Status StackJob::Read(long layer) {
  if (Cancelled(settings_.engine)) return Fail(StackStep::kEngine, CancelledStatus());
  Status status = source_->Read(layer, &sinogram_);
  if (!status.ok()) return Fail(StackStep::kRead, std::move(status));
  if (Cancelled(settings_.engine)) return Fail(StackStep::kEngine, CancelledStatus());
  status = ApplySinogramStages(stages_, &sinogram_);
  if (!status.ok()) return Fail(StackStep::kStage, std::move(status));
  // The engine takes exactly its own shape (a stage that reshapes says so in
  // Reshape); anything else would be read past its end.
  const size_t expected = static_cast<size_t>(engine_.projections()) * engine_.width();
  if (sinogram_.values.size() != expected)
    return Fail(StackStep::kStage,
                FailErr(Failure::kBadArgument, 1, "stack: layer %ld's sinogram has %zu values, the engine %zu.\n",
                        layer, sinogram_.values.size(), expected));
  if (Cancelled(settings_.engine)) return Fail(StackStep::kEngine, CancelledStatus());
  return Status{};
}

Status StackJob::Start() {
  // The shape the settings give, or the source's as the stages leave it;
  // the angles the settings give, or the source's as the stages leave them.
  int N = settings_.width, M = settings_.projections;
  std::vector<double> degrees;
  if (N <= 0 || M <= 0) {
    N = source_->width();
    M = source_->projections();
    degrees = source_->angles();
    for (const SinogramStage* stage : stages_) stage->Reshape(&N, &M, &degrees);
  }
  EngineOptions options = settings_.engine;
  if (options.angles.empty())
    for (double angle : degrees) options.angles.push_back(Radians(angle));
  Status status = engine_.Init(N, M, options);
  if (!status.ok()) return Fail(StackStep::kEngine, std::move(status));
  if (settings_.first <= settings_.range_first || settings_.first >= settings_.end)
    return Status{};
  // Every element takes the value that the latest layer before first could
  // load there, as a run from range_first leaves the rows; elements no such
  // layer could load stay as the engine set them up. Mostly the layer just
  // before first fills every element.
  double** p = engine_.rows();
  const size_t count = static_cast<size_t>(M) * N;
  std::vector<char> filled(count, 0);
  size_t left = count;
  for (long k = settings_.first - 1; k >= settings_.range_first && left > 0; --k) {
    status = Read(k);
    if (!status.ok()) return status;
    const double* values = sinogram_.values.data();
    for (size_t i = 0; i < count; ++i) {
      if (filled[i] || !Loadable(values[i])) continue;
      p[i / N][i % N] = values[i];
      filled[i] = 1;
      --left;
    }
  }
  return Status{};
}

Status StackJob::Pass(PassReport* report) {
  *report = PassReport{};
  const long layer = next_;
  const double start = Seconds();
  const bool read = layer < settings_.end, store = layer > settings_.first;
  if (read) {
    // A failed read still reports what it found before the failure.
    report->sinogram = &sinogram_;
    const Status status = Read(layer);
    if (!status.ok()) return status;
    LoadSinogram(engine_.rows(), sinogram_.values.data(), engine_.projections(), engine_.width());
    report->read = true;
    report->sinogram = &sinogram_;
  }
  double** slice = nullptr;
  LayerSlice collected;
  if (store) {
    Status status = engine_.End(&slice);
    if (!status.ok()) return Fail(StackStep::kEngine, std::move(status));
    collected = in_flight_;
    collected.rows = slice;
  }
  if (read) {
    in_flight_ = LayerSlice{};
    in_flight_.layer = layer;
    in_flight_.width = engine_.width();
    in_flight_.projections = engine_.projections();
    in_flight_.centre = settings_.centre.At(layer);
    in_flight_.total_mean = sinogram_.total_mean;
    in_flight_.total_spread = sinogram_.total_spread;
    // The engine's centre in the sinogram as the stages leave it.
    double centre = static_cast<double>(in_flight_.centre);
    for (const SinogramStage* stage : stages_) centre = stage->CentreAfter(layer, centre);
    Status status = engine_.Begin(1.0, centre, settings_.offset);
    if (!status.ok()) return Fail(StackStep::kEngine, std::move(status));
  }
  if (store) {
    Status status = sink_->Store(collected, &report->extremes);
    if (!status.ok()) return Fail(StackStep::kStore, std::move(status));
    report->stored = true;
    report->stored_layer = collected.layer;
    report->stored_centre = collected.centre;
    report->seconds = Seconds() - start;
  }
  ++next_;
  return Status{};
}

Status StackJob::Finish() {
  Status status = engine_.Term();
  if (!status.ok()) return Fail(StackStep::kEngine, std::move(status));
  return Status{};
}

Status RunStack(StackJob* job, StackObserver* observer) {
  Status status = job->Start();
  while (status.ok() && !job->done()) {
    PassReport report;
    status = job->Pass(&report);
    observer->Passed(report);
    if (!status.ok()) break;
    if (!job->done() && observer->StopRequested()) return Fail(Failure::kStopped, kStackStopped);
  }
  if (!status.ok()) return status;
  return job->Finish();
}
