/*
 * Builds a grey contact sheet from slices reconstructed at different centres. MakeSweepTile
 * shrinks an N x N slice to a square tile of at most `tile` pixels a side by averaging the finite
 * values under each tile pixel. SharpestOf picks the index of the smallest finite figure.
 * RenderContactSheet lays the tiles out in a near-square grid, maps all of them through one grey
 * window taken from the pooled 0.5th and 99.5th percentiles, writes each tile's centre beneath it
 * and frames the chosen tile in red. WriteContactSheet renders the sheet and then stores it as a
 * PNG.
 */
#include "contact_sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "digit_font.h"
#include "png_file.h"

namespace {

const int kScale = 2;                          // font pixels a glyph pixel
const int kGap = 6;                            // between tiles and round the sheet
const int kLabel = kDigitFontHeight * kScale + 8;  // the band under a tile

// An RGB buffer, row-major at three bytes a pixel; Put drops any pixel off the canvas, so labels
// and frames near an edge are simply clipped.
struct Canvas {
  int width, height;
  std::vector<unsigned char>* rgb;
  void Put(int x, int y, unsigned char r, unsigned char g, unsigned char b) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    unsigned char* p = rgb->data() + (static_cast<size_t>(y) * width + x) * 3;
    p[0] = r;
    p[1] = g;
    p[2] = b;
  }
};

// The label centred on x, its top at y.
void Text(Canvas* canvas, const std::string& text, int x, int y, bool marked) {
  const int advance = (kDigitFontWidth + 1) * kScale;
  // Each character takes one glyph width plus one font pixel of spacing, scaled; four characters
  // of advance a start 2a left of x.
  int left = x - static_cast<int>(text.size()) * advance / 2;
  for (char c : text) {
    for (int gy = 0; gy < kDigitFontHeight * kScale; ++gy)
      for (int gx = 0; gx < kDigitFontWidth * kScale; ++gx)
        if (DigitFontPixel(c, gx / kScale, gy / kScale)) {
          if (marked) canvas->Put(left + gx, y + gy, 255, 64, 64);
          else canvas->Put(left + gx, y + gy, 255, 255, 255);
        }
    left += advance;
  }
}

}  // namespace

Status MakeSweepTile(double centre, const double* values, int N, SweepTile* made, int tile) {
  if (N < 1 || tile < 1)
    return FailErr(Failure::kBadArgument, 1, "contact sheet: a slice of %d or tiles of %d pixels.\n",
                   N, tile);
  SweepTile t;
  t.centre = centre;
  t.width = N;
  // The side never exceeds N, so the step f below is at least 1.
  t.side = std::min(tile, N);
  t.values.assign(static_cast<size_t>(t.side) * t.side, NAN);
  // Each tile pixel: the mean of the finite slice values it covers.
  const double f = static_cast<double>(N) / t.side;
  for (int ty = 0; ty < t.side; ++ty)
    for (int tx = 0; tx < t.side; ++tx) {
      // For N = 10 and side 4 (f = 2.5), the row spans are 0..2, 2..5, 5..7 and 7..10; the max
      // keeps every span at least one row wide.
      const int ya = static_cast<int>(ty * f), yb = std::max(ya + 1, static_cast<int>((ty + 1) * f));
      const int xa = static_cast<int>(tx * f), xb = std::max(xa + 1, static_cast<int>((tx + 1) * f));
      double sum = 0.0;
      int count = 0;
      // The y < N and x < N bounds guard against rounding at the last span.
      for (int y = ya; y < yb && y < N; ++y)
        for (int x = xa; x < xb && x < N; ++x) {
          const double v = values[static_cast<size_t>(y) * N + x];
          if (std::isfinite(v)) {
            sum += v;
            ++count;
          }
        }
      // A pixel that covers no finite value keeps its NaN, and is later drawn black.
      if (count > 0) t.values[static_cast<size_t>(ty) * t.side + tx] = static_cast<float>(sum / count);
    }
  *made = std::move(t);
  return Status{};
}

int SharpestOf(const std::vector<double>& figures) {
  // The result is -1 when no figure is finite; on ties the earlier index wins.
  int best = -1;
  for (size_t i = 0; i < figures.size(); ++i)
    if (std::isfinite(figures[i]) && (best < 0 || figures[i] < figures[best]))
      best = static_cast<int>(i);
  return best;
}

Status RenderContactSheet(const std::vector<SweepTile>& tiles, int sharpest, int tile,
                          int* width, int* height, std::vector<unsigned char>* rgb) {
  if (tiles.empty()) return FailErr(Failure::kBadArgument, 1, "contact sheet: no slices.\n");
  if (tile < 16) return FailErr(Failure::kBadArgument, 1, "contact sheet: tiles of %d pixels, at least 16 needed.\n", tile);
  int largest = 0;
  std::vector<float> all;
  for (const SweepTile& t : tiles) {
    // Each tile must be square, with a positive side and no larger than its slice's width.
    if (t.side < 1 || t.width < t.side || t.values.size() != static_cast<size_t>(t.side) * t.side)
      return FailErr(Failure::kBadArgument, 1, "contact sheet: a tile of %zu values is not %d x %d.\n", t.values.size(),
                     t.side, t.side);
    largest = std::max(largest, t.width);
    // Every value at most a few hundred thousand times: enough for percentiles.
    const size_t step = std::max<size_t>(1, t.values.size() / 200000);
    for (size_t i = 0; i < t.values.size(); i += step)
      if (std::isfinite(t.values[i])) all.push_back(t.values[i]);
  }
  double low = 0.0, high = 1.0;
  if (!all.empty()) {
    // With 1000 pooled values, a = 5 and b = 995; b is clamped to the last index.
    const size_t a = all.size() * 5 / 1000, b = std::min(all.size() - 1, all.size() * 995 / 1000);
    std::nth_element(all.begin(), all.begin() + a, all.end());
    low = all[a];
    // Reordering for b leaves `low` untouched, since its value was already copied out.
    std::nth_element(all.begin(), all.begin() + b, all.end());
    high = all[b];
  }
  // When every value is equal or none is finite, the window is widened by 1 so the division below
  // stays finite.
  if (!(high > low)) high = low + 1.0;
  const int side = std::min(tile, largest);
  const int n = static_cast<int>(tiles.size());
  // For 10 tiles: 4 columns and 3 rows; with cells of 256 the sheet is 6 + 4 * 262 = 1054 pixels
  // wide.
  const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  const int rows = (n + columns - 1) / columns;
  const long w = kGap + static_cast<long>(columns) * (side + kGap);
  const long h = kGap + static_cast<long>(rows) * (side + kLabel + kGap);
  if (w > 65535 || h > 65535)
    return FailErr(Failure::kBadArgument, 1, "contact sheet: %d slices make a picture too large.\n", n);
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  // Every pixel starts as dark grey (40), which shows as the gaps and the label bands.
  rgb->assign(static_cast<size_t>(w) * h * 3, 40);
  Canvas canvas{*width, *height, rgb};
  for (int k = 0; k < n; ++k) {
    const SweepTile& t = tiles[k];
    const int x0 = kGap + (k % columns) * (side + kGap);
    const int y0 = kGap + (k / columns) * (side + kLabel + kGap);
    // A tile of a narrower slice fills its cell: the tile pixel each cell pixel lies in.
    for (int cy = 0; cy < side; ++cy)
      for (int cx = 0; cx < side; ++cx) {
        // Nearest-neighbour lookup, so a tile smaller than the cell is enlarged to fill it.
        const int ty = std::min(t.side - 1, static_cast<int>(static_cast<long>(cy) * t.side / side));
        const int tx = std::min(t.side - 1, static_cast<int>(static_cast<long>(cx) * t.side / side));
        const double v = t.values[static_cast<size_t>(ty) * t.side + tx];
        unsigned char grey = 0;
        // Non-finite tile values are left black.
        if (std::isfinite(v))
          grey = static_cast<unsigned char>(
              std::lround(255.0 * std::clamp((v - low) / (high - low), 0.0, 1.0)));
        canvas.Put(x0 + cx, y0 + cy, grey, grey, grey);
      }
    char label[48];
    std::snprintf(label, sizeof label, "%s%.2f", k == sharpest ? "*" : "", t.centre);
    Text(&canvas, label, x0 + side / 2, y0 + side + 4, k == sharpest);
    // A sharpest index of -1 matches no tile, so nothing is marked. Otherwise a red frame three
    // pixels thick is drawn just outside the tile.
    if (k == sharpest)
      for (int d = 1; d <= 3; ++d)
        for (int i = -d; i < side + d; ++i) {
          canvas.Put(x0 + i, y0 - d, 255, 64, 64);
          canvas.Put(x0 + i, y0 + side - 1 + d, 255, 64, 64);
          canvas.Put(x0 - d, y0 + i, 255, 64, 64);
          canvas.Put(x0 + side - 1 + d, y0 + i, 255, 64, 64);
        }
  }
  return Status{};
}

Status WriteContactSheet(const std::string& path, const std::vector<SweepTile>& tiles,
                         int sharpest, int tile) {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  Status status = RenderContactSheet(tiles, sharpest, tile, &width, &height, &rgb);
  // A failed render is returned as it is, and no file is written.
  if (!status.ok()) return status;
  return WritePngFile(path, width, height, rgb);
}
