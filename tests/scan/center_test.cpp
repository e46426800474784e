// Rotation-centre search on hand-made frames: mirror points, tie-break,
// undefined profiles and a missing frame.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "center.h"
#include "hipic.h"
#include "scan_files.h"
#include "scanlog.h"
#include "sinogram.h"

namespace {

const long kLayer = 1;
const int kHeight = 2;
const int kDark = 100;

struct Frames {
  std::vector<int> r1, r2, r3, r4;  // counts of frames 1, 2, n_total - 1, n_total
};

class CentreSearch : public ScanFolderTest {
 protected:
  // Logs frames 1 to 3, so that n_total is 5, writes the dark frame and
  // frames 1, 2, 4 and 5, and searches layer kLayer.
  float Search(const Frames& f, std::string* out = nullptr) {
    const int width = static_cast<int>(f.r1.size());
    WriteFile("output.log", "1 0.0 0.0 0\n2 1.0 0.0 1\n3 2.0 0.0 0\n");
    WriteFrameRow("dark.img", std::vector<int>(width, kDark), kLayer, kHeight);
    WriteFrameRow("q001.img", f.r1, kLayer, kHeight);
    WriteFrameRow("q002.img", f.r2, kLayer, kHeight);
    WriteFrameRow("q004.img", f.r3, kLayer, kHeight);
    WriteFrameRow("q005.img", f.r4, kLayer, kHeight);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_log(), 0);
    testing::internal::GetCapturedStderr();
    HiPic_Header header;
    EXPECT_EQ(read_hipic(0, dark, &header, kLayer), 0);
    s_layer = kLayer;
    testing::internal::CaptureStdout();
    const float centre = calc_center();
    const std::string printed = testing::internal::GetCapturedStdout();
    if (out != nullptr) *out = printed;
    return centre;
  }
};

// Frames whose second profile is the first reflected about (N - 1 + s) / 2:
// the count pairs of frames n_total - 1 and n_total at sample y are those of
// frames 1 and 2 at N - 1 + s - y; samples without a partner are random.
Frames Mirrored(int width, int s, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> reference(kDark + 1000, kDark + 3000);
  std::uniform_int_distribution<int> attenuated(kDark + 200, kDark + 3000);
  Frames f;
  for (int p = 0; p < width; ++p) {
    f.r1.push_back(reference(rng));
    f.r2.push_back(attenuated(rng));
  }
  for (int y = 0; y < width; ++y) {
    const int x = width - 1 + s - y;
    const bool partner = x >= 0 && x < width;
    f.r3.push_back(partner ? f.r1[x] : reference(rng));
    f.r4.push_back(partner ? f.r2[x] : attenuated(rng));
  }
  return f;
}

TEST_F(CentreSearch, FindsTheMirrorPoint) {
  struct MirrorCase {
    int width, shift;
  };
  const MirrorCase cases[] = {{16, 0}, {16, 4},  {16, -4}, {9, 4},  {9, -4},
                              {10, 5}, {10, -5}, {33, 7},  {33, -16}, {2, 0}};
  for (const MirrorCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " shift " << c.shift);
    const float centre = Search(Mirrored(c.width, c.shift, 17u + c.width));
    EXPECT_EQ(centre, (c.width - 1 + c.shift) * 0.5f);
  }
}

// Profiles +a, -a, +a, ... and -a, +a, -a, ...: every odd shift, plus and
// minus, matches exactly and the unshifted comparison does not. The smallest
// shift wins, and +1 wins over -1.
TEST_F(CentreSearch, TiesGoToTheSmallerShiftAndThenToPlus) {
  const int width = 15;
  Frames f;
  for (int p = 0; p < width; ++p) {
    f.r1.push_back(kDark + 1000);
    f.r3.push_back(kDark + 1000);
    f.r2.push_back(kDark + (p % 2 == 0 ? 2000 : 500));
    f.r4.push_back(kDark + (p % 2 == 0 ? 500 : 2000));
  }
  EXPECT_EQ(Search(f), (width - 1 + 1) * 0.5f);

  // Identical flat profiles match at every shift: the unshifted one wins.
  f.r2 = f.r1;
  f.r4 = f.r3;
  EXPECT_EQ(Search(f), (width - 1) * 0.5f);
}

// A reference frame equal to dark makes a profile value infinite; when that
// leaves the unshifted rms undefined, no shift replaces it.
TEST_F(CentreSearch, UndefinedUnshiftedRmsKeepsTheMiddle) {
  const int width = 16;
  Frames f = Mirrored(width, 4, 5u);
  EXPECT_EQ(Search(f), (width - 1 + 4) * 0.5f);
  f.r1[0] = kDark;
  f.r3[width - 1] = kDark;
  EXPECT_EQ(Search(f), (width - 1) * 0.5f);
}

TEST_F(CentreSearch, MissingFrameFailsWithMinusOne) {
  for (int missing : {1, 2, 4, 5}) {
    SCOPED_TRACE(missing);
    const std::string name = "q00" + std::to_string(missing) + ".img";
    Frames f = Mirrored(12, 0, 3u);
    std::string out;
    // Search writes every frame; remove one and search again.
    Search(f);
    std::remove(name.c_str());
    testing::internal::CaptureStdout();
    const float centre = calc_center();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(centre, -1.0f);
    EXPECT_EQ(out, "can not open " + name + " for input\nsomething wrong -- return value is -10");
  }
}

}  // namespace
