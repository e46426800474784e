// Scan log reader. One line per frame: "frame time angle flag"; flag 0 marks
// an open-beam (I0) frame, any other value a projection. The log ends at the
// first line shorter than three characters (or holding only blanks), and at
// the end of the file.
#include "scanlog.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "hipic.h"
#include "input_file.h"

namespace {

const int kLineSize = 100;  // a line holds at most 99 characters, newline included

bool IsBlank(const char* line) {
  for (; *line != '\0'; ++line)
    if (!std::isspace(static_cast<unsigned char>(*line))) return false;
  return true;
}

}  // namespace

Status ReadScanLog(const std::string& folder, ScanLog* log) {
  const std::string path = ScanPath(folder, "output.log");
  // A pipe or a device in the log's place counts as a log that cannot be opened.
  FILE* fp = OpenInputStream(path);
  if (fp == nullptr) return FailOut(kLogCannotOpen, "cannot open %s \n", path.c_str());

  *log = ScanLog();
  log->shottime.push_back(0.0f);  // index 0 holds nothing
  log->shotangle.push_back(0.0f);
  int last_frame = 0;
  int refused = kLogOk;
  int bad_line = 0;
  char line[kLineSize];
  for (int k = 1;; ++k) {
    line[0] = '\0';
    if (std::fgets(line, kLineSize, fp) == nullptr) line[0] = '\0';
    const size_t length = std::strlen(line);
    if (length < 3 || IsBlank(line)) break;
    // A line that fills the buffer without its newline goes on beyond it.
    if (line[length - 1] != '\n' && !std::feof(fp)) {
      refused = kLogBadLine;
      bad_line = k;
      break;
    }
    if (k >= kLogCapacity) {
      refused = kLogTooManyLines;
      break;
    }
    int frame = 0, flag = 0;
    float time = 0.0f, angle = 0.0f;
    if (std::sscanf(line, "%d %f %f %d", &frame, &time, &angle, &flag) != 4) {
      refused = kLogBadLine;
      bad_line = k;
      break;
    }
    last_frame = frame;
    log->shottime.push_back(time);
    log->shotangle.push_back(angle);
    if (flag != 0)
      log->Ishot.push_back(frame);
    else
      log->II0.push_back(frame);
  }
  std::fclose(fp);
  log->M = static_cast<int>(log->Ishot.size());
  log->NI0 = static_cast<int>(log->II0.size());

  const long long total = static_cast<long long>(last_frame) + 2;
  log->n_total = static_cast<int16_t>(total);
  log->iFlag = total > 999 ? 1 : 0;
  Status status;
  AddErr(&status, "nshot = %d, NI0 = %d, total = %d \n", log->M, log->NI0, log->n_total);

  if (total > kLogCapacity) {
    status.code = kLogTooManyProjections;
    AddErr(&status, "Too many projections!");
    return status;
  }
  status.code = refused;
  if (refused == kLogBadLine) AddErr(&status, "Bad line %d in %s!", bad_line, path.c_str());
  if (refused == kLogTooManyLines) AddErr(&status, "Too many lines in %s!", path.c_str());
  // An empty log, or one of open-beam frames only, leaves no sinogram to build.
  if (refused == kLogOk && log->M == 0) {
    status.code = kLogNoProjections;
    AddErr(&status, "No projections in %s!\n", path.c_str());
  }
  return status;
}
