// A prepared sinogram as sinorec reads it: a six-line text header and a raw
// file of M x N doubles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "status.h"

// The header's six values. The three integers keep their low 16 bits, as a
// signed number; lines that hold no number read as 0.
struct SinogramHeader {
  int16_t N = 0;        // detector samples per projection, the slice's width
  int16_t M = 0;        // projections
  int16_t layer = 0;    // names the sinogram and the outputs
  double centre = 0.0;  // rotation centre, in samples from the row's first sample
  double TAM = 0.0, TASD = 0.0;
};

// Results of the sinogram file calls.
const int kSinogramCannotOpen = -1;  // missing, unreadable or not a regular file
const int kSinogramShort = -2;       // fewer than M x N values
const int kSinogramBadSize = -3;     // width or projections below 1
const int kSinogramBadCentre = -4;   // centre not finite or beyond kCentreLimit (numbers.h)
const int kSinogramNoMemory = -5;    // no memory for the values the file holds

// Reads the header at path: six lines of at most 19 characters each (a
// longer line is taken in pieces, each the next value). Fails with
// kSinogramCannotOpen and "can not open <path> for input\n" (standard output).
Status ReadSinogramHeader(const std::string& path, SinogramHeader* header);

// Refuses a header that cannot describe a slice, naming it by name:
// kSinogramBadSize, "bad sinogram size in <name> : width <N>, projections <M>\n",
// or kSinogramBadCentre, "bad rotation centre in <name> : <centre>\n"
// (standard error).
Status CheckSinogramHeader(const SinogramHeader& header, const std::string& name);

// Reads the first M x N doubles (machine byte order) of the file at path
// into values. The file's size is checked against them before any memory is
// taken for them. Fails with kSinogramCannotOpen and "can not open <path> for
// input\n" (standard output), or kSinogramShort and "error in reading
// sinogram (<values the file holds>)\n" (standard error), or kSinogramNoMemory
// and "memory allocation error.\n" (standard error). M and N are at least 1.
Status ReadSinogramValues(const std::string& path, int N, int M, std::vector<double>* values);
