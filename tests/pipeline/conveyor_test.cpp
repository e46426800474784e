// The stack job as a conveyor: a generated scan read in blocks, with ring
// and zinger removal, gives the same slice bytes whatever the thread budget,
// its split between the engine and the stages, and the source's block size;
// the layers read ahead of the stored ones stay few; the profile accounts
// for every stored layer and stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nxtomo_source.h"
#include "stack_job.h"
#include "stage_settings.h"
#include "standard_scan_writer.h"
#include "test_support.h"

namespace {

const int kWidth = 40, kHeight = 7, kProjections = 36;

class Copies : public SliceSink {
 public:
  Status Store(const LayerSlice& slice, SliceExtremes* extremes) override {
    std::vector<double>& image = slices[slice.layer];
    for (int i = 0; i < slice.width; ++i)
      image.insert(image.end(), slice.rows[i], slice.rows[i] + slice.width);
    extremes->minimum = *std::min_element(image.begin(), image.end());
    extremes->maximum = *std::max_element(image.begin(), image.end());
    return Status{};
  }
  std::map<long, std::vector<double>> slices;
};

class Quiet : public StackObserver {
 public:
  void Passed(const PassReport&) override {}
};

struct Split {
  int threads, stage_threads;
  size_t block_bytes;
};

std::map<long, std::vector<double>> Reconstruct(const std::string& scan, const Split& run,
                                                StackProfile* profile = nullptr) {
  NxtomoOptions options;
  options.cache_bytes = run.block_bytes;
  std::unique_ptr<SinogramSource> source;
  EXPECT_TRUE(OpenNxtomo(scan, options, &source).ok());
  std::unique_ptr<SinogramStage> rings, zingers;
  EXPECT_TRUE(ParseRingsSetting("all", &rings).ok());
  EXPECT_TRUE(ParseZingersSetting("0.05", &zingers).ok());
  StackSettings settings;
  settings.first = settings.range_first = 1;
  settings.end = kHeight;
  settings.centre = CentreLine{1, 19.3, 0.05};
  settings.engine.device = 0;
  settings.threads = run.threads;
  settings.stage_threads = run.stage_threads;
  Copies sink;
  StackJob job(source.get(), {zingers.get(), rings.get()}, &sink, settings);
  Quiet quiet;
  EXPECT_TRUE(RunStack(&job, &quiet).ok());
  if (profile != nullptr) *profile = job.profile();
  return sink.slices;
}

class Conveyor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempDir;
    StandardScanOptions o;
    o.width = kWidth;
    o.height = kHeight;
    o.projections = kProjections;
    o.centre = 19.3;
    o.noise = 0.01;  // something for the zingers and rings to find
    o.truth = false;
    ASSERT_EQ(WriteNxtomoScan(folder_->path, DefaultPhantom(kWidth, kHeight), o), 0);
  }
  static void TearDownTestSuite() { delete folder_; }
  static std::string scan() { return folder_->file("scan.nxs"); }
  static TempDir* folder_;
};
TempDir* Conveyor::folder_ = nullptr;

TEST_F(Conveyor, SlicesAreTheSameBytesForAnyThreadSplitAndBlockSize) {
  const size_t row = static_cast<size_t>(kProjections + 9) * kWidth * sizeof(float);
  const auto reference = Reconstruct(scan(), {1, 0, size_t{1} << 30});
  ASSERT_EQ(reference.size(), static_cast<size_t>(kHeight - 1));
  const Split runs[] = {
      {2, 0, size_t{1} << 30},  // the split the job chooses
      {2, 1, row},              // a block of one row
      {3, 2, 2 * row},          // capped at the processors available
      {4, 0, 3 * row},
      {8, 1, 5 * row},
  };
  for (const Split& run : runs)
    EXPECT_EQ(Reconstruct(scan(), run), reference)
        << run.threads << " threads, " << run.stage_threads << " for the stages, blocks of "
        << run.block_bytes << " bytes";
}

TEST_F(Conveyor, TheProfileCountsEveryLayerAndStage) {
  StackProfile profile;
  Reconstruct(scan(), {2, 0, size_t{1} << 30}, &profile);
  EXPECT_EQ(profile.layers, kHeight - 1);
  ASSERT_EQ(profile.stages.size(), 2u);
  EXPECT_GT(profile.read, 0.0);
  EXPECT_GT(profile.stages[1], 0.0);
  EXPECT_GT(profile.engine, 0.0);
  EXPECT_GT(profile.store, 0.0);
  EXPECT_GE(profile.wall, profile.store);
  // The engine and the stages together hold no more threads than the budget.
  EXPECT_GE(profile.threads.engine, 1);
  EXPECT_GE(profile.threads.stages, 1);
  if (ProcessorsAvailable() >= 2)
    EXPECT_LE(profile.threads.engine + profile.threads.stages, 2);
}

}  // namespace
