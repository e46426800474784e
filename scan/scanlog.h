// Scan log reader: the frame table of a scan from its "output.log".
#pragma once

#include <string>
#include <vector>

#include "status.h"

// Most frames a scan may have: frame numbers and log lines stay below this.
const int kLogCapacity = 9000;

// What the log tells: one line per frame, frame k on line k.
struct ScanLog {
  std::vector<float> shottime;   // time of the frame on line k, at index k; index 0 holds nothing
  std::vector<float> shotangle;  // angle of the frame on line k, at index k
  std::vector<int> II0;          // I0 (open-beam) frame numbers, in log order
  std::vector<int> Ishot;        // projection frame numbers, in log order
  int NI0 = 0;                   // number of I0 frames
  int M = 0;                     // number of projection frames
  int n_total = 0;               // last logged frame number + 2, as a signed 16-bit value
  int iFlag = 0;                 // 1: four-digit frame file names
};

// Results of ReadScanLog.
const int kLogOk = 0;
const int kLogTooManyProjections = 1;  // n_total above kLogCapacity
const int kLogTooManyLines = 2;        // more lines than the tables hold
const int kLogBadLine = 3;             // a line without four fields, or too long
const int kLogNoProjections = 4;       // no projection frame: nothing to reconstruct
const int kLogCannotOpen = -10;

// Reads "output.log" of folder ("" for the working directory) into log, with
// the summary line and any refusal as messages. log is filled (as far as the
// lines were read) for every result but kLogCannotOpen.
Status ReadScanLog(const std::string& folder, ScanLog* log);
