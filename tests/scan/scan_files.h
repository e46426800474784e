// Hand-made scan files for the scan input tests: HiPic frames and scan logs
// in a scratch folder, and what a status says on each channel.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hipic.h"
#include "status.h"
#include "test_support.h"

// The bytes of a HiPic file: "IM", comment length, width, height, 56 bytes
// of rest, the comment and the samples, all little-endian.
inline std::string HipicBytes(int width, int height, const std::vector<int16_t>& samples,
                              const std::string& comment = "") {
  std::string bytes(64, '\0');
  bytes[0] = 'I';
  bytes[1] = 'M';
  auto put16 = [&bytes](size_t at, int v) {
    bytes[at] = static_cast<char>(v & 0xff);
    bytes[at + 1] = static_cast<char>((v >> 8) & 0xff);
  };
  put16(2, static_cast<int>(comment.size()));
  put16(4, width);
  put16(6, height);
  for (int k = 8; k < 64; ++k) bytes[k] = static_cast<char>(k);
  bytes += comment;
  for (int16_t s : samples) {
    bytes += static_cast<char>(s & 0xff);
    bytes += static_cast<char>((s >> 8) & 0xff);
  }
  return bytes;
}

// Overwrites the signed 16-bit field at byte offset at of a file's bytes.
inline void Patch16(std::string& bytes, size_t at, int v) {
  bytes[at] = static_cast<char>(v & 0xff);
  bytes[at + 1] = static_cast<char>((v >> 8) & 0xff);
}

// A frame file whose rows all hold filler except row layer, which holds row.
inline void WriteFrameRow(const std::string& path, const std::vector<int>& row, long layer,
                          int height, int16_t filler = 7) {
  const size_t width = row.size();
  std::vector<int16_t> samples(width * height, filler);
  for (size_t p = 0; p < width; ++p) samples[layer * width + p] = static_cast<int16_t>(row[p]);
  WriteFile(path, HipicBytes(static_cast<int>(width), height, samples, "test frame"));
}

// The messages of a status on one channel, joined.
inline std::string Printed(const Status& status, Channel channel) {
  std::string text;
  for (const Message& m : status.messages)
    if (m.channel == channel) text += m.text;
  return text;
}
inline std::string Out(const Status& status) { return Printed(status, Channel::kOut); }
inline std::string Err(const Status& status) { return Printed(status, Channel::kErr); }

// Every test has a fresh scratch folder for its scan.
class ScanFolderTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.file(name); }
  TempDir dir_;
};
