// The programs' command-line numbers: read by the strtol and strtod rules
// (leading blanks, a sign, the longest leading number; text without a number
// reads as 0), with numbers that cannot stand for what they give refused
// rather than wrapped or carried into a meaningless slice.
#pragma once

#include <cstdint>

// Reads text as a base-10 integer into value. False when the number lies
// outside the int range (it is then not stored).
bool IntArgument(const char* text, int32_t* value);

// Reads text as a decimal floating-point number (NaN, infinities and
// overflow come out as such, to be refused by the checks below).
double DecimalArgument(const char* text);

// A rotation centre in samples: finite and within kCentreLimit (numbers.h).
bool CentreUsable(double centre);
// A pixel size in micrometres as the programs hold it, in single precision:
// one the slice comment keeps to within 0.1 %, from 0.001 on and finite
// (PixelSizeStorable, slice_image.h).
bool PixelSizeUsable(float pixel_size);
// An offset angle in degrees: finite.
bool OffsetUsable(double degrees);

// Prints "bad <what> '<text>' : <need>\n" on standard error: why an argument
// is refused.
void RefuseArgument(const char* what, const char* text, const char* need);

// What the checks above need, in the words RefuseArgument prints.
extern const char kCentreNeed[];
extern const char kPixelSizeNeed[];
extern const char kOffsetNeed[];
