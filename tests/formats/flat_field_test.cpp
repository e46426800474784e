// Flat-field correction on hand-made blocks, and where blocks of rows lie.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "flat_field.h"
#include "format_status.h"
#include "row_block.h"

namespace {

// A block of one row of width 3 for frames 0 .. rows.size() - 1.
FrameRowBlock OneRowBlock(const std::vector<std::vector<float>>& rows) {
  FrameRowBlock block;
  block.frames = static_cast<int>(rows.size());
  block.rows = 1;
  block.layers = 1;
  block.width = 3;
  for (const std::vector<float>& row : rows) block.values.insert(block.values.end(), row.begin(), row.end());
  return block;
}

TEST(FlatField, InterpolatesFlatsBeforeAndAfterByFramePosition) {
  // Frame 0 dark, 1 flat before, 2..4 projections, 5 flat after: the flat
  // grows from 100 to 200 above the dark over frames 1..5.
  FrameRoles roles{{2, 3, 4}, {0}, {1, 5}};
  FlatFieldPlan plan;
  ASSERT_TRUE(PlanFlatField(roles, "scan", &plan).ok());
  EXPECT_EQ(plan.flats_before, std::vector<int>{1});
  EXPECT_EQ(plan.flats_after, std::vector<int>{5});
  EXPECT_EQ(plan.after_weight, (std::vector<double>{0.25, 0.5, 0.75}));

  const FrameRowBlock block = OneRowBlock({{10, 10, 10},
                                           {110, 110, 10},     // the last flat sample is dead
                                           {135, 60, 50},
                                           {160, 10, 60},      // black: a sample at the dark
                                           {185, 60, 70},
                                           {210, 210, 10}});
  LayerSinogram s;
  ASSERT_TRUE(CorrectLayer(plan, block, 0, "scan", &s).ok());
  ASSERT_EQ(s.values.size(), 9u);
  const double f0 = 125.0, f2 = 175.0;  // flats at frames 2 and 4
  EXPECT_NEAR(s.values[0], -std::log(125.0 / f0), 1e-12);
  EXPECT_NEAR(s.values[1], -std::log(50.0 / f0), 1e-12);
  EXPECT_EQ(s.values[2], 0.0);  // dead flat: no attenuation
  EXPECT_NEAR(s.values[6], -std::log(175.0 / f2), 1e-12);
  EXPECT_NEAR(s.values[7], -std::log(50.0 / f2), 1e-12);
  // The black row is the mean good row.
  EXPECT_EQ(s.black_frames, std::vector<int>{3});
  for (int p = 0; p < 3; ++p) EXPECT_DOUBLE_EQ(s.values[3 + p], 0.5 * (s.values[p] + s.values[6 + p]));
  // Totals of the good rows, over all three rows.
  const double t0 = s.values[0] + s.values[1] + s.values[2], t2 = s.values[6] + s.values[7] + s.values[8];
  const double mean = (t0 + t2) / 3.0;
  EXPECT_NEAR(s.total_mean, mean, 1e-12);
  EXPECT_NEAR(s.total_spread, std::sqrt((t0 * t0 + t2 * t2) / 3.0 - mean * mean), 1e-12);
}

TEST(FlatField, AveragesFlatsOnOneSide) {
  // Two darks and two flats, all before the projections: plain means.
  FrameRoles roles{{4, 5}, {0, 1}, {2, 3}};
  FlatFieldPlan plan;
  ASSERT_TRUE(PlanFlatField(roles, "scan", &plan).ok());
  EXPECT_TRUE(plan.flats_after.empty());
  const FrameRowBlock block = OneRowBlock(
      {{8, 8, 8}, {12, 12, 12}, {100, 100, 100}, {120, 120, 120}, {60, 60, 60}, {110, 110, 110}});
  LayerSinogram s;
  ASSERT_TRUE(CorrectLayer(plan, block, 0, "scan", &s).ok());
  EXPECT_NEAR(s.values[0], -std::log(50.0 / 100.0), 1e-12);
  EXPECT_NEAR(s.values[5], 0.0, 1e-12);
  EXPECT_TRUE(s.black_frames.empty());
}

// Flats no brighter than the darks (a closed shutter, another scan's flats)
// would make every ratio 1 and the layer 0: refused, saying how many samples;
// a dead sample or two is the detector's lot and goes on.
TEST(FlatField, RefusesFlatsNotBrighterThanTheDarks) {
  // Frame 0 dark, 1 flat before, 2 and 3 projections, 4 flat after; a row
  // of 20 samples.
  struct Case {
    const char* name;
    float before, after;  // the flats' level (the dark is 100)
    int dead;             // samples of the flat before at the dark level
    const char* message;  // empty: corrected
  } cases[] = {
      {"bright flats", 1100, 1200, 0, ""},
      {"two dead samples", 1100, 1200, 2, ""},
      {"flats equal to the darks", 100, 100, 0,
       "scan.nxs: row 0: the flats are not brighter than the darks at 20 of its 20 samples"},
      {"flats below the darks", 90, 95, 0,
       "scan.nxs: row 0: the flats are not brighter than the darks at 20 of its 20 samples"},
      {"flats after equal to the darks", 1100, 100, 0,
       "scan.nxs: row 0: the flats are not brighter than the darks at 20 of its 20 samples"},
      {"three dead samples", 1100, 1200, 3,
       "scan.nxs: row 0: the flats are not brighter than the darks at 3 of its 20 samples"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameRowBlock block;
    block.frames = 5;
    block.rows = block.layers = 1;
    block.width = 20;
    const float levels[5] = {100, c.before, 600, 700, c.after};
    for (int f = 0; f < 5; ++f)
      for (int p = 0; p < 20; ++p) block.values.push_back(f == 1 && p < c.dead ? 100 : levels[f]);
    FlatFieldPlan plan;
    ASSERT_TRUE(PlanFlatField(FrameRoles{{2, 3}, {0}, {1, 4}}, "scan", &plan).ok());
    LayerSinogram s;
    const Status status = CorrectLayer(plan, block, 0, "scan.nxs", &s);
    const Status block_status = CheckBlockFlats(plan, block, "scan.nxs");
    if (*c.message == '\0') {
      ASSERT_TRUE(status.ok()) << status.Text();
      EXPECT_TRUE(block_status.ok());
      EXPECT_GT(s.values[19], 0.5);  // attenuation where the flats are bright
      continue;
    }
    EXPECT_EQ(status.code, kFormatBadFrames);
    EXPECT_EQ(status.kind, Failure::kBadInput);
    EXPECT_EQ(status.Text().rfind(c.message, 0), 0u) << status.Text();
    EXPECT_EQ(block_status.Text(), status.Text());
  }
}

TEST(FlatField, RefusesScansWithoutReferencesOrProjections) {
  struct Case {
    FrameRoles roles;
    const char* message;
  };
  const Case cases[] = {{{{2, 3}, {}, {1}}, "scan.nxs: no dark frames\n"},
                        {{{2, 3}, {0}, {}}, "scan.nxs: no flat frames\n"},
                        {{{2}, {0}, {1}}, "scan.nxs: 1 projection(s); at least two are needed\n"}};
  for (const Case& c : cases) {
    FlatFieldPlan plan;
    Status status = PlanFlatField(c.roles, "scan.nxs", &plan);
    EXPECT_EQ(status.code, kFormatBadFrames);
    EXPECT_EQ(status.Text(), c.message);
  }
}

TEST(RowBlock, PlansLayersWithinTheBoundAndMarginsInsideTheDetector) {
  struct Case {
    long layer, height;
    int margin;
    size_t rows_fitting;  // the bound in rows of 10 frames x 4 samples
    long last_layer;      // the job's last layer (-1: none)
    BlockExtent expected;
  };
  const Case cases[] = {
      {0, 64, 0, 1000, -1, {0, 64, 0, 64}},   // all rows fit
      {10, 64, 0, 16, -1, {10, 16, 10, 16}},  // sixteen rows from layer 10
      {60, 64, 0, 16, -1, {60, 4, 60, 4}},    // cut at the last row
      {5, 64, 0, 0, -1, {5, 1, 5, 1}},        // a bound below one row still serves one layer
      {0, 64, 2, 16, -1, {0, 12, 0, 14}},     // margins come out of the bound; none above row 0
      {20, 64, 2, 16, -1, {20, 12, 18, 16}},
      {62, 64, 2, 16, -1, {62, 2, 60, 4}},
      {10, 64, 0, 1000, 10, {10, 1, 10, 1}},  // one layer asked for: one row read
      {10, 64, 2, 1000, 12, {10, 3, 8, 7}},   // the job's end and its margin
      {10, 64, 0, 16, 40, {10, 16, 10, 16}},  // the bound ends the block first
      {30, 64, 0, 1000, 20, {30, 34, 30, 34}},  // a layer past the job's end: no cut below it
  };
  for (const Case& c : cases) {
    const BlockExtent e = PlanBlock(c.layer, c.height, 10, 4, c.margin,
                                    c.rows_fitting * 10 * 4 * sizeof(float), c.last_layer);
    EXPECT_EQ(e.first_layer, c.expected.first_layer) << c.layer;
    EXPECT_EQ(e.layers, c.expected.layers) << c.layer;
    EXPECT_EQ(e.first_row, c.expected.first_row) << c.layer;
    EXPECT_EQ(e.rows, c.expected.rows) << c.layer;
  }
}

TEST(RowBlock, PlansTheServedRowsOfOneTileForAProjectionStage) {
  struct Case {
    long layer, height, tile, margin;
    size_t rows_fitting;  // the bound in rows of 10 frames x 4 samples, besides the fixed bytes
    long last_layer;
    long layers, tile_first, window_first, window_rows;
  };
  const Case cases[] = {
      {0, 64, 10, 3, 1000, -1, 10, 0, 0, 13},    // the first tile, no margin above row 0
      {20, 64, 10, 3, 1000, -1, 10, 20, 17, 16}, // margins both sides
      {27, 64, 10, 3, 1000, -1, 3, 20, 17, 16},  // from within a tile: to the tile's end
      {20, 64, 10, 3, 4, -1, 4, 20, 17, 16},     // the bound cuts the tile; the window stays whole
      {5, 64, 10, 3, 0, -1, 1, 0, 0, 13},        // a bound below one row still serves one
      {55, 64, 10, 3, 1000, -1, 5, 50, 47, 16},  // the last tile ends at the detector's
      {20, 64, 10, 3, 1000, 24, 5, 20, 17, 16},  // no layer past the last one asked for
      {3, 16, 4000, 500, 1000, -1, 13, 0, 0, 16},  // a tile never taller than the detector
  };
  const size_t fixed = 12345;
  for (const Case& c : cases) {
    const TiledExtent t = PlanTiledBlock(c.layer, c.height, 10, 4, c.tile, c.margin,
                                         c.rows_fitting * 10 * 4 * sizeof(float) + fixed, fixed,
                                         c.last_layer);
    EXPECT_EQ(t.block.first_layer, c.layer) << c.layer;
    EXPECT_EQ(t.block.first_row, c.layer) << c.layer;
    EXPECT_EQ(t.block.layers, c.layers) << c.layer;
    EXPECT_EQ(t.block.rows, c.layers) << c.layer;
    EXPECT_EQ(t.tile_first, c.tile_first) << c.layer;
    EXPECT_EQ(t.window_first, c.window_first) << c.layer;
    EXPECT_EQ(t.window_rows, c.window_rows) << c.layer;
  }
}

}  // namespace
