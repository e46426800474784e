// Contact sheets: the sharpest slice chosen, the tiles, the layout, the labels
// drawn, the grey scale shared, the PNG read back whole through libpng, bad
// input refused.
#include "contact_sheet.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "digit_font.h"
#include "png_file.h"
#include "slice_sharpness.h"
#include "test_support.h"

namespace {

// An N x N slice and its centre.
struct Slice {
  double centre;
  int width;
  std::vector<double> values;
};

// A disc of radius r with its edge blurred over `blur` pixels.
Slice Disc(int N, double r, double blur, double centre) {
  Slice s{centre, N, {}};
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const double d = std::hypot(x - 0.5 * (N - 1), y - 0.5 * (N - 1));
      s.values.push_back(1.0 / (1.0 + std::exp((d - r) / blur)));
    }
  return s;
}

// A wrong centre draws arcs about every edge: ripples of the given size.
Slice Rippled(double ripple, double centre) {
  Slice s = Disc(40, 12, 0.5, centre);
  for (size_t i = 0; i < s.values.size(); ++i) s.values[i] += ripple * std::sin(0.9 * i);
  return s;
}

std::vector<SweepTile> Tiles(const std::vector<Slice>& slices, int tile = kSheetTile) {
  std::vector<SweepTile> tiles;
  for (const Slice& s : slices) {
    SweepTile t;
    EXPECT_TRUE(MakeSweepTile(s.centre, s.values.data(), s.width, &t, tile).ok());
    tiles.push_back(t);
  }
  return tiles;
}

TEST(ContactSheet, TheSharpestHasTheFewestArcs) {
  auto figures = [](const std::vector<Slice>& slices) {
    std::vector<double> f;
    for (const Slice& s : slices) f.push_back(NegativeShare(s.values.data(), s.width, 18.0));
    return f;
  };
  EXPECT_EQ(SharpestOf(figures({Rippled(0.2, 1), Rippled(0.01, 2), Rippled(0.1, 3)})), 1);
  EXPECT_EQ(SharpestOf(figures({Rippled(0.0, 1), Rippled(0.01, 2)})), 0);
  EXPECT_EQ(SharpestOf({NAN, 0.5, NAN, 0.25, 0.25}), 3);
  EXPECT_EQ(SharpestOf({}), -1);
  EXPECT_EQ(SharpestOf({NAN}), -1);
}

// A tile is the slice itself up to the tile's side, and the means of the
// finite values of blocks beyond it: a sweep keeps a tile, never a slice.
TEST(ContactSheet, TilesAreThumbnails) {
  const Slice small = Disc(32, 10, 0.5, 7.25);
  SweepTile t;
  ASSERT_TRUE(MakeSweepTile(small.centre, small.values.data(), 32, &t).ok());
  EXPECT_EQ(t.centre, 7.25);
  EXPECT_EQ(t.width, 32);
  ASSERT_EQ(t.side, 32);
  for (size_t i = 0; i < small.values.size(); ++i)
    EXPECT_EQ(t.values[i], static_cast<float>(small.values[i])) << i;
  // 512 wide into 64: blocks of 8 x 8; one block all NaN, one half NaN.
  std::vector<double> big(512 * 512);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) big[static_cast<size_t>(y) * 512 + x] = x / 8 + 100.0 * (y / 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) big[static_cast<size_t>(y) * 512 + x] = NAN;
  for (int y = 8; y < 16; ++y)
    for (int x = 8; x < 12; ++x) big[static_cast<size_t>(y) * 512 + x] = NAN;
  big[static_cast<size_t>(9) * 512 + 12] = 1000.0;
  ASSERT_TRUE(MakeSweepTile(3.0, big.data(), 512, &t, 64).ok());
  ASSERT_EQ(t.side, 64);
  ASSERT_EQ(t.values.size(), 64u * 64u);
  EXPECT_TRUE(std::isnan(t.values[0]));
  EXPECT_FLOAT_EQ(t.values[64 + 1], (31 * 101.0 + 1000.0) / 32);
  EXPECT_FLOAT_EQ(t.values[5 * 64 + 9], 9 + 500.0);
  EXPECT_FALSE(MakeSweepTile(3.0, big.data(), 0, &t).ok());
}

TEST(ContactSheet, DigitsAreDrawnApart) {
  // Every character the labels use has pixels, and no two look alike.
  const std::string chars = "0123456789.-+*";
  std::vector<std::string> looks;
  for (char c : chars) {
    std::string look;
    for (int y = 0; y < kDigitFontHeight; ++y)
      for (int x = 0; x < kDigitFontWidth; ++x) look += DigitFontPixel(c, x, y) ? '#' : '.';
    EXPECT_NE(look.find('#'), std::string::npos) << c;
    for (const std::string& other : looks) EXPECT_NE(look, other) << c;
    looks.push_back(look);
  }
  EXPECT_FALSE(DigitFontPixel('x', 2, 3));
  EXPECT_FALSE(DigitFontPixel('8', 5, 0));
}

TEST(ContactSheet, TilesLabelsAndTheMarkAreDrawn) {
  std::vector<Slice> slices;
  for (int k = 0; k < 5; ++k) slices.push_back(Disc(32, 10, 0.5 + k, 60.0 + k));
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  ASSERT_TRUE(RenderContactSheet(Tiles(slices), 0, 192, &w, &h, &rgb).ok());
  // Five tiles of 32: three to a row, two rows, each with its label band.
  EXPECT_EQ(w, 6 + 3 * (32 + 6));
  EXPECT_GT(h, 6 + 2 * (32 + 6));
  ASSERT_EQ(rgb.size(), static_cast<size_t>(w) * h * 3);
  auto pixel = [&](int x, int y) { return rgb.data() + (static_cast<size_t>(y) * w + x) * 3; };
  // Tile 1's middle is the disc at the top of the grey scale, its corner dark.
  const unsigned char* middle = pixel(6 + 38 + 16, 6 + 16);
  EXPECT_GT(middle[0], 200);
  EXPECT_EQ(middle[0], middle[2]);
  EXPECT_LT(pixel(6 + 38 + 1, 6 + 1)[0], 40);
  // White label pixels under tile 1, red ones (and a red frame) for tile 0.
  int white = 0, red = 0;
  for (int y = 6 + 32; y < 6 + 32 + 24; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = pixel(x, y);
      if (p[0] == 255 && p[1] == 255 && p[2] == 255) ++white;
      if (p[0] == 255 && p[1] == 64) ++red;
    }
  EXPECT_GT(white, 40);
  EXPECT_GT(red, 40);
  EXPECT_EQ(pixel(6 + 16, 6 - 2)[1], 64);  // the frame above tile 0
  EXPECT_EQ(pixel(6 + 38 + 16, 6 - 2)[1], 40);  // none above tile 1
}

TEST(ContactSheet, BadSlicesAreRefused) {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  EXPECT_FALSE(RenderContactSheet({}, -1, 192, &w, &h, &rgb).ok());
  std::vector<SweepTile> wrong = Tiles({Disc(16, 4, 1, 1)});
  wrong[0].values.pop_back();
  EXPECT_FALSE(RenderContactSheet(wrong, -1, 192, &w, &h, &rgb).ok());
  EXPECT_FALSE(RenderContactSheet(Tiles({Disc(16, 4, 1, 1)}), 0, 8, &w, &h, &rgb).ok());
  EXPECT_FALSE(WritePngFile("x.png", 0, 1, {}).ok());
  EXPECT_FALSE(WritePngFile("x.png", 2, 1, std::vector<unsigned char>(5)).ok());
}

TEST(ContactSheet, ThePngReadsBackAsRendered) {
  TempDir dir;
  std::vector<Slice> slices = {Disc(300, 90, 1, 5.5), Disc(300, 90, 2, 6)};
  slices[1].values[7] = NAN;  // black, never a crash
  const std::vector<SweepTile> tiles = Tiles(slices, 64);
  const std::string path = dir.file("sheet.png");
  ASSERT_TRUE(WriteContactSheet(path, tiles, 0, 64).ok());
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  ASSERT_TRUE(RenderContactSheet(tiles, 0, 64, &w, &h, &rgb).ok());
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&image, path.c_str()), 0) << image.message;
  image.format = PNG_FORMAT_RGB;
  EXPECT_EQ(static_cast<int>(image.width), w);
  EXPECT_EQ(static_cast<int>(image.height), h);
  std::vector<unsigned char> read(PNG_IMAGE_SIZE(image));
  ASSERT_NE(png_image_finish_read(&image, nullptr, read.data(), 0, nullptr), 0) << image.message;
  EXPECT_EQ(read, rgb);
  EXPECT_FALSE(WriteContactSheet(dir.file("missing/sheet.png"), tiles, 0).ok());
}

}  // namespace
