// Finds the detector columns that stand out of a column statistic: the
// stripe detection of the sorting-based stripe filters (Vo, Atwood and
// Drakopoulos, Optics Express 26 (2018) 28396, algorithm 4).
#pragma once

#include <vector>

// Marks the entries of statistic (one per column, normalised so that a column
// without a stripe gives about 1) that lie beyond the trend of its middle
// half: the sorted values' middle half is fitted by a line, whose rise over
// the whole list is the noise level; when the largest (smallest) value lies
// snr noise levels or more above (below) the line's end (start), every value
// more than snr / 2 noise levels beyond it is marked. A noise level below a
// small floor (noise-free data) counts as the floor, so that noise-free data
// are filtered rather than refused. Returns one flag per entry.
std::vector<char> DetectStripes(const std::vector<double>& statistic, double snr);

// Widens every marked run by one column on each side.
void WidenStripes(std::vector<char>* mask);
