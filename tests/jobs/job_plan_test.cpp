// The job plan on generated NXtomo scans: what it fixes before a run (the
// geometry with and without the stitching of two half turns, the origins of
// its values, the memory estimate), that a settled request plans again to
// the same plan without a search, and that planning refuses what cannot run
// and writes nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "job_plan.h"
#include "request_codec.h"
#include "standard_scan_writer.h"
#include "test_support.h"

namespace {

const int kWidth = 64, kHeight = 4, kProjections = 90;

// A scan in dir: kWidth samples, kHeight rows, over range degrees about centre.
std::string WriteScan(const TempDir& dir, double centre, double range) {
  StandardScanOptions o;
  o.width = kWidth;
  o.height = kHeight;
  o.projections = range > 180.0 ? 2 * kProjections : kProjections;
  o.centre = centre;
  o.range = range;
  o.uneven = false;
  o.field_of_view = range > 180.0;
  o.truth = false;
  EXPECT_EQ(WriteNxtomoScan(dir.path, WidePhantom(StandardFieldWidth(o), kHeight), o), 0);
  return dir.file("scan.nxs");
}

JobRequest Request(const std::string& scan, const std::string& out) {
  JobRequest request;
  request.caller = "job";
  request.source.path = scan;
  request.output.kind = OutputKind::kFloatFolder;
  request.output.path = out;
  return request;
}

const PlanValue* Find(const JobPlan& plan, const std::string& name) {
  for (const PlanValue& v : plan.provenance)
    if (v.name == name) return &v;
  return nullptr;
}

struct GeometryCase {
  const char* name;
  double centre, range;
  CentrePolicy policy;
  StitchPolicy stitch;
  bool stitched;
  ValueOrigin centre_origin;
};

class PlanGeometryOf : public testing::TestWithParam<GeometryCase> {};

TEST_P(PlanGeometryOf, FixesWidthAnglesAndCentres) {
  const GeometryCase& c = GetParam();
  TempDir dir;
  JobRequest request = Request(WriteScan(dir, c.centre, c.range), dir.file("out"));
  request.centre.policy = c.policy;
  request.centre.first = request.centre.last = c.centre;
  request.stitch = c.stitch;
  JobPlan plan;
  ASSERT_TRUE(PlanJob(request, &plan).ok());
  const PlanGeometry& g = plan.geometry;
  EXPECT_EQ(g.detector_width, kWidth);
  EXPECT_EQ(g.height, kHeight);
  EXPECT_EQ(plan.first, 0);
  EXPECT_EQ(plan.last, kHeight - 1);
  EXPECT_NEAR(g.centre.At(0), c.centre, c.policy == CentrePolicy::kAutomatic ? 0.2 : 1e-6);
  EXPECT_EQ(g.stitched, c.stitched);
  StandardScanOptions o;
  o.width = kWidth;
  o.centre = c.centre;
  o.field_of_view = true;
  if (c.stitched) {
    // The field of view, at the first half turn's angles; the slice's frame
    // is the detector's moved by the offset, and the chain ends with the
    // stitching.
    EXPECT_EQ(g.width, StandardFieldWidth(o));
    EXPECT_EQ(g.engine_degrees.size(), static_cast<size_t>(kProjections));
    EXPECT_EQ(plan.engine.angles.size(), static_cast<size_t>(kProjections));
    EXPECT_DOUBLE_EQ(g.SliceCentre(0), static_cast<double>(g.centre.At(0)) - g.stitch_offset);
    EXPECT_GT(g.SliceCentre(0), 0.0);
    EXPECT_LT(g.SliceCentre(0), g.width - 1.0);
    EXPECT_EQ(g.AxisRight(0), c.centre > 0.5 * (kWidth - 1));
    EXPECT_NEAR(g.Overlap(0), kWidth - std::fabs(2 * c.centre - (kWidth - 1)), 0.2);
    EXPECT_EQ(plan.stage_records(), "stitch=half-turns");
  } else {
    EXPECT_EQ(g.width, kWidth);
    EXPECT_EQ(g.stitch_offset, 0);
    EXPECT_EQ(g.engine_degrees, g.degrees);
    EXPECT_DOUBLE_EQ(g.SliceCentre(0), g.centre.At(0));
    EXPECT_EQ(plan.stage_records(), "");
  }
  const PlanValue* centre = Find(plan, "centre");
  ASSERT_NE(centre, nullptr);
  EXPECT_EQ(centre->origin, c.centre_origin);
  const PlanValue* width = Find(plan, "width");
  ASSERT_NE(width, nullptr);
  EXPECT_EQ(width->origin, ValueOrigin::kFile);
  EXPECT_EQ(width->where, request.source.path);
  EXPECT_EQ(Find(plan, "filter")->origin, ValueOrigin::kDefault);
  EXPECT_GT(plan.memory.engine, static_cast<size_t>(g.width) * g.width * sizeof(double));
  EXPECT_EQ(plan.memory.output, static_cast<size_t>(g.width) * g.width * sizeof(float));
  // Planning writes nothing: the output is made by the run.
  EXPECT_FALSE(FileExists(dir.file("out")));
}

const GeometryCase kGeometryCases[] = {
    {"HalfTurnGiven", 31.5, 180.0, CentrePolicy::kGiven, StitchPolicy::kAuto, false,
     ValueOrigin::kRequest},
    {"HalfTurnSearched", 30.25, 180.0, CentrePolicy::kAutomatic, StitchPolicy::kAuto, false,
     ValueOrigin::kSearch},
    {"OffsetRightAuto", 50.3, 360.0, CentrePolicy::kGiven, StitchPolicy::kAuto, true,
     ValueOrigin::kRequest},
    {"OffsetLeftSearched", 12.5, 360.0, CentrePolicy::kAutomatic, StitchPolicy::kAuto, true,
     ValueOrigin::kSearch},
    {"OffsetStitchOff", 50.3, 360.0, CentrePolicy::kGiven, StitchPolicy::kOff, false,
     ValueOrigin::kRequest},
    {"MiddleStitchOn", 33.0, 360.0, CentrePolicy::kGiven, StitchPolicy::kOn, true,
     ValueOrigin::kRequest},
};

INSTANTIATE_TEST_SUITE_P(Scans, PlanGeometryOf, testing::ValuesIn(kGeometryCases),
                         [](const testing::TestParamInfo<GeometryCase>& info) {
                           return std::string(info.param.name);
                         });

// Another process plans rank 0's settled request, received as bytes, to the
// same plan: the same line to the bit, the same stitching and shape, and no
// search.
TEST(SettledRequest, PlansAgainToTheSamePlan) {
  TempDir dir;
  JobRequest request = Request(WriteScan(dir, 50.3, 360.0), dir.file("out"));
  request.sinogram_stages.zingers = true;
  JobPlan planned;
  ASSERT_TRUE(PlanJob(request, &planned).ok());
  ASSERT_FALSE(planned.found.empty());
  ASSERT_TRUE(planned.geometry.stitched);
  JobRequest received;
  ASSERT_TRUE(DecodeRequest(EncodeRequest(SettledRequest(planned)), &received).ok());
  JobPlan again;
  ASSERT_TRUE(PlanJob(received, &again).ok());
  EXPECT_TRUE(again.found.empty());
  EXPECT_EQ(again.first, planned.first);
  EXPECT_EQ(again.last, planned.last);
  for (long k = again.first; k <= again.last; ++k)
    EXPECT_EQ(again.geometry.centre.At(k), planned.geometry.centre.At(k)) << k;
  EXPECT_EQ(again.geometry.stitched, planned.geometry.stitched);
  EXPECT_EQ(again.geometry.width, planned.geometry.width);
  EXPECT_EQ(again.geometry.stitch_offset, planned.geometry.stitch_offset);
  EXPECT_EQ(again.engine.angles, planned.engine.angles);
  EXPECT_EQ(again.stage_records(), planned.stage_records());
  EXPECT_EQ(again.memory.total(), planned.memory.total());
}

// A stitched scan's field is the whole scan's: a run of one layer or of a
// few has the slices' width, offset and centre of a run of every layer, on a
// tilted line given for the scan and on the line the search finds.
TEST(StitchedWidth, IsTheScansWhateverTheLayers) {
  TempDir dir;
  const std::string scan = WriteScan(dir, 50.3, 360.0);
  for (const bool searched : {false, true}) {
    JobRequest request = Request(scan, dir.file("out"));
    if (!searched) {
      request.centre.policy = CentrePolicy::kLine;
      request.centre.by_step = true;
      request.centre.layer = 0;
      request.centre.first = 49.0;
      request.centre.step = 1.5;  // 53.5 at the last row
    }
    JobPlan whole;
    ASSERT_TRUE(PlanJob(request, &whole).ok());
    ASSERT_TRUE(whole.geometry.stitched);
    for (const auto& [first, last] : {std::pair<long, long>{2, 2}, {1, 2}, {0, 0}}) {
      request.layers_given = true;
      request.first = first;
      request.last = last;
      JobPlan part;
      ASSERT_TRUE(PlanJob(request, &part).ok()) << first;
      const PlanGeometry& g = part.geometry;
      EXPECT_TRUE(g.stitched);
      EXPECT_EQ(g.width, whole.geometry.width) << searched << " " << first << ":" << last;
      EXPECT_EQ(g.stitch_offset, whole.geometry.stitch_offset);
      for (long k = first; k <= last; ++k)
        EXPECT_EQ(g.centre.At(k), whole.geometry.centre.At(k)) << searched << " layer " << k;
    }
  }
}

TEST(DecodeRequest, RefusesBytesItDidNotMake) {
  const std::string bytes = EncodeRequest(JobRequest{});
  JobRequest request;
  for (const std::string& bad : {std::string(), std::string("job-request-1"),
                                 bytes.substr(0, bytes.size() - 1), bytes + "x"}) {
    const Status status = DecodeRequest(bad, &request);
    EXPECT_FALSE(status.ok()) << bad.size();
    EXPECT_EQ(status.kind, Failure::kBadInput);
  }
  EXPECT_TRUE(DecodeRequest(bytes, &request).ok());
}

// The block of rows the run holds follows the budget.
TEST(MemoryEstimate, FollowsTheBlockBudget) {
  TempDir dir;
  JobRequest request = Request(WriteScan(dir, 31.5, 180.0), dir.file("out"));
  request.centre.policy = CentrePolicy::kGiven;
  request.centre.first = 31.5;
  const size_t row = static_cast<size_t>(kProjections) * kWidth * sizeof(float);
  for (size_t rows : {size_t{1}, size_t{2}, size_t{kHeight}}) {
    request.budget.block_bytes = rows * row;
    JobPlan plan;
    ASSERT_TRUE(PlanJob(request, &plan).ok());
    EXPECT_EQ(plan.memory.block, rows * row) << rows;
    EXPECT_EQ(Find(plan, "block bytes")->origin, ValueOrigin::kRequest);
  }
}

// What the run can make is not refused, and planning makes none of it.
TEST(PlanOutput, AcceptsWhatTheRunCanMake) {
  TempDir dir;
  const std::string scan = WriteScan(dir, 31.5, 180.0);
  ASSERT_EQ(mkdir(dir.file("there").c_str(), 0755), 0);
  const std::vector<std::string> before = ListFolder(dir.path);
  for (const auto& [kind, name] : {std::pair<OutputKind, const char*>{OutputKind::kFloatFolder, "new"},
                                   {OutputKind::kFloatFolder, "new/"},
                                   {OutputKind::kUint16Folder, "there"},
                                   {OutputKind::kVolume, "vol.h5"},
                                   {OutputKind::kNone, "missing/none"}}) {
    JobRequest request = Request(scan, dir.file(name));
    request.output.kind = kind;
    request.centre.policy = CentrePolicy::kGiven;
    request.centre.first = 31.5;
    JobPlan plan;
    const Status status = PlanJob(request, &plan);
    EXPECT_TRUE(status.ok()) << name << ": " << status.Text();
    EXPECT_EQ(ListFolder(dir.path), before) << name;
  }
}

struct RefusedCase {
  const char* name;
  long first, last;
  const char* out;  // in the scan's folder
  StitchPolicy stitch;
  const char* message;
};

class PlanRefuses : public testing::TestWithParam<RefusedCase> {};

TEST_P(PlanRefuses, WhatCannotRun) {
  const RefusedCase& c = GetParam();
  TempDir dir;
  JobRequest request = Request(WriteScan(dir, 31.5, 180.0), dir.file(c.out));
  request.layers_given = true;
  request.first = c.first;
  request.last = c.last;
  request.centre.policy = CentrePolicy::kGiven;
  request.centre.first = 31.5;
  request.stitch = c.stitch;
  const std::vector<std::string> before = ListFolder(dir.path);
  JobPlan plan;
  const Status status = PlanJob(request, &plan);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.Text().find(c.message), std::string::npos) << status.Text();
  EXPECT_EQ(ListFolder(dir.path), before);
}

const RefusedCase kRefusedCases[] = {
    {"LayersOutsideTheDetector", 2, 4, "out", StitchPolicy::kAuto,
     "job: --layers 2:4: '"},
    {"FolderInAMissingFolder", 0, 1, "missing/out", StitchPolicy::kAuto,
     "job: cannot create folder '"},
    {"StitchingAHalfTurn", 0, 1, "out", StitchPolicy::kOn,
     "job: cannot stitch the two half turns"},
};

INSTANTIATE_TEST_SUITE_P(Requests, PlanRefuses, testing::ValuesIn(kRefusedCases),
                         [](const testing::TestParamInfo<RefusedCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
