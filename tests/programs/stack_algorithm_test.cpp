// CBP_ALGORITHM in stackrec: an iterative algorithm refines every layer of a
// few-angle scan, and its settings are recorded in each slice's comment; a
// bad setting ends the run with a message naming the variable.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "phantom.h"
#include "scan_writer.h"
#include "slice_checks.h"
#include "test_support.h"

namespace {

// The program under test, its path given to the build as STACKREC_PATH.
const std::string kStackrec = STACKREC_PATH;

// Two copies of one 12-projection scan, one reconstructed plainly and one with the tv setting, are
// compared layer by layer.
TEST(StackrecAlgorithm, RefinesEveryLayerAndRecordsTheSetting) {
  ScanOptions o;
  o.width = 64;
  o.height = 2;
  o.projections = 12;
  o.per_run = 12;
  o.centre = 32.0;
  TempDir fbp, tv;
  const Phantom phantom = DefaultPhantom(o.width, o.height);
  ASSERT_EQ(WriteScan(fbp.path, phantom, o), 0);
  ASSERT_EQ(WriteScan(tv.path, phantom, o), 0);
  // Layers 0 to 1, with centre 32 at both ends.
  RunResult r = RunProgram(kStackrec, {"0", "32", "1", "32"}, fbp.path);
  ASSERT_EQ(r.status, 0) << r.err;
  r = RunProgram(kStackrec, {"0", "32", "1", "32"}, tv.path,
                 {{"CBP_ALGORITHM", "tv:iterations=100,nonnegative=1"}});
  ASSERT_EQ(r.status, 0) << r.err;
  for (int layer = 0; layer < 2; ++layer) {
    char name[32];
    std::snprintf(name, sizeof name, "rec%04d.tif", layer);
    const TiffSlice plain = ReadTiffSlice(fbp.file(name)), refined = ReadTiffSlice(tv.file(name));
    ASSERT_FALSE(refined.fields.empty());
    // The recorded setting includes weight=0.1, which was not given, and lists it before
    // nonnegative.
    EXPECT_EQ(refined.fields.back(), "algorithm=tv:iterations=100,weight=0.1,nonnegative=1");
    // The refined slice has exactly one extra field, the setting itself.
    EXPECT_EQ(refined.fields.size(), plain.fields.size() + 1);
    const double before = InteriorError(SliceValues(plain), phantom, o.width, layer);
    const double after = InteriorError(SliceValues(refined), phantom, o.width, layer);
    // The refined interior error must be below 70 % of the plain one.
    EXPECT_LT(after, 0.7 * before) << name;
  }
}

TEST(StackrecAlgorithm, BadSettingEndsTheRunWithAMessage) {
  ScanOptions o;
  o.width = 32;
  o.height = 1;
  o.projections = 12;
  o.per_run = 12;
  o.centre = 16.0;
  TempDir dir;
  ASSERT_EQ(WriteScan(dir.path, DefaultPhantom(o.width, o.height), o), 0);
  // An unknown name, an option refused for cgls, and a non-numeric value.
  for (const char* bad : {"art", "cgls:nonnegative=1", "tv:weight=x"}) {
    const RunResult r =
        RunProgram(kStackrec, {"0", "16", "0", "16"}, dir.path, {{"CBP_ALGORITHM", bad}});
    EXPECT_NE(r.status, 0) << bad;
    EXPECT_NE(r.err.find("CBP_ALGORITHM: "), std::string::npos) << r.err;
    // A refused setting stores no slice.
    EXPECT_FALSE(FileExists(dir.file("rec0000.tif"))) << bad;
  }
}

}  // namespace
