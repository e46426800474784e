// The centre line fitted through searched layers: outliers and layers without
// structure left out, failures recorded, all failing refused; the search of
// one layer on half and full turns with the axis far off the middle; noise.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "half_turns.h"
#include "numbers.h"
#include "phantom.h"
#include "sinogram_centre.h"
#include "source_centre.h"

namespace {

// One layer's sinogram: the phantom with its axis at centre (on a full turn
// filling the field of view both half turns see), or pure noise when centre
// is NaN; noise of the given spread added to every sample.
LayerSinogram Sinogram(int width, const std::vector<double>& degrees, double centre, double noise,
                       unsigned seed, long layer = 1) {
  LayerSinogram s;
  s.layer = layer;
  s.width = width;
  s.projections = static_cast<int>(degrees.size());
  s.values.assign(degrees.size() * width, 0.0);
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0.0, noise);
  const int field = 2 * static_cast<int>(std::ceil(std::max(centre, width - 1 - centre))) + 1;
  const bool full_turn = !degrees.empty() && degrees.back() - degrees.front() > 270.0;
  const Phantom ph = std::isnan(centre)  ? Phantom{}
                     : full_turn         ? WidePhantom(field, 4)
                                         : DefaultPhantom(width, 4);
  for (size_t m = 0; m < degrees.size(); ++m) {
    double* row = s.values.data() + m * width;
    if (!std::isnan(centre))
      PhantomSinogram(ph, width, 1, centre, Radians(degrees[m]), static_cast<double>(layer), row);
    if (noise > 0)
      for (int x = 0; x < width; ++x) row[x] += gauss(random);
  }
  return s;
}

std::vector<double> Angles(int M, double range, double jitter = 0.0) {
  std::vector<double> d;
  std::mt19937 random(11);
  std::uniform_real_distribution<double> shake(-jitter, jitter);
  for (int m = 0; m < M; ++m) d.push_back(range * m / M + (jitter > 0 ? shake(random) : 0.0));
  return d;
}

// The layers of a stack, each its own phantom centre or noise (NaN).
class LayersSource : public SinogramSource {
 public:
  LayersSource(int width, std::vector<double> degrees, std::vector<double> centres, double noise)
      : width_(width), degrees_(std::move(degrees)), centres_(std::move(centres)), noise_(noise) {}
  int width() const override { return width_; }
  int projections() const override { return static_cast<int>(degrees_.size()); }
  long height() const override { return static_cast<long>(centres_.size()); }
  std::vector<double> angles() const override { return degrees_; }
  std::string FrameName(int frame) const override { return std::to_string(frame); }
  Status Read(long layer, LayerSinogram* sinogram) override {
    *sinogram = Sinogram(width_, degrees_, centres_[layer], noise_, 100 + layer, layer);
    return Status{};
  }

 private:
  int width_;
  std::vector<double> degrees_, centres_;
  double noise_;
};

// The search of one layer: a half turn with the axis far right of the
// middle (empty field on the left matches nothing), full turns with the axis
// off the middle whose angles fall short of 360 degrees or are jittered, as
// real scans' do.
TEST(LayerCentre, IsFoundFarOffTheMiddleAndOnRealTurns) {
  struct Case {
    const char* name;
    int width;
    std::vector<double> degrees;
    double centre;
  } cases[] = {
      {"half turn, axis 22 right of the middle", 96, Angles(90, 180.0), 70.0},
      {"full turn", 96, Angles(180, 360.0), 80.0},
      {"full turn of 359 degrees", 96, Angles(180, 359.0), 80.0},
      {"full turn of 359 degrees, axis left", 96, Angles(360, 359.0), 14.25},
      {"full turn, angles jittered 0.4 degrees", 96, Angles(360, 360.0, 0.4), 81.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LayerSinogram s = Sinogram(c.width, c.degrees, c.centre, 0.01, 5);
    double centre = -1, confidence = -1;
    ASSERT_TRUE(SearchLayerCentre(s, c.degrees, &centre, &confidence).ok());
    EXPECT_NEAR(centre, c.centre, 0.25);
    EXPECT_GT(confidence, 0.5);
  }
}

// Layers of pure noise never enter the line: one among clean layers is left
// out, and a stack of nothing else is refused, saying what to do instead.
TEST(StackCentres, NoiseLayersAreLeftOutAndAllNoiseIsRefused) {
  const double noise = NAN;
  {
    LayersSource source(96, Angles(90, 180.0), {47.5, 47.5, noise, 47.5, 47.5}, 0.01);
    CentreLine line;
    std::vector<FoundCentre> found;
    ASSERT_TRUE(FindStackCentres(&source, {}, 0, 4, &line, &found).ok());
    ASSERT_EQ(found.size(), 5u);
    for (const FoundCentre& f : found) EXPECT_EQ(f.used, f.layer != 2) << f.layer;
    EXPECT_NE(found[2].failure.find("no structure"), std::string::npos) << found[2].failure;
    EXPECT_NEAR(line.At(0), 47.5, 0.1);
    EXPECT_NEAR(line.At(4), 47.5, 0.1);
  }
  {
    LayersSource source(96, Angles(90, 180.0), {noise, noise, noise, noise}, 0.01);
    CentreLine line;
    std::vector<FoundCentre> found;
    const Status status = FindStackCentres(&source, {}, 0, 3, &line, &found);
    ASSERT_FALSE(status.ok());
    const std::string text = status.Text();
    EXPECT_NE(text.find("no layer gave a usable centre"), std::string::npos) << text;
    EXPECT_NE(text.find("--centre C"), std::string::npos) << text;
    EXPECT_NE(text.find("sweep"), std::string::npos) << text;
  }
}

FoundCentre At(long layer, double centre, double confidence = 0.9) {
  FoundCentre f;
  f.layer = layer;
  f.centre = centre;
  f.confidence = confidence;
  f.found = true;
  return f;
}

TEST(CentreLine, SearchesFiveLayersSpreadOverTheRange) {
  EXPECT_EQ(CentreSearchLayers(0, 99), (std::vector<long>{10, 30, 50, 70, 90}));
  EXPECT_EQ(CentreSearchLayers(8, 11), (std::vector<long>{8, 9, 10, 11}));
  EXPECT_EQ(CentreSearchLayers(5, 5), (std::vector<long>{5}));
}

TEST(CentreLine, LeavesOutliersAndLayersWithoutStructure) {
  struct Case {
    const char* name;
    std::vector<FoundCentre> found;
    std::vector<bool> used;
    double first, step;
  } cases[] = {
      {"straight", {At(10, 40.0), At(30, 40.2), At(50, 40.4), At(70, 40.6), At(90, 40.8)},
       {true, true, true, true, true}, 39.9, 0.01},
      // Half a sample is within the search's precision: no outlier.
      {"one off by half a sample",
       {At(10, 40.0), At(30, 40.0), At(50, 40.5), At(70, 40.0), At(90, 40.0)},
       {true, true, true, true, true}, 40.1, 0.0},
      {"one off by one and a half samples",
       {At(10, 40.0), At(30, 40.0), At(50, 41.5), At(70, 40.0), At(90, 40.0)},
       {true, true, false, true, true}, 40.0, 0.0},
      // Noisy tilted lines: only the clear outlier goes, and three layers stay.
      {"four layers, one outlier, three noisy left",
       {At(10, 40.1), At(30, 40.55), At(50, 45.0), At(70, 40.65)},
       {true, true, false, true}, 40.132142857142857, 0.0082142857142857142},
      {"tilted, one 0.45 off",
       {At(10, 40.2), At(30, 40.6), At(50, 41.0), At(70, 41.85), At(90, 41.8)},
       {true, true, true, true, true}, 39.9775, 0.02225},
      {"tilted, noisy, one 3 off",
       {At(10, 40.3), At(30, 40.5), At(50, 41.2), At(70, 44.4), At(90, 41.7)},
       {true, true, true, false, true}, 40.095714285714286, 0.018428571428571429},
      {"no structure", {At(10, 40.0), At(30, 12.0, 0.05), At(50, 40.0)}, {true, false, true},
       40.0, 0.0},
      {"one layer", {At(10, 40.25)}, {true}, 40.25, 0.0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    CentreLine line;
    ASSERT_TRUE(FitCentreLine(&c.found, 0, &line).ok());
    for (size_t i = 0; i < c.found.size(); ++i) {
      EXPECT_EQ(c.found[i].used, c.used[i]) << i;
      if (!c.used[i]) EXPECT_FALSE(c.found[i].failure.empty());
    }
    EXPECT_NEAR(line.first_centre, c.first, 1e-9);
    EXPECT_NEAR(line.step, c.step, 1e-9);
  }
}

TEST(CentreLine, AllFailingIsRefusedWithEveryReason) {
  std::vector<FoundCentre> found = {At(3, 10.0, 0.01), FoundCentre{}};
  found[1].layer = 7;
  found[1].failure = "centre search: no two projections half a turn apart";
  CentreLine line;
  const Status status = FitCentreLine(&found, 0, &line);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.code, kSinogramCentreRefused);
  const std::string text = status.Text();
  EXPECT_NE(text.find("layer 3: no structure"), std::string::npos) << text;
  EXPECT_NE(text.find("layer 7: centre search: no two"), std::string::npos) << text;
  EXPECT_NE(text.find("--centre"), std::string::npos) << text;
}

}  // namespace
