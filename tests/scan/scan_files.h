// Hand-made scan files for the scan input tests: HiPic frames and scan logs
// in a scratch folder that the tests work in.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "hipic.h"
#include "scanlog.h"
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
inline void WriteFrameRow(const std::string& name, const std::vector<int>& row, long layer,
                          int height, int16_t filler = 7) {
  const size_t width = row.size();
  std::vector<int16_t> samples(width * height, filler);
  for (size_t p = 0; p < width; ++p) samples[layer * width + p] = static_cast<int16_t>(row[p]);
  WriteFile(name, HipicBytes(static_cast<int>(width), height, samples, "test frame"));
}

inline std::string FrameFileName(int frame) {
  char name[32];
  frame_name(frame, name);
  return name;
}

// Every test runs in a fresh scratch folder, with the scan state reset.
class ScanFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    previous_ = here;
    ASSERT_EQ(chdir(dir_.path.c_str()), 0);
    iFlag = 0;
    N = 0;
    M = 0;
    NI0 = 0;
    n_total = 0;
  }
  void TearDown() override { ASSERT_EQ(chdir(previous_.c_str()), 0); }

  TempDir dir_;
  std::string previous_;
};
