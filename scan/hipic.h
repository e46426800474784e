// HiPic frame row reader: one detector row of a dark or numbered frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "status.h"

// Widest frame a scan may have, in samples; wider frames are refused.
const int kRowCapacity = 5001;

// The 64 header bytes of a HiPic file as stored (little-endian).
struct HipicHeader {
  char ident[2];         // "IM"
  int16_t comment_len;   // comment bytes after the header
  int16_t width;         // samples per row
  int16_t height;        // rows
  unsigned char rest[56];
};
static_assert(sizeof(HipicHeader) == 64, "HipicHeader holds the 64 header bytes exactly");

// Result codes of ReadHipic besides 0 and the row code r + 1.
const int kHipicCannotOpen = -10;
const int kHipicShortHeader = -1;
const int kHipicNotHipic = -11;
const int kHipicNoComment = -12;    // comment buffer not allocated, or negative length
const int kHipicShortComment = -13;
const int kHipicBadWidth = -14;     // width not within 1..kRowCapacity
const int kHipicBadRow = -15;       // negative row

// File name of a frame: "dark.img" for 0, else "q" and the number with three
// (iFlag 0) or four (iFlag 1) digits at least, then ".img".
std::string FrameName(int frame, int iFlag);

// Where a file of a scan folder is: the name itself for the working
// directory (folder ""), else folder + "/" + name.
std::string ScanPath(const std::string& folder, const std::string& name);

// Reads the header of the HiPic file at path and, unless row is null, its
// row r, which row is resized to (width samples). comment, when given,
// receives the header's comment. Returns code 0, a negative code when the
// file is missing, damaged or not a HiPic file, or r + 1 when the row cannot
// be reached or read, with the messages that name the file by path. A file
// refused before its row is read leaves row as it was; after a failure header
// holds whatever header bytes were read.
Status ReadHipic(const std::string& path, long r, std::vector<int16_t>* row, HipicHeader* header,
                 std::string* comment = nullptr);

// Most rows ReadHipicRows reads with one call.
const int kMaxBlockRows = 64;

// Reads the header of the HiPic file at path and, when the file is width
// samples wide, its rows r to r + count - 1 (count up to kMaxBlockRows) with
// one read, row k into rows[k], as far as the file holds them: complete
// receives the number of whole rows read (0 to count). Fails as ReadHipic
// does before it reads a row (a file that cannot be opened, a bad header,
// comment or width, a negative row). Rows that cannot be reached or read, and
// every row of a file of another width, are no failure here, only missing
// from complete: ReadHipic reads such a row alone and says what is wrong.
Status ReadHipicRows(const std::string& path, long r, int count, int width, int16_t* const* rows,
                     HipicHeader* header, int* complete);
