// Host back-projection: the image that BPItem gives for every pixel.
//
// The sine and cosine of every projection's accumulated angle are tabulated
// once per run (the angle does not depend on the pixel, so the table holds
// exactly what each pixel would compute), or taken from the caller's table.
// The image is walked in tiles of 128 x 128 pixels, each split into blocks of
// 8 x 8 pixels; blocks wholly outside the reconstruction circle are skipped,
// and pixels outside it are written as 0.
//
// For a chunk of projections a tile packs the stretch of each pair row that
// its pixels can reach into two small arrays, sample values and forward
// differences, with guard entries that give exactly what BPSample gives off
// the detector (0 below sample -1, the rise to q[0] between -1 and 0, 0 from
// sample N on), so the inner loop needs no bounds test. Every block of the
// tile then runs the chunk while the stretch is in the nearest caches, and
// while the stretches of the next chunk are fetched ahead of its packing. The
// detector position is affine in the pixel, so the tile's four corners bound
// every pixel's position, up to a rounding far below one sample: the stretch
// runs from two samples below the lowest corner to nine above the highest,
// and a projection whose corners all lie more than a sample off the detector
// adds exactly 0 to every pixel and is left out.
//
// Each block sums its projections in ascending order, as BPItem does, along
// rows or along columns, whichever keeps neighbouring pixels' positions
// closer (at most 0.71 samples apart); its sums are transposed when the
// direction changes.
//
// The blocks run the widest inner loop the processor has (bp_host_path.cpp),
// or the one the caller names; all give the same sums. A failed allocation
// (or any other exception) is thrown to the caller once the threads are done.
//
// A run outside what the tiled path is built for (a width or axis so large
// that rounding reaches a sample, or angles that are not a rotation) takes
// the plain per-pixel loop instead.
#include "bp_host.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <vector>

#include "bp_host_block.h"
#include "kernel_items.h"

namespace {

const int kTile = 128;    // pixels on a side of a tile, a multiple of kBlock
const int kTileBlocks = kTile / kBlock;
const int kBlockPixels = kBlock * kBlock;
const int kChunk = kMaxRun;  // projections packed at a time for one tile
const int kMaxWidth = 32768;     // positions stay below 2^17, where rounding
const float kMaxAxis = 65536.0f; // is a few hundredths of a sample
const double kMaxStep = 0.75;    // largest position step along a block's vectors

enum Layout { kRows = 0, kColumns = 1 };

// What every tile of a run shares.
struct Run {
  BPParams p;
  const float2* PQ;
  float* F;
  int width;  // N rounded up to whole blocks
  std::vector<float> cosines, sines;
  std::vector<unsigned char> layout;  // per projection: kRows or kColumns
  BackProjectBlockFn block;
};

// One thread's working space, reused from tile to tile.
struct Scratch {
  std::vector<int> blocks;              // active blocks of the tile: by * kTileBlocks + bx
  std::vector<BlockGeometry> geometry;  // two per active block, by Layout
  std::vector<float> sums;              // kBlockPixels per active block
  std::vector<int> ms, w0;              // per slot of the packed chunk: projection
  std::vector<float> cosines, sines;    // and first packed index; angle
  std::vector<float> a, b;              // packed sample values and differences
};

float PixelX(const BPParams& p, int ix) { return static_cast<float>(ix) - p.half; }
float PixelY(const BPParams& p, int iy) { return p.half - static_cast<float>(iy); }

bool Inside(const BPParams& p, int ix, int iy) {
  const float x = PixelX(p, ix), y = PixelY(p, iy);
  return p.rr >= fmaf(x, x, y * y);
}

// The rotated coordinates of pixel (ix, iy), formed as BPItem forms them.
void Rotated(const BPParams& p, int ix, int iy, float* t, float* s) {
  const float x = PixelX(p, ix), y = PixelY(p, iy);
  *t = fmaf(p.cs, x, p.sn * y);
  *s = fmaf(p.cs, y, -(p.sn * x));
}

void Tabulate(Run& r) {
  const BPParams& p = r.p;
  r.cosines.resize(p.M);
  r.sines.resize(p.M);
  if (p.table != nullptr) {
    for (int m = 0; m < p.M; ++m) {
      r.cosines[m] = p.table[m].x;
      r.sines[m] = p.table[m].y;
    }
    return;
  }
  float phi = 0.0f;
  for (int m = 0; m < p.M; ++m) {
    r.cosines[m] = cbpCos(phi);
    r.sines[m] = cbpSin(phi);
    phi = phi + p.dth;
  }
}

// Chooses each projection's vector direction; false when the tiled path does
// not fit the run.
bool ChooseLayouts(Run& r) {
  const BPParams& p = r.p;
  const float values[] = {p.half, p.rr, p.sn, p.cs, p.dth, p.axis};
  for (float v : values)
    if (!std::isfinite(v)) return false;
  if (p.N > kMaxWidth || std::fabs(p.axis) > kMaxAxis || std::fabs(p.sn) > 1.0f ||
      std::fabs(p.cs) > 1.0f || std::fabs(p.half - 0.5f * (p.N - 1)) > 0.5f)
    return false;
  r.layout.resize(p.M);
  for (int m = 0; m < p.M; ++m) {
    // How far the detector position moves from one pixel to the next along
    // a row (gx) and down a column (gy).
    const double c = r.cosines[m], s = r.sines[m];
    const double gx = std::fabs(c * p.cs - s * p.sn), gy = std::fabs(c * p.sn + s * p.cs);
    if (!(std::min(gx, gy) <= kMaxStep)) return false;
    r.layout[m] = gx <= gy ? kRows : kColumns;
  }
  return true;
}

// Whether the caller asked the run to stop.
bool Cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// The plain per-pixel loop over the tabulated angles.
void BackProjectPlain(const Run& r, const std::atomic<bool>* cancel) {
  const BPParams& p = r.p;
#pragma omp parallel for schedule(dynamic, 1)
  for (int iy = 0; iy < p.N; ++iy) {
    if (Cancelled(cancel)) continue;
    for (int ix = 0; ix < p.N; ++ix) {
      float sum = 0.0f;
      if (Inside(p, ix, iy)) {
        float t, s;
        Rotated(p, ix, iy, &t, &s);
        for (int m = 0; m < p.M; ++m) {
          const float u = fmaf(r.cosines[m], t, r.sines[m] * s);
          sum = sum + BPSample(r.PQ + static_cast<size_t>(m) * p.L1, p.N, u - p.axis);
        }
      }
      r.F[static_cast<size_t>(iy) * p.N + ix] = sum;
    }
  }
}

void Transpose(float* block) {
  for (int i = 0; i < kBlock; ++i)
    for (int j = i + 1; j < kBlock; ++j) std::swap(block[i * kBlock + j], block[j * kBlock + i]);
}

void FillGeometry(const BPParams& p, int x0, int y0, BlockGeometry* g) {
  BlockGeometry& rows = g[kRows];
  BlockGeometry& columns = g[kColumns];
  for (int i = 0; i < kBlock; ++i)
    for (int j = 0; j < kBlock; ++j) {
      float t, s;
      Rotated(p, x0 + j, y0 + i, &t, &s);
      rows.t[i * kBlock + j] = columns.t[j * kBlock + i] = t;
      rows.s[i * kBlock + j] = columns.s[j * kBlock + i] = s;
    }
  for (int l = kRows; l <= kColumns; ++l)
    for (int v = 0; v < kBlock; ++v) {
      g[l].tEnd[v] = g[l].t[v * kBlock];
      g[l].sEnd[v] = g[l].s[v * kBlock];
      g[l].tEnd[kBlock + v] = g[l].t[v * kBlock + kBlock - 1];
      g[l].sEnd[kBlock + v] = g[l].s[v * kBlock + kBlock - 1];
    }
}

// Packs detector indices w0 .. w0 + W - 1 of row m: the pairs where they lie
// on the detector, the guards elsewhere.
void Pack(const Run& r, int m, int w0, int W, float* a, float* b) {
  const int N = r.p.N;
  const float2* row = r.PQ + static_cast<size_t>(m) * r.p.L1;
  const int lo = std::clamp(-w0, 0, W), hi = std::clamp(N - w0, lo, W);
  std::fill(a, a + lo, 0.0f);
  std::fill(b, b + lo, 0.0f);
  if (lo > 0 && lo <= W && w0 + lo == 0) b[lo - 1] = row[0].x;  // index -1
  for (int j = lo; j < hi; ++j) {
    a[j] = row[w0 + j].x;
    b[j] = row[w0 + j].y;
  }
  std::fill(a + hi, a + W, 0.0f);
  std::fill(b + hi, b + W, 0.0f);
}

// A tile: x0, y0 its first pixel, across x down its blocks.
struct Tile {
  int x0, y0, across, down;
};

float* BlockSums(Scratch& sc, int k) { return &sc.sums[static_cast<size_t>(k) * kBlockPixels]; }

// Lists the tile's blocks that hold a pixel inside the circle, fills their
// geometry and clears their sums; returns how many there are.
int FindBlocks(const BPParams& p, const Tile& tile, Scratch& sc) {
  sc.blocks.clear();
  for (int by = 0; by < tile.down; ++by)
    for (int bx = 0; bx < tile.across; ++bx) {
      bool active = false;
      for (int i = 0; i < kBlock && !active; ++i)
        for (int j = 0; j < kBlock && !active; ++j) {
          const int ix = tile.x0 + bx * kBlock + j, iy = tile.y0 + by * kBlock + i;
          active = ix < p.N && iy < p.N && Inside(p, ix, iy);
        }
      if (active) sc.blocks.push_back(by * kTileBlocks + bx);
    }
  const int blocks = static_cast<int>(sc.blocks.size());
  sc.geometry.resize(2 * blocks);
  sc.sums.assign(static_cast<size_t>(kBlockPixels) * blocks, 0.0f);
  for (int k = 0; k < blocks; ++k)
    FillGeometry(p, tile.x0 + sc.blocks[k] % kTileBlocks * kBlock,
                 tile.y0 + sc.blocks[k] / kTileBlocks * kBlock, &sc.geometry[2 * k]);
  return blocks;
}

// The lowest and highest detector positions of projection m among the tile's
// four corners (rotated coordinates t, s); false when no pixel of the tile
// sees the detector (or just below it), so that the projection adds exactly 0.
bool CornerReach(const Run& r, const float* t, const float* s, int m, float* lo, float* hi) {
  *lo = INFINITY;
  *hi = -INFINITY;
  for (int c = 0; c < 4; ++c) {
    const float d = fmaf(r.cosines[m], t[c], r.sines[m] * s[c]) - r.p.axis;
    *lo = std::min(*lo, d);
    *hi = std::max(*hi, d);
  }
  return *hi >= -2.0f && *lo < r.p.N + 1.0f;
}

// Asks for the pair-row stretches that PackChunk will read for projections
// c0 .. c1 - 1 to be brought into the second-level cache. Each stretch lies in
// a row of its own, so the processor cannot foresee it; fetched while the
// previous chunk runs, it is at hand when packed. (Inlined: the compiler
// takes a call to a function that only prefetches for one without effects,
// and drops it.)
[[gnu::always_inline]] inline void PrefetchChunk(const Run& r, const float* t, const float* s,
                                                 int c0, int c1) {
  const int N = r.p.N;
  const int perLine = 64 / static_cast<int>(sizeof(float2));
  for (int m = c0; m < c1; ++m) {
    float lo, hi;
    if (!CornerReach(r, t, s, m, &lo, &hi)) continue;
    const int first = std::max(static_cast<int>(std::floor(lo)) - 2, 0);
    const int last = std::min(static_cast<int>(std::floor(hi)) + 9, N - 1);
    const float2* row = r.PQ + static_cast<size_t>(m) * r.p.L1;
    for (int j = first; j <= last; j += perLine) __builtin_prefetch(row + j, 0, 2);
    if (first <= last) __builtin_prefetch(row + last, 0, 2);
  }
}

// Packs those of projections c0 .. c1 - 1 that the tile's pixels see into
// slots of W entries; returns the number of slots. t and s are the rotated
// coordinates of the tile's four corners.
int PackChunk(const Run& r, const float* t, const float* s, int c0, int c1, Scratch& sc,
              int* W) {
  int count = 0, reach = 0;
  for (int m = c0; m < c1; ++m) {
    float lo, hi;
    if (!CornerReach(r, t, s, m, &lo, &hi)) continue;
    const int w0 = static_cast<int>(std::floor(lo)) - 2;
    sc.ms[count] = m;
    sc.w0[count] = w0;
    sc.cosines[count] = r.cosines[m];
    sc.sines[count] = r.sines[m];
    reach = std::max(reach, static_cast<int>(std::floor(hi)) + 9 - w0);
    ++count;
  }
  *W = (reach + kBlock - 1) / kBlock * kBlock;
  if (sc.a.size() < static_cast<size_t>(count) * *W + kPackPad) {
    sc.a.resize(static_cast<size_t>(kChunk) * *W + kPackPad);
    sc.b.resize(static_cast<size_t>(kChunk) * *W + kPackPad);
  }
  for (int i = 0; i < count; ++i)
    Pack(r, sc.ms[i], sc.w0[i], *W, &sc.a[static_cast<size_t>(i) * *W],
         &sc.b[static_cast<size_t>(i) * *W]);
  return count;
}

// Adds the packed slots to every active block, in runs of projections of one
// layout; the sums are transposed whenever the layout changes. Returns the
// sums' layout afterwards.
int RunChunk(const Run& r, int count, int W, int blocks, int layout, Scratch& sc) {
  for (int i0 = 0, i1; i0 < count; i0 = i1) {
    const int l = r.layout[sc.ms[i0]];
    for (i1 = i0 + 1; i1 < count && r.layout[sc.ms[i1]] == l; ++i1) {
    }
    if (l != layout) {
      for (int k = 0; k < blocks; ++k) Transpose(BlockSums(sc, k));
      layout = l;
    }
    const ProjectionRun run{&sc.cosines[i0],
                            &sc.sines[i0],
                            &sc.w0[i0],
                            &sc.a[static_cast<size_t>(i0) * W],
                            &sc.b[static_cast<size_t>(i0) * W],
                            W,
                            i1 - i0,
                            r.p.axis};
    for (int k = 0; k < blocks; ++k)
      r.block(run, sc.geometry[2 * k + l], BlockSums(sc, k));
  }
  return layout;
}

// Writes every pixel of the tile that lies in the image: its sum inside the
// circle, 0 elsewhere.
void StoreTile(const Run& r, const Tile& tile, int blocks, Scratch& sc) {
  const BPParams& p = r.p;
  int k = 0;
  for (int by = 0; by < tile.down; ++by)
    for (int bx = 0; bx < tile.across; ++bx) {
      const bool active = k < blocks && sc.blocks[k] == by * kTileBlocks + bx;
      const float* sums = active ? BlockSums(sc, k) : nullptr;
      for (int i = 0; i < kBlock; ++i)
        for (int j = 0; j < kBlock; ++j) {
          const int ix = tile.x0 + bx * kBlock + j, iy = tile.y0 + by * kBlock + i;
          if (ix >= p.N || iy >= p.N) continue;
          r.F[static_cast<size_t>(iy) * p.N + ix] =
              active && Inside(p, ix, iy) ? sums[i * kBlock + j] : 0.0f;
        }
      if (active) ++k;
    }
}

void BackProjectTile(const Run& r, int x0, int y0, Scratch& sc) {
  const Tile tile{x0, y0, std::min(kTile, r.width - x0) / kBlock,
                  std::min(kTile, r.width - y0) / kBlock};
  const int blocks = FindBlocks(r.p, tile, sc);
  if (blocks > 0) {
    // The tile's corners bound every detector position its pixels reach.
    float t[4], s[4];
    const int x1 = x0 + tile.across * kBlock - 1, y1 = y0 + tile.down * kBlock - 1;
    Rotated(r.p, x0, y0, &t[0], &s[0]);
    Rotated(r.p, x1, y0, &t[1], &s[1]);
    Rotated(r.p, x0, y1, &t[2], &s[2]);
    Rotated(r.p, x1, y1, &t[3], &s[3]);

    sc.ms.resize(kChunk);
    sc.w0.resize(kChunk);
    sc.cosines.resize(kChunk);
    sc.sines.resize(kChunk);
    int layout = kRows;
    for (int c0 = 0; c0 < r.p.M; c0 += kChunk) {
      int W;
      const int count = PackChunk(r, t, s, c0, std::min(r.p.M, c0 + kChunk), sc, &W);
      PrefetchChunk(r, t, s, c0 + kChunk, std::min(r.p.M, c0 + 2 * kChunk));
      layout = RunChunk(r, count, W, blocks, layout, sc);
    }
    if (layout != kRows)
      for (int k = 0; k < blocks; ++k) Transpose(BlockSums(sc, k));
  }
  StoreTile(r, tile, blocks, sc);
}

BackProjectBlockFn BlockLoop(BPPath path) {
  if (path == BPPath::kAuto || !BPPathAvailable(path)) path = BPBestPath();
  switch (path) {
    case BPPath::kAvx512: return BackProjectBlockAvx512;
    case BPPath::kAvx2: return BackProjectBlockAvx2;
    default: return BackProjectBlockScalar;
  }
}

}  // namespace

void BPHost(const BPParams& p, const float2* PQ, float* F, BPPath path,
            const std::atomic<bool>* cancel) {
  if (p.N <= 0) return;
  Run r;
  r.block = BlockLoop(path);
  r.p = p;
  r.PQ = PQ;
  r.F = F;
  r.width = (p.N + kBlock - 1) / kBlock * kBlock;
  Tabulate(r);
  if (!ChooseLayouts(r)) {
    BackProjectPlain(r, cancel);
    return;
  }
  const int tiles = (r.width + kTile - 1) / kTile;
  // An exception must not leave the parallel region: the first one stops the
  // remaining tiles and is thrown again once every thread is done.
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
#pragma omp parallel
  {
    Scratch sc;
#pragma omp for schedule(dynamic, 1)
    for (int n = 0; n < tiles * tiles; ++n) {
      if (failed.load(std::memory_order_relaxed) || Cancelled(cancel)) continue;
      try {
        BackProjectTile(r, n % tiles * kTile, n / tiles * kTile, sc);
      } catch (...) {
#pragma omp critical(bp_host_failure)
        if (!failure) failure = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
}
