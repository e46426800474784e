// Rotation angles from a text file: one angle a line, in degrees; blank
// lines and lines starting with '#' are skipped.
#pragma once

#include <string>
#include <vector>

#include "status.h"

// Reads the angles in path. Fails with kFormatCannotOpen when the file cannot
// be read and kFormatBadAngles, naming the file and line, for a line that is
// not one finite number.
Status ReadAngleList(const std::string& path, std::vector<double>* angles);
