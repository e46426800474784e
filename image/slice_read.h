// The way back from a stored slice to per-centimetre values: its comment
// parsed, its 16-bit map undone, and the slice file read through libtiff.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "status.h"

// The numbers of a slice comment (see SliceComment in slice_image.h).
struct SliceCommentFields {
  int M = 0;                // projections in the slice's sinogram
  double pixel_size = 0;    // micrometres
  double factor = 0;        // 65536 / (maximum - minimum)
  double low = 0;           // what sample 0 stands for
  double centre = 0;        // rotation centre used for the slice
  int version = 0;          // the constant 1
  double TAM = 0, TASD = 0;  // statistics of the slice's sinogram
  std::string extra;        // the fields after the eighth, as text, tab-separated
};

// Parses the eight tab-separated fields; the fields after them are kept as
// text: a ninth of any kind, or any number of "name=value" records (the
// filter and the sinogram stages). Fails with code 1 and "slice comment:
// ...\n" on standard error when the text has fewer than eight fields, more
// than nine that are not all such records, or a field is not a number of its
// kind.
Status ParseSliceComment(const std::string& text, SliceCommentFields* fields);

// Undoes the map: values[k] = low + plane[k] / factor for count samples, the
// per-centimetre value that sample stands for (to within one step, 1 / factor).
void UnmapSlice(const uint16_t* plane, long count, double low, double factor, double* values);

// The largest slice a slice file may hold: at most 65535 samples a side and
// 2^29 samples in all (1 GiB of 16-bit samples, the engine's largest width
// too). The reader refuses larger ones before allocating anything for them,
// and the writers of slices refuse to store what the reader would refuse.
const long kMostSliceSide = 65535;
const long kMostSliceSamples = 1L << 29;

// Whether a width x height slice lies within the bounds above (both at
// least 1).
bool SliceSizeReadable(long width, long height);

// A slice file as stored: its samples row-major and its comment.
struct SliceTiff {
  int width = 0, height = 0;
  std::vector<uint16_t> plane;
  std::string comment;  // the ImageDescription; empty when there is none
};

// Reads a single-page, single-channel TIFF file of unsigned 16-bit samples
// (any compression libtiff decodes). Only a regular file is opened: a named
// pipe, a device or a folder is refused at once, never waited on. Fails with
// code 1 and "<path> : not a readable slice (<why>).\n" on standard error,
// after the errors libtiff reported (its warnings are left out); prints
// nothing. A file is refused before anything is allocated for its samples
// when it declares more than the bounds above, or, uncompressed, when its
// strips cannot hold the samples it declares or lie beyond its end. The
// samples are decoded into one buffer of the declared size, whose memory is
// touched only as rows decode.
Status ReadSliceTiff(const std::string& path, SliceTiff* slice);
