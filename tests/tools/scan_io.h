// Reading back what the scan writer produced, independently of the scan
// input module: HiPic frames and the scan log.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

struct FrameFile {
  bool ok = false;
  std::string bytes;        // the whole file
  int comment_len = 0, width = 0, height = 0;
  std::vector<int> samples;  // height rows of width signed 16-bit samples
  int at(int row, int p) const { return samples[(size_t)row * width + p]; }
};

// Joins the byte at off (low) and off + 1 (high) as little-endian and reads them as signed 16-bit,
// so bytes 0xFF 0xFF give -1; off + 1 must lie inside b.
inline int Int16At(const std::string& b, size_t off) {
  return (int16_t)(uint16_t)((unsigned char)b[off] | ((unsigned char)b[off + 1] << 8));
}

inline FrameFile ReadFrame(const std::string& path) {
  FrameFile f;
  f.bytes = ReadFile(path);
  // A file shorter than the 64-byte header, or not starting with "IM", comes back with ok false
  // and no samples.
  if (f.bytes.size() < 64 || f.bytes.compare(0, 2, "IM") != 0) return f;
  f.comment_len = Int16At(f.bytes, 2);
  f.width = Int16At(f.bytes, 4);
  f.height = Int16At(f.bytes, 6);
  size_t data = 64 + (size_t)f.comment_len;
  // The size must match exactly: e.g. 20 x 3 samples after a 10-byte comment need 64 + 10 + 120 =
  // 194 bytes.
  if (f.comment_len < 0 || f.bytes.size() != data + (size_t)f.width * f.height * 2) return f;
  for (size_t k = 0; k < (size_t)f.width * f.height; ++k)
    f.samples.push_back(Int16At(f.bytes, data + 2 * k));
  f.ok = true;
  return f;
}

struct LogLine {
  int frame;
  double time, angle;
  int flag;
};

// Each newline-ended line gives one entry, and an unparsable line gives {-1, 0, 0, -1}, so index k
// still matches line k + 1; a final newline adds no extra entry.
inline std::vector<LogLine> ReadLog(const std::string& path) {
  std::vector<LogLine> lines;
  std::string text = ReadFile(path);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    LogLine l;
    if (std::sscanf(line.c_str(), "%d %lf %lf %d", &l.frame, &l.time, &l.angle, &l.flag) == 4)
      lines.push_back(l);
    else
      lines.push_back({-1, 0, 0, -1});
    start = end + 1;
  }
  return lines;
}

inline std::string FrameName(int frame, int digits) {
  char name[32];
  // Any digits value other than 3 gives four digits; frame 1000 prints "q1000.img" under both
  // patterns.
  std::snprintf(name, sizeof name, digits == 3 ? "q%03d.img" : "q%04d.img", frame);
  return name;
}
