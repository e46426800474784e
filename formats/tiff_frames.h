// Greyscale TIFF frames for the TIFF-stack source: a file holds one frame or
// several (one a page). Samples are 8-, 16- or 32-bit integers (unsigned or
// signed) or 32-bit floats, one a pixel, in strips.
#pragma once

#include <string>
#include <vector>

#include "status.h"

// One frame: a page of a file.
struct TiffFrame {
  std::string file;
  int page = 0;
};

// The frames of every file in order (a file's pages in order), checking that
// each is a greyscale page of a kind the reader takes and that every frame
// is width x height. The first frame sets the size when *width is 0.
// Failures name the file and page: kFormatCannotOpen (unreadable, not TIFF),
// kFormatBadFrames (wrong kind or size).
Status ListTiffFrames(const std::vector<std::string>& files, int* width, long* height,
                      std::vector<TiffFrame>* frames);

// Rows first .. first + rows - 1 of each frame as floats into out (frame
// after frame, rows x width each), opening each file once for its run of
// consecutive frames. Fails with kFormatReadFailed naming the file and page.
Status ReadTiffRows(const std::vector<TiffFrame>& frames, int width, long first, long rows,
                    float* out);
