// Phase retrieval: the filter against its analytic transfer function, the
// tiled stage against the whole-projection filter and against itself on any
// blocks, the setting's text, and refusals of values it cannot use.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "paganin.h"
#include "row_block.h"
#include "phase_setting.h"
#include "ring_stage.h"

namespace {

const double kPi = 3.14159265358979323846;

// sum over the image of values x exp(-2 pi i (kx c / width + ky r / rows)).
std::complex<double> Dft(const std::vector<double>& values, long rows, long width, int kx, int ky) {
  std::complex<double> sum = 0.0;
  for (long r = 0; r < rows; ++r)
    for (long c = 0; c < width; ++c)
      sum += values[r * width + c] *
             std::polar(1.0, -2.0 * kPi * (static_cast<double>(kx) * c / width +
                                           static_cast<double>(ky) * r / rows));
  return sum;
}

TEST(PaganinFilter, FollowsItsTransferFunction) {
  // A small bump on an open beam, far from the edges: the intensity's
  // departure from 1 is filtered by 1 / (1 + pi lambda z delta/beta |u|^2).
  const long rows = 96, width = 80;
  // The fields run delta_beta, energy in keV, distance in metres, pixel size in micrometres, the
  // order that Describe prints them in further down.
  const PaganinSettings s{18.0, 20.0, 0.1, 1.0};
  // 1.23984e-9 is hc in keV times metres, so lambda is the wavelength in metres: 20 keV gives
  // about 6.2e-11 m. The pixel size is turned from micrometres into metres.
  const double lambda = 1.23984e-9 / s.energy_kev, pixel = s.pixel_size_um * 1e-6;
  // a is in square metres. Here it is pi x 6.2e-11 x 0.1 x 18, about 3.5e-10, and it scales |u|^2
  // in the expected gain below.
  const double a = kPi * lambda * s.distance_m * s.delta_beta;
  std::vector<float> in(rows * width), out(rows * width);
  std::vector<double> bump(rows * width), response(rows * width);
  for (long r = 0; r < rows; ++r)
    for (long c = 0; c < width; ++c) {
      // A Gaussian of sigma 3 centred at row 47, column 41. Its nearest edge is 39 columns away,
      // so the image's periodic wrap adds nothing to the transforms.
      const double d2 = (r - 47.0) * (r - 47.0) + (c - 41.0) * (c - 41.0);
      bump[r * width + c] = 0.01 * std::exp(-d2 / (2 * 3.0 * 3.0));
      in[r * width + c] = static_cast<float>(1.0 + bump[r * width + c]);
    }
  // The reference bump is taken back from the stored floats, so it matches exactly what the filter
  // reads rather than the double before rounding.
  for (size_t k = 0; k < in.size(); ++k) bump[k] = in[k] - 1.0;  // as stored
  ASSERT_TRUE(RetrievePhase(s, in.data(), rows, width, out.data()).ok());
  // The output is treated as minus the log of the filtered intensity. Taking exp(-out) - 1 gives
  // the filtered departure from 1, which stays linear in the 1 % bump.
  for (size_t k = 0; k < out.size(); ++k) response[k] = std::exp(-static_cast<double>(out[k])) - 1.0;
  // (0,0) checks a gain of exactly 1 at zero frequency. The others spread over both axes up to 10
  // cycles.
  const int frequencies[][2] = {{0, 0}, {1, 0}, {0, 1}, {3, 0}, {0, 4}, {2, 3}, {6, 5}, {9, 0}, {0, 10}};
  for (const auto& f : frequencies) {
    // The frequency index is divided by the field of view in metres, giving cycles per metre to
    // match a's units.
    const double ux = f[0] / (width * pixel), uy = f[1] / (rows * pixel);
    const double expected = 1.0 / (1.0 + a * (ux * ux + uy * uy));
    const std::complex<double> ratio =
        Dft(response, rows, width, f[0], f[1]) / Dft(bump, rows, width, f[0], f[1]);
    // Both parts of the ratio are held to 0.2 % of the expected gain. The filter is real and even,
    // so a shift in phase would show in the imaginary part.
    EXPECT_NEAR(ratio.real(), expected, 2e-3 * expected) << f[0] << "," << f[1];
    EXPECT_NEAR(ratio.imag(), 0.0, 2e-3 * expected) << f[0] << "," << f[1];
  }
  // The filter did something at these frequencies: the highest is damped
  // to well under a half.
  EXPECT_LT(1.0 / (1.0 + a * std::pow(10 / (rows * pixel), 2)), 0.5);
}

// The margin is checked against two pixel lengths, the Fresnel length and the kernel's decay
// length. For {1000, 20, 0.3, 2} these are about 14.6 and 19.2 pixels, so the margin must lie in
// [76.9, 77.9).
TEST(PaganinFilter, MarginCoversTheFresnelLengthAndTheKernel) {
  const struct {
    PaganinSettings s;
  } cases[] = {{{1000, 20, 0.3, 2}}, {{10, 20, 0.3, 2}}, {{100, 30, 1.0, 0.65}}, {{1, 8, 0.01, 5}}};
  for (const auto& c : cases) {
    const double lambda = 1.23984e-9 / c.s.energy_kev, pixel = c.s.pixel_size_um * 1e-6;
    const double fresnel = kPi * lambda * c.s.distance_m / (pixel * pixel);
    const double decay = std::sqrt(kPi * lambda * c.s.distance_m * c.s.delta_beta) / (2 * kPi) / pixel;
    EXPECT_NEAR(FresnelLength(c.s), fresnel, 1e-9 * fresnel);
    EXPECT_GE(PaganinMargin(c.s), fresnel);
    EXPECT_GE(PaganinMargin(c.s), 4 * decay);
    // Each margin must stay under the larger bound plus one, so it is that bound rounded up, never
    // padded further.
    EXPECT_LT(PaganinMargin(c.s), std::max(fresnel, 4 * decay) + 1);
  }
  // FastFftSize must give the smallest size at or above n with no prime factor above 7. For
  // example 11 gives 12, 97 gives 98 and 2049 gives 2058.
  for (long n : {1L, 7L, 11L, 97L, 130L, 1000L, 2049L}) {
    const long m = FastFftSize(n);
    long r = m;
    for (long f : {2L, 3L, 5L, 7L})
      while (r % f == 0) r /= f;
    EXPECT_EQ(r, 1) << n;
    EXPECT_GE(m, n);
    // Every size between n and the answer is checked, which proves the answer is the smallest one.
    for (long k = n; k < m; ++k) {
      long q = k;
      for (long f : {2L, 3L, 5L, 7L})
        while (q % f == 0) q /= f;
      EXPECT_NE(q, 1) << k << " is smaller and fast";
    }
  }
}

// A smooth positive projection with detail at every scale.
std::vector<float> Projection(long rows, long width, int seed) {
  // Each seed gives a different pattern, but the same one on every run. The values stay between
  // about 0.49 and 0.91, above 0 as the filter needs.
  std::vector<float> p(rows * width);
  unsigned state = 12345u + seed;
  for (long r = 0; r < rows; ++r)
    for (long c = 0; c < width; ++c) {
      // Unsigned arithmetic wraps modulo 2^32, so this linear congruential step is the same on
      // every platform.
      state = state * 1664525u + 1013904223u;
      // The top 24 bits divided by 2^24 give a value in [0, 1), moved to [-0.5, 0.5).
      const double noise = (state >> 8) / 16777216.0 - 0.5;
      p[r * width + c] = static_cast<float>(
          0.8 + 0.1 * std::sin(0.3 * r + seed) * std::cos(0.21 * c) + 0.02 * noise +
          ((r - 30) * (r - 30) + (c - 20) * (c - 20) < 100 ? -0.2 : 0.0));
    }
  return p;
}

// Runs the stage over the layers in blocks as the sources plan them: each
// block a part of one tile, filtered from the tile's window.
std::vector<std::vector<float>> ThroughBlocks(ProjectionStage* stage,
                                              const std::vector<std::vector<float>>& projections,
                                              long rows, long width, size_t bytes) {
  // Outputs start at 0, so a row that no block wrote shows up as a mismatch against the whole run.
  std::vector<std::vector<float>> out(projections.size(), std::vector<float>(rows * width, 0.0f));
  long layer = 0;
  while (layer < rows) {
    // The plan depends on the layer count, width, tile rows, margin and byte bound. It returns the
    // tile, its window of input rows, and how many layers this block writes.
    const TiledExtent t = PlanTiledBlock(layer, rows, static_cast<int>(projections.size()),
                                         static_cast<int>(width), stage->tile_rows(rows),
                                         stage->margin(), bytes, 0);
    ProjectionWindows view;
    view.width = static_cast<int>(width);
    view.height = rows;
    view.tile_first = t.tile_first;
    view.window_first = t.window_first;
    view.window_rows = t.window_rows;
    view.out_first = layer;
    view.out_rows = t.block.layers;
    for (size_t p = 0; p < projections.size(); ++p) {
      // Input pointers start at the window's first row and output pointers at the block's first
      // layer. The stage then indexes each relative to those starts.
      view.in.push_back(projections[p].data() + t.window_first * width);
      view.out.push_back(out[p].data() + layer * width);
    }
    const Status status = stage->Apply(view);
    EXPECT_TRUE(status.ok()) << status.Text();
    // Blocks follow one another with no gap or overlap, so the loop writes each row once.
    layer += t.block.layers;
  }
  return out;
}

TEST(PaganinFilter, RefusesSizesItCannotTakeBeforeReadingThem) {
  const PaganinSettings s{50.0, 20.0, 0.1, 2.0};
  // If the width were cut to 32 bits it would become 16, a size the filter could take.
  const long wide = (1L << 32) + 16;  // not taken as 16
  const struct {
    long count, rows, width;
    const char* words;
  } cases[] = {{1, 1, wide, "too large"}, {1, wide, 1, "too large"}, {0, 4, 4, "empty"},
               {1, 0, 4, "empty"}, {1, 4, 0, "empty"}};
  for (const auto& c : cases) {
    // out starts at -1 and must stay -1, which proves the refusal comes before anything is
    // written.
    float in = 1.0f, out = -1.0f;
    const Status status = RetrievePhaseStack(s, &in, c.count, c.rows, c.width, &out);
    EXPECT_EQ(status.kind, Failure::kBadArgument) << c.rows << " x " << c.width;
    EXPECT_NE(status.Text().find(c.words), std::string::npos) << status.Text();
    EXPECT_EQ(out, -1.0f);
  }
}

TEST(PaganinFilter, AStackIsItsProjectionsOneByOne) {
  const long rows = 30, width = 24;
  const PaganinSettings s{80.0, 20.0, 0.1, 2.0};
  std::vector<float> stack;
  for (int k = 0; k < 5; ++k) {
    const std::vector<float> p = Projection(rows, width, k);
    stack.insert(stack.end(), p.begin(), p.end());
  }
  std::vector<float> whole(stack.size());
  ASSERT_TRUE(RetrievePhaseStack(s, stack.data(), 5, rows, width, whole.data()).ok());
  for (long k = 0; k < 5; ++k) {
    std::vector<float> one(rows * width);
    ASSERT_TRUE(RetrievePhase(s, stack.data() + k * rows * width, rows, width, one.data()).ok());
    // The projections are compared element by element for exact equality, not a tolerance.
    EXPECT_TRUE(std::equal(one.begin(), one.end(), whole.begin() + k * rows * width)) << k;
  }
  // In place: the same values.
  ASSERT_TRUE(RetrievePhaseStack(s, stack.data(), 5, rows, width, stack.data()).ok());
  EXPECT_EQ(stack, whole);
}

TEST(PaganinStage, SameRowsWhateverTheBlocks) {
  const long rows = 70, width = 40;
  const PaganinSettings s{50.0, 20.0, 0.1, 2.0};
  std::unique_ptr<ProjectionStage> stage;
  ASSERT_TRUE(MakePaganinStage(s, &stage).ok());
  // Tile rows plus both margins come under 70, so the planner must cut the rows into more than one
  // tile.
  ASSERT_LT(stage->tile_rows() + 2 * stage->margin(), rows) << "the rows span several tiles";
  EXPECT_EQ(stage->Describe(), "phase=paganin:delta_beta=50,energy=20,distance=0.1,pixel_size=2");
  std::vector<std::vector<float>> projections = {Projection(rows, width, 0), Projection(rows, width, 1),
                                                 Projection(rows, width, 2)};
  // row is the bytes of one layer across all three projections, 3 x 40 x 4 = 480. The first run's
  // bound, row x rows, holds every layer at once, and the bounds of 1, 37 and 50 rows cut it into
  // different blocks.
  const size_t row = projections.size() * width * sizeof(float);
  const auto whole = ThroughBlocks(stage.get(), projections, rows, width, row * rows);
  for (size_t bound : {row * 1, row * 37, row * 50}) {
    const auto blocks = ThroughBlocks(stage.get(), projections, rows, width, bound);
    for (size_t p = 0; p < projections.size(); ++p)
      ASSERT_EQ(blocks[p], whole[p]) << "bound of " << bound / row << " rows, projection " << p;
  }
  // And close to the projection filtered whole: the tiles' margins hold all
  // but a few per cent of the kernel.
  for (size_t p = 0; p < projections.size(); ++p) {
    std::vector<float> retrieved(rows * width);
    ASSERT_TRUE(RetrievePhase(s, projections[p].data(), rows, width, retrieved.data()).ok());
    double worst = 0.0, swing = 0.0;
    for (long k = 0; k < rows * width; ++k) {
      // The stage's output is compared through minus its log with the whole-projection filter.
      // swing measures how far the filter moved the raw data, and the tiled error must stay under
      // 3 % of that.
      worst = std::max(worst, std::fabs(-std::log(static_cast<double>(whole[p][k])) - retrieved[k]));
      swing = std::max(swing, std::fabs(-std::log(static_cast<double>(projections[p][k])) - retrieved[k]));
    }
    EXPECT_LT(worst, 0.03 * swing) << p;
  }
}

TEST(PaganinStage, RefusesRatiosItCannotFilter) {
  const long rows = 30, width = 20;
  std::unique_ptr<ProjectionStage> stage;
  ASSERT_TRUE(MakePaganinStage({50.0, 20.0, 0.1, 2.0}, &stage).ok());
  // Each value is placed at row 7, column 3 of the second projection. The message must name that
  // spot, since a log of zero, a negative or a non-finite value is not a number.
  for (float bad : {0.0f, -0.5f, NAN, INFINITY}) {
    std::vector<float> p = Projection(rows, width, 0), q = Projection(rows, width, 1);
    q[7 * width + 3] = bad;
    std::vector<float> out(2 * rows * width);
    ProjectionWindows view;
    view.width = width;
    view.height = view.window_rows = rows;  // tile 0 (20 rows) and its 10-row margin
    view.out_rows = stage->tile_rows(rows);
    // With 30 rows, tile 0 has 20 rows and its margin 10, so the window of all rows is exactly
    // tile 0's.
    ASSERT_EQ(view.out_rows + stage->margin(), rows);
    view.in = {p.data(), q.data()};
    view.out = {out.data(), out.data() + rows * width};
    const Status status = stage->Apply(view);
    EXPECT_EQ(status.code, kStageFailed);
    EXPECT_EQ(status.kind, Failure::kBadInput);
    EXPECT_NE(status.Text().find("projection 1 at row 7, column 3"), std::string::npos)
        << status.Text();
    // Filtering the projection on its own reports the same position, without a projection index.
    const Status whole = RetrievePhase({50.0, 20.0, 0.1, 2.0}, q.data(), rows, width, out.data());
    EXPECT_NE(whole.Text().find("row 7, column 3"), std::string::npos) << whole.Text();
  }
  // A window that is not its tile's (without the margin) is refused, not read.
  std::vector<float> p = Projection(rows, width, 0), out(rows * width);
  ProjectionWindows view;
  view.width = width;
  view.height = rows;
  // Rows 5 to 14 are no tile's window with its margin, so the stage must refuse rather than read
  // them.
  view.window_first = 5;
  view.window_rows = 10;
  view.out_first = 6;
  view.out_rows = 2;
  view.in = {p.data()};
  view.out = {out.data()};
  EXPECT_FALSE(stage->Apply(view).ok());
}

struct PhaseCase {
  const char* text;
  double delta_beta, energy, distance;  // when taken
  const char* message;                  // when refused
};

class PhaseSetting : public testing::TestWithParam<PhaseCase> {};

TEST_P(PhaseSetting, GivesTheRequestOrTheMessage) {
  const PhaseCase& c = GetParam();
  PhaseRequest request;
  const Status status = ParsePhaseSetting(c.text, &request);
  if (c.message == nullptr) {
    ASSERT_TRUE(status.ok()) << status.Text();
    // delta_beta is compared with a relative tolerance because the alpha case gets it by
    // conversion. Energy and distance are 0 when the text leaves them out.
    EXPECT_NEAR(request.delta_beta, c.delta_beta, 1e-9 * c.delta_beta);
    EXPECT_EQ(request.energy_kev, c.energy);
    EXPECT_EQ(request.distance_m, c.distance);
  } else {
    EXPECT_EQ(status.code, kStageFailed);
    EXPECT_EQ(status.Text(), c.message);
  }
}

// alpha is 1 / (4 pi^2 delta_beta), so 500 gives about 5.066e-5, the value the alpha case spells
// out in full.
const double kAlphaOf500 = 1.0 / (4 * kPi * kPi * 500);

INSTANTIATE_TEST_SUITE_P(
    Texts, PhaseSetting,
    testing::Values(
        PhaseCase{"paganin:delta_beta=1000", 1000, 0, 0, nullptr},
        PhaseCase{"paganin:delta_beta=250,energy=20,distance=0.3", 250, 20, 0.3, nullptr},
        PhaseCase{"paganin:distance=2e-1,delta_beta=1e3", 1000, 0, 0.2, nullptr},
        PhaseCase{"paganin:alpha=5.0660591821168889e-05", 500, 0, 0, nullptr},
        PhaseCase{"paganin", 0, 0, 0, "bad phase retrieval 'paganin' : it needs delta_beta=R or alpha=A.\n"},
        PhaseCase{"paganin:energy=20", 0, 0, 0,
                  "bad phase retrieval 'paganin:energy=20' : it needs delta_beta=R or alpha=A.\n"},
        PhaseCase{"tie:delta_beta=3", 0, 0, 0,
                  "bad phase retrieval 'tie:delta_beta=3' : the method is paganin (known: paganin).\n"},
        PhaseCase{"paganin:delta_beta=0", 0, 0, 0,
                  "bad phase retrieval 'paganin:delta_beta=0' : delta_beta must be a number above 0.\n"},
        PhaseCase{"paganin:delta_beta=1,energy=-2", 0, 0, 0,
                  "bad phase retrieval 'paganin:delta_beta=1,energy=-2' : energy must be a number above 0.\n"},
        PhaseCase{"paganin:delta_beta=nan", 0, 0, 0,
                  "bad phase retrieval 'paganin:delta_beta=nan' : delta_beta must be a number above 0.\n"},
        PhaseCase{"paganin:delta_beta=5,alpha=0.001", 0, 0, 0,
                  "bad phase retrieval 'paganin:delta_beta=5,alpha=0.001' : give delta_beta or alpha, not both.\n"},
        PhaseCase{"paganin:delta_beta=5,delta_beta=6", 0, 0, 0,
                  "bad phase retrieval 'paganin:delta_beta=5,delta_beta=6' : delta_beta is given twice.\n"},
        PhaseCase{"paganin:delta_beta=5,pixel=2", 0, 0, 0,
                  "bad phase retrieval 'paganin:delta_beta=5,pixel=2' : unknown name 'pixel' (known: "
                  "delta_beta, alpha, energy, distance).\n"},
        PhaseCase{"paganin:delta_beta=5,", 0, 0, 0,
                  "bad phase retrieval 'paganin:delta_beta=5,' : '' is not name=value.\n"}));

TEST(PhaseSetting, AlphaIsTheOtherSpelling) {
  EXPECT_NEAR(DeltaBetaFromAlpha(kAlphaOf500), 500.0, 1e-9);
}

TEST(PhaseSetting, CompletedFromElsewhereOrRefusedNamingWhatIsMissing) {
  PhaseRequest request;
  ASSERT_TRUE(ParsePhaseSetting("paganin:delta_beta=100,energy=25", &request).ok());
  PaganinSettings s;
  // The arguments after the request are energy, distance and pixel size from elsewhere, then a
  // text added to any message. The request has no distance, so 0.5 is taken from here.
  ASSERT_TRUE(CompletePhaseSettings(request, 30.0, 0.5, 1.3, "here", &s).ok());
  EXPECT_EQ(s.energy_kev, 25.0);  // the request's own value wins
  EXPECT_EQ(s.distance_m, 0.5);
  EXPECT_EQ(s.pixel_size_um, 1.3);
  ASSERT_TRUE(ParsePhaseSetting("paganin:delta_beta=100", &request).ok());
  // A 0 from elsewhere counts as absent. With neither energy nor distance known, the message lists
  // both.
  const Status missing = CompletePhaseSettings(request, 0.0, 0.0, 1.3, "(not in x.nxs)", &s);
  EXPECT_EQ(missing.Text(), "phase retrieval: no energy (keV), distance (m) given (not in x.nxs)\n");
  const Status no_pixel = CompletePhaseSettings(request, 20.0, 0.2, 0.0, "(anywhere)", &s);
  EXPECT_EQ(no_pixel.Text(), "phase retrieval: no pixel size (um) given (anywhere)\n");
  std::unique_ptr<ProjectionStage> stage;
  // Each of these settings has one field at fault: delta_beta 0, energy -1, distance NaN, pixel
  // size infinite.
  for (const PaganinSettings& bad : {PaganinSettings{0, 20, 0.1, 1}, PaganinSettings{10, -1, 0.1, 1},
                                     PaganinSettings{10, 20, NAN, 1}, PaganinSettings{10, 20, 0.1, INFINITY}}) {
    const Status status = MakePaganinStage(bad, &stage);
    EXPECT_EQ(status.code, kStageFailed);
    EXPECT_NE(status.Text().find("must be a finite number above 0"), std::string::npos) << status.Text();
  }
}

}  // namespace
