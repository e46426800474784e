// The frame reader on any file and row: the result code is the one the
// file's bytes call for, a row read is the row stored there, and every
// failure says what it is and names the file.
//
// Input: a row number (2 bytes, signed, little-endian), then the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "hipic.h"

namespace {

int16_t Int16At(const uint8_t* bytes) {
  return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | bytes[1] << 8));
}

// The code the file's bytes call for, in the order the reader checks them.
int ExpectedCode(const uint8_t* file, size_t size, long r) {
  if (size < 64) return kHipicShortHeader;
  if (file[0] != 'I' || file[1] != 'M') return kHipicNotHipic;
  const int comment_len = Int16At(file + 2);
  if (comment_len < 0) return kHipicNoComment;
  if (size < 64 + static_cast<size_t>(comment_len)) return kHipicShortComment;
  const int width = Int16At(file + 4);
  if (width < 1 || width > kRowCapacity) return kHipicBadWidth;
  if (r < 0) return kHipicBadRow;
  const size_t row_end = 64 + static_cast<size_t>(comment_len) +
                         (static_cast<size_t>(r) + 1) * static_cast<size_t>(width) * 2;
  return row_end > size ? static_cast<int>(r + 1) : 0;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const long r = Int16At(data);
  const uint8_t* file = data + 2;
  const size_t file_size = size - 2;
  const std::string path = FuzzPath("q001.img");
  WriteBytes(path, file, file_size);

  const std::vector<int16_t> untouched = {1, 2, 3};
  std::vector<int16_t> row = untouched;
  HipicHeader header;
  std::string comment;
  const Status status = ReadHipic(path, r, &row, &header, &comment);

  const int expected = ExpectedCode(file, file_size, r);
  FUZZ_CHECK(status.code == expected);
  if (expected == 0) {
    FUZZ_CHECK(status.messages.empty());
    const int comment_len = Int16At(file + 2);
    const int width = Int16At(file + 4);
    FUZZ_CHECK(static_cast<int>(row.size()) == width);
    const size_t at = 64 + static_cast<size_t>(comment_len) + static_cast<size_t>(r) * width * 2;
    FUZZ_CHECK(std::memcmp(row.data(), file + at, static_cast<size_t>(width) * 2) == 0);
    FUZZ_CHECK(comment == std::string(reinterpret_cast<const char*>(file + 64), comment_len));
    FUZZ_CHECK(std::memcmp(&header, file, 64) == 0);
    // The header alone is read the same way.
    HipicHeader alone;
    FUZZ_CHECK(ReadHipic(path, r, nullptr, &alone).ok());
    FUZZ_CHECK(std::memcmp(&alone, file, 64) == 0);
    return 0;
  }

  FUZZ_CHECK(!status.messages.empty());
  const std::string first = status.messages.front().text;
  const std::string last = status.messages.back().text;
  const std::string named = "File name = " + path + "\n";
  switch (expected) {
    case kHipicShortHeader:
      FUZZ_CHECK(first == "EOF in " + path + " (header)\n");
      break;
    case kHipicNotHipic:
      FUZZ_CHECK(first == "This is not HiPIc image file.\n" && last == named);
      break;
    case kHipicNoComment:
      FUZZ_CHECK(first == "Connot allocate memory (HiPic_Header.comment)\n" && last == named);
      break;
    case kHipicShortComment:
      FUZZ_CHECK(first == "EOF found (comment)\n" && last == named);
      break;
    case kHipicBadWidth:
      FUZZ_CHECK(first.rfind("Image width ", 0) == 0 && last == named);
      break;
    case kHipicBadRow:
      FUZZ_CHECK(first == " Error seeking " + path + ".\n" && last == named);
      break;
    default:  // r + 1: the row lies beyond the end of the file
      FUZZ_CHECK(first.rfind(" Error reading " + path + " at ", 0) == 0 && last == named);
      break;
  }
  for (const Message& m : status.messages) FUZZ_CHECK(m.channel == Channel::kErr);
  FUZZ_CHECK(EndsWith(last, "\n"));
  // A file refused before its row leaves the caller's row as it was.
  if (expected < 0) FUZZ_CHECK(row == untouched);
  return 0;
}
