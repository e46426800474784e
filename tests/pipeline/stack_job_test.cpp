// The stack job: each slice is the engine's slice of its layer's sinogram,
// blocks of a stack give the whole stack's slices, failures name their step
// and keep every slice stored before them, a stop ends the run between
// passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine.h"
#include "phantom.h"
#include "stack_job.h"

namespace {

const int kWidth = 48, kProjections = 40, kLayers = 6;

// Phantom sinograms of a leaning axis; layer 3 holds values the loading rule
// skips (NaN and beyond 100), so that what earlier layers left matters.
class MemorySource : public SinogramSource {
 public:
  explicit MemorySource(long fail_at = -1, std::vector<double> degrees = {}, int fail_code = 7)
      : fail_at_(fail_at), degrees_(std::move(degrees)), fail_code_(fail_code) {}
  int width() const override { return kWidth; }
  int projections() const override { return kProjections; }
  long height() const override { return kLayers; }
  std::vector<double> angles() const override { return degrees_; }
  std::string FrameName(int frame) const override { return std::to_string(frame); }
  Status Read(long layer, LayerSinogram* sinogram) override {
    if (layer == fail_at_)
      return FailErr(Failure::kBadInput, fail_code_, "layer %ld unreadable\n", layer);
    sinogram->layer = layer;
    sinogram->projections = kProjections;
    sinogram->width = kWidth;
    sinogram->values.assign(static_cast<size_t>(kProjections) * kWidth, 0.0);
    const Phantom phantom = DefaultPhantom(kWidth, kLayers);
    PhantomSinogram(phantom, kWidth, kProjections, 23.0 + 0.25 * layer, 0.0,
                    static_cast<double>(layer), sinogram->values.data());
    if (layer == 3)
      for (size_t k = 0; k < sinogram->values.size(); k += 7)
        sinogram->values[k] = k % 2 ? 1e3 : std::nan("");
    sinogram->total_mean = 10.0 + layer;
    sinogram->total_spread = 0.5;
    return Status{};
  }

 private:
  long fail_at_;
  std::vector<double> degrees_;
  int fail_code_;
};

// Keeps a copy of every slice it is given.
class MemorySink : public SliceSink {
 public:
  explicit MemorySink(long fail_at = -1) : fail_at_(fail_at) {}
  Status Store(const LayerSlice& slice, SliceExtremes* extremes) override {
    if (slice.layer == fail_at_)
      return FailErr(Failure::kIo, 8, "layer %ld not stored\n", slice.layer);
    std::vector<double>& image = slices[slice.layer];
    for (int i = 0; i < slice.width; ++i)
      image.insert(image.end(), slice.rows[i], slice.rows[i] + slice.width);
    centres[slice.layer] = slice.centre;
    extremes->minimum = extremes->maximum = image[0];
    return Status{};
  }
  std::map<long, std::vector<double>> slices;
  std::map<long, float> centres;

 private:
  long fail_at_;
};

// Fails at one layer.
class FailingStage : public SinogramStage {
 public:
  std::string Describe() const override { return "failing"; }
  Status Apply(LayerSinogram* sinogram) override {
    return sinogram->layer == 2 ? FailErr(Failure::kBadArgument, 9, "stage failed\n") : Status{};
  }
};

StackSettings Settings(long range_first, long first, long end) {
  StackSettings settings;
  settings.range_first = range_first;
  settings.first = first;
  settings.end = end;
  settings.centre = CentreLine{range_first, 23.0, 0.25};
  settings.engine.device = 0;
  return settings;
}

// Everything a run stored, with its status.
struct Outcome {
  Status status;
  StackStep step = StackStep::kNone;
  MemorySink sink;
};

class Recorder : public StackObserver {
 public:
  explicit Recorder(int stop_after = -1) : stop_after_(stop_after) {}
  void Passed(const PassReport& report) override {
    if (report.stored) stored.push_back(report.stored_layer);
  }
  bool StopRequested() override { return stop_after_ >= 0 && static_cast<int>(stored.size()) >= stop_after_; }
  std::vector<long> stored;

 private:
  int stop_after_;
};

// The slice one engine makes of a layer's sinogram on its own.
std::vector<double> EngineSlice(MemorySource& source, long layer, const EngineOptions& options) {
  LayerSinogram sinogram;
  EXPECT_TRUE(source.Read(layer, &sinogram).ok());
  Engine engine;
  EXPECT_TRUE(engine.Init(kWidth, kProjections, options).ok());
  for (int m = 0; m < kProjections; ++m)
    for (int j = 0; j < kWidth; ++j)
      engine.rows()[m][j] = sinogram.values[static_cast<size_t>(m) * kWidth + j];
  double** f = nullptr;
  const float centre = 23.0f + 0.25f * layer;
  EXPECT_TRUE(engine.Run(1.0, static_cast<double>(centre), 0.0, &f).ok());
  std::vector<double> image;
  for (int i = 0; i < kWidth; ++i) image.insert(image.end(), f[i], f[i] + kWidth);
  return image;
}

TEST(StackJob, EachSliceIsTheEnginesSliceOfItsLayer) {
  MemorySource source;
  MemorySink sink;
  StackJob job(&source, {}, &sink, Settings(0, 0, 3));
  Recorder recorder;
  ASSERT_TRUE(RunStack(&job, &recorder).ok());
  EXPECT_EQ(recorder.stored, (std::vector<long>{0, 1, 2}));
  for (long layer = 0; layer < 3; ++layer) {
    EngineOptions options;
    options.device = 0;
    EXPECT_EQ(sink.slices[layer], EngineSlice(source, layer, options)) << "layer " << layer;
    EXPECT_EQ(sink.centres[layer], 23.0f + 0.25f * layer);
  }
}

TEST(StackJob, TheSourcesAnglesReachTheEngine) {
  // A whole turn in uneven steps.
  std::vector<double> degrees, radians;
  for (int m = 0; m < kProjections; ++m) {
    degrees.push_back(m * 360.0 / kProjections + (m % 3) * 1.5);
    radians.push_back(degrees.back() * 0.017453292519943295);
  }
  MemorySource source(-1, degrees);
  MemorySink sink;
  StackJob job(&source, {}, &sink, Settings(0, 0, 2));
  Recorder recorder;
  ASSERT_TRUE(RunStack(&job, &recorder).ok());
  EngineOptions given, uniform;
  given.device = uniform.device = 0;
  given.angles = radians;
  for (long layer = 0; layer < 2; ++layer) {
    EXPECT_EQ(sink.slices[layer], EngineSlice(source, layer, given)) << "layer " << layer;
    EXPECT_NE(sink.slices[layer], EngineSlice(source, layer, uniform)) << "layer " << layer;
  }
}

TEST(StackJob, BlocksGiveTheWholeStacksSlices) {
  MemorySource source;
  MemorySink whole;
  StackJob all(&source, {}, &whole, Settings(0, 0, kLayers));
  Recorder recorder;
  ASSERT_TRUE(RunStack(&all, &recorder).ok());
  // Layer 4 follows layer 3, whose skipped values keep layer 2's.
  for (long split : {1L, 3L, 4L}) {
    MemorySink first_part, second_part;
    StackJob first(&source, {}, &first_part, Settings(0, 0, split));
    StackJob second(&source, {}, &second_part, Settings(0, split, kLayers));
    ASSERT_TRUE(RunStack(&first, &recorder).ok());
    ASSERT_TRUE(RunStack(&second, &recorder).ok());
    for (long layer = 0; layer < kLayers; ++layer) {
      const MemorySink& part = layer < split ? first_part : second_part;
      EXPECT_EQ(part.slices.at(layer), whole.slices.at(layer))
          << "split at " << split << ", layer " << layer;
    }
  }
}

TEST(StackJob, FailuresNameTheirStepAndKeepEarlierSlices) {
  struct Case {
    const char* name;
    long source_fails, sink_fails;
    bool failing_stage;
    StackStep step;
    int code;
    Failure kind;
    std::vector<long> stored;
  };
  // A source's code may be any number, the job's own stop code included: the
  // kind says what happened (before kinds, a frame reader's -1 read as "stopped").
  const Case cases[] = {
      {"source", 2, -1, false, StackStep::kRead, 7, Failure::kBadInput, {0}},
      {"stage", -1, -1, true, StackStep::kStage, 9, Failure::kBadArgument, {0}},
      {"sink", -1, 1, false, StackStep::kStore, 8, Failure::kIo, {0}},
      {"source at the first layer", 0, -1, false, StackStep::kRead, 7, Failure::kBadInput, {}},
      {"source with the stop code", 2, -1, false, StackStep::kRead, kStackStopped,
       Failure::kBadInput, {0}},
  };
  for (const Case& c : cases) {
    MemorySource source(c.source_fails, {}, c.code);
    MemorySink sink(c.sink_fails);
    FailingStage stage;
    std::vector<SinogramStage*> stages;
    if (c.failing_stage) stages.push_back(&stage);
    StackJob job(&source, stages, &sink, Settings(0, 0, 4));
    Recorder recorder;
    const Status status = RunStack(&job, &recorder);
    EXPECT_EQ(status.code, c.code) << c.name;
    EXPECT_EQ(status.kind, c.kind) << c.name;
    EXPECT_EQ(job.failed_step(), c.step) << c.name;
    EXPECT_EQ(recorder.stored, c.stored) << c.name;
    EXPECT_EQ(sink.slices.size(), c.stored.size()) << c.name;
  }
}

TEST(StackJob, StopsBetweenPassesWhenAsked) {
  MemorySource source;
  MemorySink sink;
  StackJob job(&source, {}, &sink, Settings(0, 0, kLayers));
  Recorder recorder(2);
  const Status stopped = RunStack(&job, &recorder);
  EXPECT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.kind, Failure::kStopped);
  EXPECT_EQ(recorder.stored, (std::vector<long>{0, 1}));
  EXPECT_EQ(sink.slices.size(), 2u);
}

// Two jobs at once, each in a thread of its own with its own engine, store
// the slices that one job alone stores.
TEST(StackJob, TwoJobsInTwoThreadsGiveTheSlicesOfOneJobAlone) {
  MemorySource alone_source;
  MemorySink alone;
  StackJob alone_job(&alone_source, {}, &alone, Settings(0, 0, kLayers));
  Recorder alone_recorder;
  ASSERT_TRUE(RunStack(&alone_job, &alone_recorder).ok());

  MemorySource sources[2];
  MemorySink sinks[2];
  Status statuses[2];
  std::vector<std::thread> threads;
  for (int k = 0; k < 2; ++k)
    threads.emplace_back([&, k] {
      StackJob job(&sources[k], {}, &sinks[k], Settings(0, 0, kLayers));
      Recorder recorder;
      statuses[k] = RunStack(&job, &recorder);
    });
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < 2; ++k) {
    EXPECT_TRUE(statuses[k].ok()) << statuses[k].Text();
    EXPECT_EQ(sinks[k].slices, alone.slices) << "job " << k;
    EXPECT_EQ(sinks[k].centres, alone.centres) << "job " << k;
  }
}

TEST(StackJob, AStackOfNoLayersSetsTheEngineUpAndStoresNothing) {
  MemorySource source;
  MemorySink sink;
  StackJob job(&source, {}, &sink, Settings(2, 2, 2));
  Recorder recorder;
  EXPECT_TRUE(RunStack(&job, &recorder).ok());
  EXPECT_TRUE(sink.slices.empty());
}

// A long stack whose sink is slow: the reader runs ahead of the stored
// layers by the conveyor's few layers, never by the stack.
TEST(StackJob, ReadsOnlyAFewLayersAheadOfTheStoredOnes) {
  const long layers = 40;
  std::atomic<long> read{0}, stored{0}, ahead{0};
  class Counted : public MemorySource {
   public:
    explicit Counted(std::atomic<long>* read) : read_(read) {}
    long height() const override { return 40; }
    Status Read(long layer, LayerSinogram* sinogram) override {
      Status status = MemorySource::Read(layer % kLayers, sinogram);
      sinogram->layer = layer;
      ++*read_;
      return status;
    }
    std::atomic<long>* read_;
  } source(&read);
  class Slow : public MemorySink {
   public:
    Slow(std::atomic<long>* read, std::atomic<long>* stored, std::atomic<long>* ahead)
        : read_(read), stored_(stored), ahead_(ahead) {}
    Status Store(const LayerSlice& slice, SliceExtremes* extremes) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      *ahead_ = std::max(ahead_->load(), read_->load() - stored_->load());
      ++*stored_;
      return MemorySink::Store(slice, extremes);
    }
    std::atomic<long>*read_, *stored_, *ahead_;
  } sink(&read, &stored, &ahead);
  StackJob job(&source, {}, &sink, Settings(0, 0, layers));
  Recorder recorder;
  ASSERT_TRUE(RunStack(&job, &recorder).ok());
  EXPECT_EQ(stored.load(), layers);
  EXPECT_EQ(read.load(), layers);
  // One being read, one queued for the stages, one in them, one queued for
  // the engine, one in the engine, the one being stored.
  EXPECT_LE(ahead.load(), 6);
}

// With the Fourier method a job runs two layers a transform: every slice
// is within 1e-5 of its range of the same job's slice run alone, for an odd
// last layer, a tilted axis (each layer its centre), a job that starts
// inside its stack, and layer 3's values the loading rule skips.
TEST(StackJob, PairsOfLayersGiveTheSlicesOfSingleLayers) {
  std::vector<std::string> methods = MethodNames();
  if (std::find(methods.begin(), methods.end(), "fourier") == methods.end())
    GTEST_SKIP() << "no Fourier back-projection in this build";
  const struct {
    long range_first, first, end;
  } cases[] = {{0, 0, 5}, {0, 0, 6}, {0, 1, 6}, {0, 2, 5}};
  for (const auto& c : cases) {
    std::map<long, std::vector<double>> slices[2];
    for (int pairs = 0; pairs < 2; ++pairs) {
      MemorySource source;
      MemorySink sink;
      StackSettings settings = Settings(c.range_first, c.first, c.end);
      settings.engine.method = BackProjection::kFourier;
      settings.pairs = pairs == 1;
      StackJob job(&source, {}, &sink, settings);
      Recorder recorder;
      ASSERT_TRUE(RunStack(&job, &recorder).ok());
      std::vector<long> expected;
      for (long k = c.first; k < c.end; ++k) expected.push_back(k);
      EXPECT_EQ(recorder.stored, expected);
      slices[pairs] = sink.slices;
    }
    for (long k = c.first; k < c.end; ++k) {
      const std::vector<double>& single = slices[0].at(k);
      const std::vector<double>& paired = slices[1].at(k);
      ASSERT_EQ(single.size(), paired.size());
      double range = 0.0, worst = 0.0;
      for (size_t i = 0; i < single.size(); ++i) {
        range = std::max(range, std::fabs(single[i]));
        worst = std::max(worst, std::fabs(single[i] - paired[i]));
      }
      EXPECT_GT(range, 0.0);
      EXPECT_LE(worst, 1e-5 * range) << "layers " << c.first << ".." << c.end - 1 << ", layer " << k;
    }
  }
}

}  // namespace
