// The inner loop of the host back-projection: one block of 8 x 8 pixels over
// a run of projections, one loop per instruction set, each in its own file.
#pragma once

const int kBlock = 8;     // pixels on a side of a block, and pixels per vector
const int kMaxRun = 32;   // most projections in one run
const int kPackPad = 16;  // floats readable past the last packed slot

// The rotated coordinates t and s of the 64 pixels of a block, in one of two
// layouts: by rows (vector v is pixel row v, lane i is column i) or by columns
// (vector v is pixel column v, lane i is row i). tEnd and sEnd repeat the
// first lane of every vector (entries 0..7) and the last lane (entries 8..15).
struct alignas(64) BlockGeometry {
  float t[kBlock * kBlock];
  float s[kBlock * kBlock];
  float tEnd[2 * kBlock];
  float sEnd[2 * kBlock];
};

// Consecutive projections of one chunk, all back-projected along vectors of
// the same layout. For slot i (0 <= i < count): a projection with the given
// cosine and sine of its accumulated angle, whose samples from detector index
// w0[i] on are packed at a + i * W (sample values)
// and b + i * W (forward differences), guard entries included, covering every
// detector position that a pixel of the block can reach. The loops may read
// (and ignore) up to kPackPad floats past a slot's W entries.
struct ProjectionRun {
  const float* cosines;
  const float* sines;
  const int* w0;
  const float* a;
  const float* b;
  int W;
  int count;
  float axis;
};

// Adds, to each of the 64 sums (laid out as the geometry), the interpolated
// filtered projections of the run, one projection after another in slot
// order. Along a vector the detector positions of neighbouring pixels must
// differ by at most 0.75 samples. All three give the same sums, bit for bit;
// the AVX2 and AVX-512 loops may only be called where the processor has them.
using BackProjectBlockFn = void (*)(const ProjectionRun& run, const BlockGeometry& g,
                                    float* sums);
void BackProjectBlockScalar(const ProjectionRun& run, const BlockGeometry& g, float* sums);
void BackProjectBlockAvx2(const ProjectionRun& run, const BlockGeometry& g, float* sums);
void BackProjectBlockAvx512(const ProjectionRun& run, const BlockGeometry& g, float* sums);
