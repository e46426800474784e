#include "contact_sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "digit_font.h"
#include "png_file.h"
#include "slice_sharpness.h"

namespace {

const int kScale = 2;                          // font pixels a glyph pixel
const int kGap = 6;                            // between tiles and round the sheet
const int kLabel = kDigitFontHeight * kScale + 8;  // the band under a tile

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

double SweepRadius(const std::vector<SweepSlice>& slices) {
  int narrowest = 0;
  for (const SweepSlice& s : slices)
    if (narrowest == 0 || (s.width > 0 && s.width < narrowest)) narrowest = s.width;
  return 0.45 * narrowest;
}

int SharpestSlice(const std::vector<SweepSlice>& slices) {
  const double radius = SweepRadius(slices);
  int best = -1;
  double least = INFINITY;
  for (size_t i = 0; i < slices.size(); ++i) {
    const SweepSlice& s = slices[i];
    if (s.width < 1 || s.values.size() != static_cast<size_t>(s.width) * s.width) continue;
    const double v = SliceVariation(s.values.data(), s.width, std::min(radius, 0.5 * s.width));
    if (std::isfinite(v) && v < least) {
      least = v;
      best = static_cast<int>(i);
    }
  }
  return best;
}

Status RenderContactSheet(const std::vector<SweepSlice>& slices, int sharpest, int tile,
                          int* width, int* height, std::vector<unsigned char>* rgb) {
  if (slices.empty()) return FailErr(Failure::kBadArgument, 1, "contact sheet: no slices.\n");
  if (tile < 16) return FailErr(Failure::kBadArgument, 1, "contact sheet: tiles of %d pixels, at least 16 needed.\n", tile);
  int largest = 0;
  std::vector<float> all;
  for (const SweepSlice& s : slices) {
    if (s.width < 1 || s.values.size() != static_cast<size_t>(s.width) * s.width)
      return FailErr(Failure::kBadArgument, 1, "contact sheet: a slice of %zu values is not %d x %d.\n", s.values.size(),
                     s.width, s.width);
    largest = std::max(largest, s.width);
    // Every value at most a few hundred thousand times: enough for percentiles.
    const size_t step = std::max<size_t>(1, s.values.size() / 200000);
    for (size_t i = 0; i < s.values.size(); i += step)
      if (std::isfinite(s.values[i])) all.push_back(static_cast<float>(s.values[i]));
  }
  double low = 0.0, high = 1.0;
  if (!all.empty()) {
    const size_t a = all.size() * 5 / 1000, b = std::min(all.size() - 1, all.size() * 995 / 1000);
    std::nth_element(all.begin(), all.begin() + a, all.end());
    low = all[a];
    std::nth_element(all.begin(), all.begin() + b, all.end());
    high = all[b];
  }
  if (!(high > low)) high = low + 1.0;
  const int side = std::min(tile, largest);
  const int n = static_cast<int>(slices.size());
  const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  const int rows = (n + columns - 1) / columns;
  const long w = kGap + static_cast<long>(columns) * (side + kGap);
  const long h = kGap + static_cast<long>(rows) * (side + kLabel + kGap);
  if (w > 65535 || h > 65535)
    return FailErr(Failure::kBadArgument, 1, "contact sheet: %d slices make a picture too large.\n", n);
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  rgb->assign(static_cast<size_t>(w) * h * 3, 40);
  Canvas canvas{*width, *height, rgb};
  for (int k = 0; k < n; ++k) {
    const SweepSlice& s = slices[k];
    const int x0 = kGap + (k % columns) * (side + kGap);
    const int y0 = kGap + (k / columns) * (side + kLabel + kGap);
    // Each tile pixel: the mean of the finite slice values it covers.
    const double f = static_cast<double>(s.width) / side;
    for (int ty = 0; ty < side; ++ty)
      for (int tx = 0; tx < side; ++tx) {
        const int ya = static_cast<int>(ty * f), yb = std::max(ya + 1, static_cast<int>((ty + 1) * f));
        const int xa = static_cast<int>(tx * f), xb = std::max(xa + 1, static_cast<int>((tx + 1) * f));
        double sum = 0.0;
        int count = 0;
        for (int y = ya; y < yb && y < s.width; ++y)
          for (int x = xa; x < xb && x < s.width; ++x) {
            const double v = s.values[static_cast<size_t>(y) * s.width + x];
            if (std::isfinite(v)) {
              sum += v;
              ++count;
            }
          }
        unsigned char grey = 0;
        if (count > 0)
          grey = static_cast<unsigned char>(
              std::lround(255.0 * std::clamp((sum / count - low) / (high - low), 0.0, 1.0)));
        canvas.Put(x0 + tx, y0 + ty, grey, grey, grey);
      }
    char label[48];
    std::snprintf(label, sizeof label, "%s%.2f", k == sharpest ? "*" : "", s.centre);
    Text(&canvas, label, x0 + side / 2, y0 + side + 4, k == sharpest);
    if (k == sharpest)
      for (int t = 1; t <= 3; ++t)
        for (int i = -t; i < side + t; ++i) {
          canvas.Put(x0 + i, y0 - t, 255, 64, 64);
          canvas.Put(x0 + i, y0 + side - 1 + t, 255, 64, 64);
          canvas.Put(x0 - t, y0 + i, 255, 64, 64);
          canvas.Put(x0 + side - 1 + t, y0 + i, 255, 64, 64);
        }
  }
  return Status{};
}

Status WriteContactSheet(const std::string& path, const std::vector<SweepSlice>& slices,
                         int sharpest, int tile) {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  Status status = RenderContactSheet(slices, sharpest, tile, &width, &height, &rgb);
  if (!status.ok()) return status;
  return WritePngFile(path, width, height, rgb);
}
