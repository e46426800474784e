// Synthetic scan folder: scan log, dark frame, numbered HiPic frames with
// open-beam frames between runs of projections, the two unlogged frames for
// the centre search, and the ground-truth slices.
#include "scan_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "numbers.h"

namespace {

// Writes a synthetic scan folder from a Phantom. CheckOptions rejects bad options before anything
// is written. WriteScan builds a table of open-beam frames and projections, writes the log and a
// dark frame, then renders each numbered frame from per-pixel dark and open-beam tables, a linear
// gain drift, per-row detector defects and optional noise; WriteTruth adds the truth slices and a
// parameter file. FrameBuffer lays out the header, comment and little-endian 16-bit samples that
// PutInt16 fills, HipicFrameBytes offers that layout to other writers, and WriteWholeFile writes
// each file.
const double kSecondsPerFrame = 0.5;

// What a numbered frame shows.
struct Frame {
  // The dark frame at table index 0 uses -2 here, and the mirror projection uses P.
  int projection;  // sinogram row, or -1 for an open-beam frame
  double theta;    // angle of a projection (radians); stage angle of an I0 frame
};

// Low byte first; only the low 16 bits of v are kept, so callers clamp beforehand.
void PutInt16(unsigned char* p, int v) {
  p[0] = (unsigned char)(v & 0xff);
  p[1] = (unsigned char)((v >> 8) & 0xff);
}

// A frame buffer: 64-byte header, comment, rows of little-endian samples.
std::vector<unsigned char> FrameBuffer(int width, int height, const char* comment) {
  // The header holds 'IM', then the comment length, width and height as 16-bit values at offsets
  // 2, 4 and 6, with the rest zero. Samples start at 64 + comment length, e.g. 74 for "dark
  // frame", which callers recover as size minus 2 W H.
  size_t len = std::char_traits<char>::length(comment);
  std::vector<unsigned char> buf(64 + len + (size_t)width * height * 2, 0);
  buf[0] = 'I';
  buf[1] = 'M';
  PutInt16(&buf[2], (int)len);
  PutInt16(&buf[4], width);
  PutInt16(&buf[6], height);
  std::copy(comment, comment + len, buf.begin() + 64);
  return buf;
}

int CheckOptions(const ScanOptions& o) {
  const char* bad = nullptr;
  // Checks run in order and the first failure wins; the negated comparisons also reject NaN. The
  // 16-bit bound adds 2 for the dark pattern's +2 and raises the open level by any positive drift.
  // The frame bound counts P projections, ceil(P / per_run) closing open frames and 3 more: the
  // first open frame and the two unlogged ones.
  if (o.width < 1 || o.width > 32767)
    bad = "width must be 1..32767";
  else if (o.height < 1 || o.height > 32767)
    bad = "height must be 1..32767";
  else if (o.projections < 1)
    bad = "projections must be at least 1";
  else if (o.per_run < 1)
    bad = "per_run must be at least 1";
  else if (!(o.drift > -1.0) || !std::isfinite(o.drift))
    bad = "drift must be above -1";
  else if (!(o.noise >= 0.0) || !std::isfinite(o.noise))
    bad = "noise must not be negative";
  else if (!std::isfinite(o.centre) || !std::isfinite(o.tilt) || !std::isfinite(o.offset))
    bad = "centre, tilt and offset must be finite";
  else if (o.dark_level < 0 || o.open_level < 1)
    bad = "dark_level must not be negative and open_level must be positive";
  else if (o.open_level * (1.0 + std::max(o.drift, 0.0)) + o.dark_level + 2 > 32767)
    bad = "open_level and dark_level do not fit 16-bit samples";
  else if ((long)o.projections + (o.projections + o.per_run - 1) / o.per_run + 3 > 32767)
    bad = "too many frames for 16-bit frame numbers";
  // Only the first bad index is reported, and an earlier failure keeps its message.
  for (int b : o.black)
    if (bad == nullptr && (b < 0 || b >= o.projections))
      bad = "black frame index out of range";
  if (bad != nullptr) {
    std::fprintf(stderr, "WriteScan: %s\n", bad);
    return 1;
  }
  return 0;
}

int WriteTruth(const std::string& folder, const Phantom& ph, const ScanOptions& o) {
  // With truth off, the slice buffer stays empty and no slice is written, but truth.txt is written
  // either way.
  std::vector<double> slice(o.truth ? (size_t)o.width * o.width : 0);
  char name[32];
  // One width x width slice of doubles for each detector row z, named truth0000.raw onwards.
  for (int z = 0; o.truth && z < o.height; ++z) {
    PhantomSlice(ph, o.width, z, slice.data());
    std::snprintf(name, sizeof name, "truth%04d.raw", z);
    if (WriteWholeFile(folder + "/" + name, slice.data(), slice.size() * sizeof(double))) return 1;
  }
  char text[512];
  // %.17g keeps each double exact when read back; the offset is also given in degrees.
  int n = std::snprintf(text, sizeof text,
                        "width %d\nheight %d\nprojections %d\ncentre %.17g\ntilt %.17g\n"
                        "offset %.17g\noffset_degrees %.17g\nper_run %d\n",
                        o.width, o.height, o.projections, o.centre, o.tilt, o.offset,
                        o.offset * 180.0 / kPi, o.per_run);
  return WriteWholeFile(folder + "/truth.txt", text, (size_t)n);
}

}  // namespace

int WriteScan(const std::string& folder, const Phantom& ph, const ScanOptions& o) {
  if (CheckOptions(o)) return 1;
  std::error_code ec;
  // An existing folder is accepted; errors come back through ec rather than as exceptions.
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "cannot create folder %s: %s\n", folder.c_str(), ec.message().c_str());
    return 1;
  }
  const int W = o.width, H = o.height, P = o.projections;

  // Frame table: frame 1 open beam, then runs of per_run projections each
  // followed by an open-beam frame; after the log one open-beam frame and
  // the mirror of the first projection.
  std::vector<Frame> frames(1, {-2, 0.0});  // index 0: the dark frame
  // Example P = 10, per_run = 4: open, projections 0-3, open, 4-7, open, 8-9, open, so logged =
  // 14. Each open frame takes the angle of the next projection, and the last lands at offset + pi.
  const double step = kPi / P;
  frames.push_back({-1, o.offset});
  for (int i = 0; i < P; ++i) {
    frames.push_back({i, o.offset + i * step});
    if ((i + 1) % o.per_run == 0 || i + 1 == P) frames.push_back({-1, o.offset + (i + 1) * step});
  }
  const int logged = (int)frames.size() - 1;
  frames.push_back({-1, o.offset + kPi});
  frames.push_back({P, o.offset + kPi});  // P marks the mirror projection
  const int n_total = logged + 2;
  // total_time is the time of the last frame, so the drift gain runs from 1 at frame 1 to 1 +
  // drift at the last frame (16 in the example above).
  const double total_time = kSecondsPerFrame * (n_total - 1);

  // The scan log.
  std::string log;
  char line[128];
  // Only frames 1 .. logged go in the log; the open frame and the mirror appended after them stay
  // out.
  for (int k = 1; k <= logged; ++k) {
    std::snprintf(line, sizeof line, "%d %f %f %d\n", k, kSecondsPerFrame * (k - 1),
                  frames[k].theta * 180.0 / kPi, frames[k].projection >= 0 ? 1 : 0);
    log += line;
  }
  if (WriteWholeFile(folder + "/output.log", log.data(), log.size())) return 1;

  // Per-row tables: dark counts, open-beam profile, rotation centre.
  std::vector<int> dark((size_t)W * H);
  std::vector<double> open((size_t)W * H);
  const double mid = 0.5 * (W - 1);
  for (int r = 0; r < H; ++r) {
    // The open beam drops by 3% x r / H down the rows and by up to 15% toward each row's edges (u
    // = ±1); with W = 1, mid is 0 and there is no falloff.
    double row_gain = 1.0 - 0.03 * r / H;
    for (int p = 0; p < W; ++p) {
      // The dark varies by -2 .. +2 in a fixed pattern of p and r and is clamped to 16 bits.
      int d = o.dark_level + (int)((p * 37u + r * 11u) % 5u) - 2;
      dark[(size_t)r * W + p] = std::min(std::max(d, 0), 32767);
      double u = mid > 0 ? (p - mid) / mid : 0.0;
      open[(size_t)r * W + p] = o.open_level * row_gain * (1.0 - 0.15 * u * u);
    }
  }

  // Dark frame.
  std::vector<unsigned char> buf = FrameBuffer(W, H, "dark frame");
  // Sample data starts after the header and comment.
  size_t data = buf.size() - (size_t)W * H * 2;
  for (size_t q = 0; q < (size_t)W * H; ++q) PutInt16(&buf[data + 2 * q], dark[q]);
  if (WriteWholeFile(folder + "/dark.img", buf.data(), buf.size())) return 1;

  std::vector<char> black(P, 0);
  // CheckOptions has already confirmed each index is in 0 .. P-1.
  for (int b : o.black) black[b] = 1;
  // Noise is drawn in a fixed frame and pixel order, so the same seed gives the same draws.
  std::mt19937 rng(o.seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<double> ray(W);
  const char* pattern = n_total > 999 ? "%s/q%04d.img" : "%s/q%03d.img";
  // Room for the folder name plus "/q", up to four digits and ".img".
  std::vector<char> name(folder.size() + 32);

  // The detector's defects, row by row; they touch only projection frames.
  std::vector<RowDefects> defects;
  for (int r = 0; r < H; ++r) defects.emplace_back(o.defects, r, W, P);

  for (int k = 1; k <= n_total; ++k) {
    const Frame& fr = frames[k];
    bool is_open = fr.projection < 0;
    // The projection < P test keeps the mirror frame out of black, which has only P entries.
    bool is_black = !is_open && fr.projection < P && black[fr.projection];
    buf = FrameBuffer(W, H, is_open ? "open beam" : "projection");
    data = buf.size() - (size_t)W * H * 2;
    double gain = 1.0 + o.drift * (kSecondsPerFrame * (k - 1)) / total_time;
    for (int r = 0; r < H; ++r) {
      const int* d = &dark[(size_t)r * W];
      const double* o0 = &open[(size_t)r * W];
      unsigned char* out = &buf[data + (size_t)r * W * 2];
      if (is_black) {
        // Black frames carry no signal: the dark, less 1 on odd columns, never below 0.
        for (int p = 0; p < W; ++p) PutInt16(out + 2 * p, std::max(d[p] - (p & 1), 0));
        continue;
      }
      // Open frames get a zero ray, so t = 1. Projections take one phantom row at this angle, with
      // the rotation centre shifted by tilt for each row.
      if (is_open)
        std::fill(ray.begin(), ray.end(), 0.0);
      else
        PhantomSinogram(ph, W, 1, o.centre + o.tilt * r, fr.theta, r, ray.data());
      for (int p = 0; p < W; ++p) {
        const double t = std::exp(-ray[p]);
        double counts = o0[p] * gain * (is_open ? t : defects[r].Transmission(fr.projection, p, t));
        // The noise term scales with the square root of the counts.
        if (o.noise > 0) counts += std::sqrt(counts) * o.noise * gauss(rng);
        // Counts are rounded to the nearest integer and clamped to 1 .. 32767, so non-black frames
        // never hold 0.
        double v = std::floor(counts + d[p] + 0.5);
        PutInt16(out + 2 * p, (int)std::min(std::max(v, 1.0), 32767.0));
      }
    }
    std::snprintf(name.data(), name.size(), pattern, folder.c_str(), k);
    if (WriteWholeFile(name.data(), buf.data(), buf.size())) return 1;
  }

  if (WriteTruth(folder, ph, o)) return 1;
  return 0;
}

std::vector<unsigned char> HipicFrameBytes(int width, int height, const char* comment,
                                           const std::vector<int>& samples) {
  std::vector<unsigned char> buf = FrameBuffer(width, height, comment);
  // samples must hold width x height values; each is clamped to 0 .. 32767.
  const size_t data = buf.size() - static_cast<size_t>(width) * height * 2;
  for (size_t q = 0; q < static_cast<size_t>(width) * height; ++q)
    PutInt16(&buf[data + 2 * q], std::min(std::max(samples[q], 0), 32767));
  return buf;
}

int WriteWholeFile(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "cannot create %s\n", path.c_str());
    return 1;
  }
  size_t written = std::fwrite(data, 1, size, f);
  // The file is closed before the check, so a short write and a failed close both count as
  // failure.
  if (std::fclose(f) != 0 || written != size) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}
