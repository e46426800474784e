// The scan calls of slicerec and stackrec, by the names and globals the
// programs are described with, over one scan of the working directory. These
// print what the scan library reports and end the process where the programs
// end it (status 255 for a frame that fails while a sinogram is built).
#pragma once

#include <cstdint>

#include "hipic.h"
#include "scanlog.h"

// The 64 header bytes of a frame as read (the scan library's HipicHeader),
// then its comment, which is valid only during a read_hipic call.
struct HiPic_Header : HipicHeader {
  char* comment;
};

// Set by read_hipic: the width of the frame read last.
extern int16_t N;

// Set by read_log: the projections the scan's log lists.
extern int16_t M;

// The sinogram and its statistics: po (M x N doubles) is allocated by the
// program; build_sinogram fills it and the statistics.
extern double* po;
extern double TAM, TASD;

// The layer's dark row, read by the program with read_hipic (frame 0).
extern int16_t dark[kRowCapacity];

// The layer whose centre calc_center searches.
extern int64_t s_layer;

// Reads row r of frame (0: dark) into row, fills header and sets N; prints
// the reader's messages. Returns 0 or the reader's code; a dark frame that is
// no longer as wide as when it was first read returns kScanWidthMismatch.
int read_hipic(int frame, int16_t* row, HiPic_Header* header, long r);

// Reads "output.log" and prints its summary line. Returns 0, 1 (too many
// projections), 2 (too many lines), 3 (a bad line) or -10 (no log).
int read_log();

// read_log, and read_hipic of row layer of the dark frame into dark, as the
// programs start from them: each prints the programs' message when the read
// fails ("canot read 'output.log' ! (code)", "something wrong in dark file
// (code)") and returns 1; 0 when it went well.
int LoadLog();
int LoadDarkRow(long layer, HiPic_Header* header);

// Builds the sinogram of layer into po with TAM and TASD from the dark row,
// printing the black-frame warnings and the statistics line. A frame that
// fails ends the process with status 255.
void build_sinogram(long layer);

// The centre of layer s_layer, on the half-sample grid or, with CBP_CENTRE
// set to "refine", refined between its points; -1.0 after the messages when
// a frame cannot be read or CBP_CENTRE holds anything else ("unknown centre
// search '<value>' (known: refine)." on standard error). A frame not as wide as the dark frame ends the process with status
// 255, as it does in build_sinogram.
float calc_center();
