// Scan log reader. One line per frame: "frame time angle flag"; flag 0 marks
// an open-beam (I0) frame, any other value a projection. The log ends at the
// first line shorter than three characters (or holding only blanks), and at
// the end of the file.
#include "scanlog.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// Reads an int field the way "%d" does (blanks, a sign, digits); false when
// there is none or it does not fit an int.
bool IntField(const char** text, int* value) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(*text, &end, 10);
  if (end == *text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  *text = end;
  return true;
}

// Reads a float field the way "%f" does; false when there is none.
bool FloatField(const char** text, float* value) {
  char* end = nullptr;
  *value = std::strtof(*text, &end);
  if (end == *text) return false;
  *text = end;
  return true;
}

// The four fields "frame time angle flag" of a line; false when one is
// missing, the flag is out of the int range (where "%d" would have no
// defined result) or the frame number is not a signed 16-bit number, as
// frame numbers are.
bool ParseLine(const char* line, int* frame, float* time, float* angle, int* flag) {
  return IntField(&line, frame) && *frame >= INT16_MIN && *frame <= INT16_MAX &&
         FloatField(&line, time) && FloatField(&line, angle) && IntField(&line, flag);
}

}  // namespace

Status ReadScanLog(const std::string& folder, ScanLog* log) {
  const std::string path = ScanPath(folder, "output.log");
  // A pipe or a device in the log's place counts as a log that cannot be opened.
  FILE* fp = OpenInputStream(path);
  if (fp == nullptr)
    return FailOut(Failure::kBadInput, kLogCannotOpen, "cannot open %s \n", path.c_str());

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
    if (!ParseLine(line, &frame, &time, &angle, &flag)) {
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
    status.kind = Failure::kBadInput;
    AddErr(&status, "Too many projections!");
    return status;
  }
  status.code = refused;
  if (refused != kLogOk) status.kind = Failure::kBadInput;
  if (refused == kLogBadLine) AddErr(&status, "Bad line %d in %s!", bad_line, path.c_str());
  if (refused == kLogTooManyLines) AddErr(&status, "Too many lines in %s!", path.c_str());
  // An empty log, or one of open-beam frames only, leaves no sinogram to build.
  if (refused == kLogOk && log->M == 0) {
    status.code = kLogNoProjections;
    status.kind = Failure::kBadInput;
    AddErr(&status, "No projections in %s!\n", path.c_str());
  }
  return status;
}
