// Scan log reader: the frame table of a scan from "output.log".
#pragma once

#include <cstdint>

// Capacity of the scan tables; index 0 of the time tables holds nothing, so a
// log fills at most kLogCapacity - 1 lines.
const int kLogCapacity = 9000;

extern float shottime[kLogCapacity];   // time of the frame on line k, at index k
extern float shotangle[kLogCapacity];  // angle of the frame on line k, at index k
extern int II0[kLogCapacity];          // I0 (open-beam) frame numbers, in log order
extern int Ishot[kLogCapacity];        // projection frame numbers, in log order
extern int NI0;                        // number of I0 frames
extern int16_t M;                      // number of projection frames
extern int16_t n_total;                // last logged frame number + 2
extern int iFlag;                      // 1: four-digit frame file names

// Results of read_log.
const int kLogOk = 0;
const int kLogTooManyProjections = 1;  // n_total above kLogCapacity
const int kLogTooManyLines = 2;        // more lines than the tables hold
const int kLogBadLine = 3;             // a line without four fields, or too long
const int kLogCannotOpen = -10;

// Reads "output.log" from the working directory into the tables above and
// writes the summary line to standard error. Returns one of the results above.
int read_log();
