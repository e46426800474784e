// HiPic frame row reader: one detector row of a dark or numbered frame.
#pragma once

#include <cstdint>

// Samples per row buffer of the scan programs; wider frames are refused.
const int kRowCapacity = 5001;

// The 64 header bytes of a HiPic file as read (little-endian), then the
// comment, which is valid only during a read_hipic call.
struct HiPic_Header {
  char ident[2];         // "IM"
  int16_t comment_len;   // comment bytes after the header
  int16_t width;         // samples per row
  int16_t height;        // rows
  unsigned char rest[56];
  char* comment;
};

extern int16_t N;  // scan width: the width of the frame read last

extern const char* darkfile;  // file of frame 0
extern const char* flhead;    // head of the numbered frames' file names

// Result codes of read_hipic besides 0 and the row code r + 1.
const int kHipicCannotOpen = -10;
const int kHipicShortHeader = -1;
const int kHipicNotHipic = -11;
const int kHipicNoComment = -12;    // comment buffer not allocated, or negative length
const int kHipicShortComment = -13;
const int kHipicBadWidth = -14;     // width not within 1..kRowCapacity
const int kHipicBadRow = -15;       // negative row

// File name of a frame: darkfile for 0, else flhead and the number with three
// (iFlag 0) or four (iFlag 1) digits at least, then ".img". name holds 32 bytes.
void frame_name(int frame, char* name);

// Reads row r of frame into row (width samples), fills header and sets N.
// Returns 0, a negative code when the file is missing, damaged or not a HiPic
// file, or r + 1 when the row cannot be reached or read.
int read_hipic(int frame, int16_t* row, HiPic_Header* header, long r);
