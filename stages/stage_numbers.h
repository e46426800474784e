// Numbers in stage settings: read from text whole or not at all, and written
// back as the shortest text that reads back to the same number.
#pragma once

#include <string>

// The shortest "%g" text (up to 17 digits) that reads back as value.
std::string ShortestText(double value);

// Reads the whole of text as a finite number / an int; false when it is not
// one (empty, trailing characters, out of range, not finite).
bool ReadNumber(const std::string& text, double* value);
bool ReadInteger(const std::string& text, int* value);
