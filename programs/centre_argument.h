// A rotation centre given on the command line.
#pragma once

// The decimal number at the start of text (strtod: anything after it is
// ignored, text without a number reads as 0). A value that is not a finite
// number in single precision ends the process with status 1 after
// "bad centre '<text>'." on standard error.
double CentreArgument(const char* text);
