// The centre line fitted through searched layers: outliers and layers without
// structure left out, failures recorded, all failing refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sinogram_centre.h"
#include "source_centre.h"

namespace {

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
      {"one off by half a sample",
       {At(10, 40.0), At(30, 40.0), At(50, 40.5), At(70, 40.0), At(90, 40.0)},
       {true, true, false, true, true}, 40.0, 0.0},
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
