// Scan log reader. One line per frame: "frame time angle flag"; flag 0 marks
// an open-beam (I0) frame, any other value a projection. The log ends at the
// first line shorter than three characters (or holding only blanks), and at
// the end of the file.
#include "scanlog.h"

#include <cctype>
#include <cstdio>
#include <cstring>

float shottime[kLogCapacity];
float shotangle[kLogCapacity];
int II0[kLogCapacity];
int Ishot[kLogCapacity];
int NI0;
int16_t M;
int16_t n_total;
int iFlag;

namespace {

const int kLineSize = 100;  // a line holds at most 99 characters, newline included

bool IsBlank(const char* line) {
  for (; *line != '\0'; ++line)
    if (!std::isspace(static_cast<unsigned char>(*line))) return false;
  return true;
}

}  // namespace

int read_log() {
  FILE* fp = std::fopen("output.log", "r");
  if (fp == nullptr) {
    std::printf("cannot open output.log \n");
    return kLogCannotOpen;
  }

  NI0 = 0;
  M = 0;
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
    shottime[k] = time;
    shotangle[k] = angle;
    if (flag != 0)
      Ishot[M++] = frame;
    else
      II0[NI0++] = frame;
  }

  const long long total = static_cast<long long>(last_frame) + 2;
  n_total = static_cast<int16_t>(total);
  std::fprintf(stderr, "nshot = %d, NI0 = %d, total = %d \n", M, NI0, n_total);
  std::fclose(fp);
  iFlag = total > 999 ? 1 : 0;

  if (total > kLogCapacity) {
    std::fprintf(stderr, "Too many projections!");
    return kLogTooManyProjections;
  }
  if (refused == kLogBadLine) std::fprintf(stderr, "Bad line %d in output.log!", bad_line);
  if (refused == kLogTooManyLines) std::fprintf(stderr, "Too many lines in output.log!");
  return refused;
}
