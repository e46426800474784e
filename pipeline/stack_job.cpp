#include "stack_job.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <new>
#include <system_error>
#include <utility>

#include "numbers.h"
#include "sinogram_load.h"
#include "sinogram_stages.h"

namespace {

// Processor seconds, as the programs time their passes.
double Seconds() { return static_cast<double>(std::clock()) / 1000000; }

// Wall seconds, for the profile.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The engine's cancel flag also stops a job between reading a layer and
// running its stages, and after them: a whole layer's work is not waited for.
bool Cancelled(const EngineOptions& options) {
  return options.cancel != nullptr && options.cancel->load();
}

Status CancelledStatus() { return FailErr(Failure::kCancelled, kEngineCancelled, "cancelled.\n"); }

Status NoMemory(const char* what, long layer) {
  return FailErr(Failure::kNoMemory, kEngineNoMemory, "stack: no memory %s layer %ld.\n", what,
                 layer);
}

// Jobs with fewer layers keep the first guess of the split: measuring it
// costs the engine one more layer.
const long kLayersWorthMeasuring = 8;

}  // namespace

StackJob::StackJob(SinogramSource* source, std::vector<SinogramStage*> stages, SliceSink* sink,
                   const StackSettings& settings)
    : source_(source), stages_(std::move(stages)), sink_(sink), settings_(settings),
      next_(settings.first) {}

StackJob::~StackJob() { Stop(); }

Status StackJob::Fail(StackStep step, Status status) {
  failed_ = step;
  return status;
}

void StackJob::Stop() {
  stopping_ = true;
  read_.Close();
  filtered_.Close();
  spare_.Close();
  if (reader_.joinable()) reader_.join();
  if (filter_.joinable()) filter_.join();
}

StackJob::LayerPtr StackJob::Spare() {
  LayerPtr layer;
  if (!spare_.Pop(&layer)) return nullptr;  // stopping
  return layer;
}

void StackJob::ReadLayer(long layer, Layer* into) {
  into->status = Status{};
  into->step = StackStep::kNone;
  into->read_seconds = 0.0;
  into->stage_seconds.assign(stages_.size(), 0.0);
  into->sinogram.layer = layer;
  into->sinogram.black_frames.clear();
  if (Cancelled(settings_.engine)) {
    into->status = CancelledStatus();
    into->step = StackStep::kEngine;
    return;
  }
  const double start = Now();
  try {
    into->status = source_->Read(layer, &into->sinogram);
  } catch (const std::bad_alloc&) {
    into->status = NoMemory("to read", layer);
  }
  into->read_seconds = Now() - start;
  if (!into->status.ok()) into->step = StackStep::kRead;
}

void StackJob::FilterLayer(Layer* into) {
  LayerSinogram* sinogram = &into->sinogram;
  const long layer = sinogram->layer;
  auto fail = [into](StackStep step, Status status) {
    into->status = std::move(status);
    into->step = step;
  };
  if (Cancelled(settings_.engine)) return fail(StackStep::kEngine, CancelledStatus());
  try {
    if (!stages_.empty()) FillMissingSamples(sinogram);
    for (size_t i = 0; i < stages_.size(); ++i) {
      const double start = Now();
      Status status = stages_[i]->Apply(sinogram);
      into->stage_seconds[i] = Now() - start;
      if (!status.ok()) return fail(StackStep::kStage, std::move(status));
    }
  } catch (const std::bad_alloc&) {
    return fail(StackStep::kStage, NoMemory("for the stages of", layer));
  }
  // The engine takes exactly its own shape (a stage that reshapes says so in
  // Reshape); anything else would be read past its end.
  const size_t expected = static_cast<size_t>(engine_.projections()) * engine_.width();
  if (sinogram->values.size() != expected)
    return fail(StackStep::kStage,
                FailErr(Failure::kBadArgument, 1,
                        "stack: layer %ld's sinogram has %zu values, the engine %zu.\n", layer,
                        sinogram->values.size(), expected));
  if (Cancelled(settings_.engine)) return fail(StackStep::kEngine, CancelledStatus());
  // The engine's centre in the sinogram as the stages leave it.
  double centre = static_cast<double>(settings_.centre.At(layer));
  for (const SinogramStage* stage : stages_) centre = stage->CentreAfter(layer, centre);
  into->centre = centre;
}

// The reader's thread: every layer after those Start handled, in order,
// until the last, a failure or a stop.
void StackJob::ReadLayers(long from, int threads) {
  omp_set_num_threads(threads);  // this thread's own count: the projection stages'
  for (long layer = from; layer < settings_.end && !stopping_; ++layer) {
    LayerPtr item = Spare();
    if (item == nullptr) break;
    ReadLayer(layer, item.get());
    const bool ok = item->status.ok();
    if (!read_.Push(std::move(item)) || !ok) break;
  }
  read_.Close();
}

// The stages' thread: every layer the reader gives, in order.
void StackJob::FilterLayers(int threads) {
  omp_set_num_threads(threads);  // this thread's own count: the stages'
  LayerPtr item;
  while (!stopping_ && read_.Pop(&item)) {
    if (item->status.ok()) FilterLayer(item.get());
    const bool ok = item->status.ok();
    if (!filtered_.Push(std::move(item)) || !ok) break;
  }
  filtered_.Close();
}

Status StackJob::SplitThreads(int budget, Layer* first) {
  // What the stages cost a layer on one thread, and the engine on its share.
  {
    ScopedOpenMpThreads one(1);
    ReadLayer(first->sinogram.layer, first);
    if (first->status.ok()) FilterLayer(first);
  }
  if (!first->status.ok()) return Status{};  // the first pass reports it
  double stage_cost = 0.0;
  for (double seconds : first->stage_seconds) stage_cost += seconds;
  LoadSinogram(engine_.rows(), first->sinogram.values.data(), engine_.projections(),
               engine_.width());
  double** slice = nullptr;
  const double start = Now();
  Status status = engine_.Run(1.0, first->centre, settings_.offset, &slice);
  if (!status.ok()) return Fail(StackStep::kEngine, std::move(status));
  const double engine_cost = (Now() - start) * profile_.threads.engine;
  const JobThreads split = SplitJobThreads(budget, stage_cost, engine_cost);
  if (split.engine == profile_.threads.engine) {
    profile_.threads = split;
    return Status{};
  }
  // The engine again with its share; its rows as they were (loading the
  // first layer again in its pass leaves them as they are now).
  const int M = engine_.projections(), N = engine_.width();
  std::vector<double> rows;
  try {
    rows.resize(static_cast<size_t>(M) * N);
  } catch (const std::bad_alloc&) {
    return Status{};  // keep the first guess
  }
  for (int m = 0; m < M; ++m)
    std::copy(engine_.rows()[m], engine_.rows()[m] + N, rows.begin() + static_cast<size_t>(m) * N);
  status = engine_.Term();
  if (status.ok()) {
    ScopedOpenMpThreads engine_threads(split.engine);
    status = engine_.Init(N, M, engine_options_);
  }
  if (!status.ok()) return Fail(StackStep::kEngine, std::move(status));
  for (int m = 0; m < M; ++m)
    std::copy(rows.begin() + static_cast<size_t>(m) * N,
              rows.begin() + static_cast<size_t>(m + 1) * N, engine_.rows()[m]);
  if (pairs_) CopyRowsToSecond();
  profile_.threads = split;
  return Status{};
}

Status StackJob::Start() {
  started_ = Now();
  profile_ = StackProfile{};
  profile_.stages.assign(stages_.size(), 0.0);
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
  options.pairs = settings_.pairs && options.method == BackProjection::kFourier &&
                  settings_.refiner == nullptr;
  pairs_ = options.pairs;
  engine_options_ = options;

  // The split: given; all to the engine without stages; else one thread to
  // the stages at first, measured on the first layer when the budget leaves
  // a choice and the stack is long enough for it to pay.
  const int budget =
      ThreadBudget(settings_.threads > 0 ? settings_.threads : omp_get_max_threads());
  const bool stages = !stages_.empty();
  JobThreads split = SplitJobThreads(budget, stages ? 1.0 : 0.0, budget - 1.0);
  if (stages && settings_.stage_threads > 0) {
    split.stages = std::max(1, std::min(settings_.stage_threads, budget - 1));
    split.engine = std::max(1, budget - split.stages);
  }
  const bool measure = stages && settings_.stage_threads <= 0 && budget > 2 &&
                       settings_.end - settings_.first >= kLayersWorthMeasuring;
  profile_.threads = split;
  Status status;
  {
    ScopedOpenMpThreads engine_threads(split.engine);  // the stream takes its team from here
    status = engine_.Init(N, M, options);
  }
  if (!status.ok()) return Fail(StackStep::kEngine, std::move(status));

  // The layers' buffers, made here so that no thread of the job has to.
  try {
    for (int k = 0; k < kLayersOnTheWay; ++k) spare_.Push(std::make_unique<Layer>());
  } catch (const std::bad_alloc&) {
    return Fail(StackStep::kEngine, NoMemory("for", settings_.first));
  }
  if (settings_.first >= settings_.end) return Status{};

  if (settings_.first > settings_.range_first) {
    // Every element takes the value that the latest layer before first could
    // load there, as a run from range_first leaves the rows; elements no such
    // layer could load stay as the engine set them up. Mostly the layer just
    // before first fills every element.
    ScopedOpenMpThreads stage_threads(split.stages);
    LayerPtr before = Spare();
    double** p = engine_.rows();
    const size_t count = static_cast<size_t>(M) * N;
    std::vector<char> filled(count, 0);
    size_t left = count;
    for (long k = settings_.first - 1; k >= settings_.range_first && left > 0; --k) {
      ReadLayer(k, before.get());
      if (before->status.ok()) FilterLayer(before.get());
      if (!before->status.ok()) return Fail(before->step, std::move(before->status));
      const double* values = before->sinogram.values.data();
      for (size_t i = 0; i < count; ++i) {
        if (filled[i] || !Loadable(values[i])) continue;
        p[i / N][i % N] = values[i];
        filled[i] = 1;
        --left;
      }
    }
    spare_.Push(std::move(before));
  }
  if (pairs_) CopyRowsToSecond();

  long from = settings_.first;
  if (measure) {
    first_ = Spare();
    first_->sinogram.layer = settings_.first;
    status = SplitThreads(budget, first_.get());
    if (!status.ok()) return status;
    split = profile_.threads;
    ++from;
    if (!first_->status.ok()) from = settings_.end;  // nothing more is read
  }
  try {
    reader_ = std::thread(&StackJob::ReadLayers, this, from, std::max(1, split.stages));
    filter_ = std::thread(&StackJob::FilterLayers, this, std::max(1, split.stages));
  } catch (const std::system_error&) {
    Stop();
    return Fail(StackStep::kEngine, FailErr(Failure::kDevice, kEngineDeviceFailed,
                                            "stack: a thread of the job cannot start.\n"));
  }
  return Status{};
}

void StackJob::CopyRowsToSecond() {
  for (int m = 0; m < engine_.projections(); ++m)
    std::copy(engine_.rows()[m], engine_.rows()[m] + engine_.width(), engine_.secondRows()[m]);
}

void StackJob::LoadLayer(const double* values, bool first_of_run) {
  const int M = engine_.projections(), N = engine_.width();
  double** rows = first_of_run || !pairs_ ? engine_.rows() : engine_.secondRows();
  // The layer before went to the other rows: it is loaded here first.
  if (pairs_ && previous_ != nullptr) LoadSinogram(rows, previous_->sinogram.values.data(), M, N);
  LoadSinogram(rows, values, M, N);
}

Status StackJob::BeginUnit() {
  running_ = std::move(loading_);
  loading_ = Unit{};
  running_.start = Now();
  Status status =
      running_.layers.size() == 2
          ? engine_.BeginPair(1.0, running_.centres[0], running_.centres[1], settings_.offset)
          : engine_.Begin(1.0, running_.centres[0], settings_.offset);
  if (!status.ok()) return Fail(StackStep::kEngine, std::move(status));
  return Status{};
}

Status StackJob::CollectUnit() {
  const double waited = Now();
  double **slice = nullptr, **second = nullptr;
  Status status = running_.layers.size() == 2 ? engine_.EndPair(&slice, &second)
                                              : engine_.End(&slice);
  const double now = Now();
  profile_.wait_for_engine += now - waited;
  profile_.engine += now - running_.start;
  if (!status.ok()) return Fail(StackStep::kEngine, std::move(status));
  running_.layers[0].rows = slice;
  if (running_.layers.size() == 2) running_.layers[1].rows = second;
  for (const LayerSlice& layer : running_.layers) collected_.push_back(layer);
  running_ = Unit{};
  return Status{};
}

Status StackJob::StoreNext(PassReport* report, double start) {
  LayerSlice slice = collected_.front();
  collected_.pop_front();
  if (settings_.refiner != nullptr) {
    while (!refine_rows_.empty() && refine_rows_.front().layer < slice.layer)
      refine_rows_.pop_front();
    if (refine_rows_.empty() || refine_rows_.front().layer != slice.layer)
      return Fail(StackStep::kEngine, FailErr(Failure::kOutOfOrder, kEngineOutOfOrder,
                                              "stack: layer %ld's rows are gone.\n", slice.layer));
    const std::vector<double>& values = refine_rows_.front().values;
    const int N = engine_.width(), M = engine_.projections();
    refine_pointers_.resize(M);
    for (int m = 0; m < M; ++m) refine_pointers_[m] = values.data() + static_cast<size_t>(m) * N;
    RefineInput input;
    input.sinogram = refine_pointers_.data();
    input.width = N;
    input.projections = M;
    input.centre = refine_rows_.front().centre;
    input.offset = settings_.offset;
    input.engine = &engine_options_;
    Status status = settings_.refiner->Refine(input, &slice);
    if (!status.ok()) return Fail(StackStep::kEngine, std::move(status));
  }
  const double storing = Now();
  Status status = sink_->Store(slice, &report->extremes);
  profile_.store += Now() - storing;
  if (!status.ok()) return Fail(StackStep::kStore, std::move(status));
  report->stored = true;
  report->stored_layer = slice.layer;
  report->stored_centre = slice.centre;
  report->seconds = Seconds() - start;
  ++profile_.layers;
  return Status{};
}

Status StackJob::Pass(PassReport* report) {
  *report = PassReport{};
  report->profile = &profile_;
  const long layer = next_;
  const double start = Seconds();
  const bool read = layer < settings_.end;
  if (read) {
    if (pairs_) {
      if (previous_ != nullptr) spare_.Push(std::move(previous_));
      previous_ = std::move(current_);
    } else if (current_ != nullptr) {
      spare_.Push(std::move(current_));
    }
    if (first_ != nullptr) {
      current_ = std::move(first_);
    } else {
      const double waited = Now();
      const bool popped = filtered_.Pop(&current_);
      profile_.wait_for_layers += Now() - waited;
      if (!popped)
        return Fail(StackStep::kEngine, FailErr(Failure::kOutOfOrder, kEngineOutOfOrder,
                                                "stack: layer %ld: the job was stopped.\n", layer));
    }
    // A failed read still reports what it found before the failure.
    report->sinogram = &current_->sinogram;
    if (!current_->status.ok()) return Fail(current_->step, std::move(current_->status));
    profile_.read += current_->read_seconds;
    for (size_t i = 0; i < stages_.size(); ++i) profile_.stages[i] += current_->stage_seconds[i];
    // With pairs, the second layer of a run goes to the engine's second
    // rows, which keep what earlier second layers left; so that each layer
    // meets the rows a run of single layers would leave, both sets are
    // loaded with every layer.
    const LayerSinogram& sinogram = current_->sinogram;
    LoadLayer(sinogram.values.data(), loading_.layers.empty());
    LayerSlice slice;
    slice.layer = layer;
    slice.width = engine_.width();
    slice.projections = engine_.projections();
    slice.centre = settings_.centre.At(layer);
    slice.total_mean = sinogram.total_mean;
    slice.total_spread = sinogram.total_spread;
    loading_.layers.push_back(slice);
    loading_.centres.push_back(current_->centre);
    if (settings_.refiner != nullptr) {
      // What the engine takes for this layer (one layer a run), for its
      // refinement when it is stored.
      const int M = engine_.projections(), N = engine_.width();
      RefineRows taken{layer, current_->centre, std::vector<double>(static_cast<size_t>(M) * N)};
      for (int m = 0; m < M; ++m)
        std::copy(engine_.rows()[m], engine_.rows()[m] + N,
                  taken.values.begin() + static_cast<size_t>(m) * N);
      refine_rows_.push_back(std::move(taken));
    }
    report->read = true;
  }
  // A run starts once its layers are loaded (two with pairs, but for the
  // last layer); the one before it is collected
  // first, and since its slices last only until then, a slice still to
  // store is stored before. With nothing more to read, the last run is
  // collected once everything before it is stored.
  const bool begin = !loading_.layers.empty() &&
                     (!pairs_ || loading_.layers.size() == 2 || next_ + 1 >= settings_.end);
  bool stored = false;
  if ((begin || collected_.empty()) && !running_.layers.empty()) {
    if (!collected_.empty()) {
      Status status = StoreNext(report, start);
      if (!status.ok()) return status;
      stored = true;
    }
    Status status = CollectUnit();
    if (!status.ok()) return status;
  }
  if (begin) {
    Status status = BeginUnit();
    if (!status.ok()) return status;
  }
  if (!stored && !collected_.empty()) {
    Status status = StoreNext(report, start);
    if (!status.ok()) return status;
  }
  if (read) ++next_;
  profile_.wall = Now() - started_;
  return Status{};
}

Status StackJob::Finish() {
  Stop();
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
