// HiPic frame row reader. A frame file holds a 64-byte header, a comment of
// comment_len bytes and the rows, width 16-bit little-endian samples each.
// Every call opens the file, reads the header, the comment and the one row
// asked for with positioned reads, and closes the file again.
#include "hipic.h"

#include <unistd.h>

#include <errno.h>
#include <climits>
#include <cstdio>
#include <cstring>

#include "input_file.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "HiPic files are read as stored: little-endian hosts only"
#endif

namespace {

const int kHeaderSize = 64;
// The first read takes the header and, for most files, the whole comment.
const int kFirstRead = 4096;

// Reads up to count bytes at offset; returns the bytes read (short only at
// the end of the file or on an error, which leaves errno set), or -1 when
// nothing could be read because of an error.
ssize_t ReadAt(int fd, void* buffer, size_t count, off_t offset) {
  size_t done = 0;
  while (done < count) {
    ssize_t got = pread(fd, static_cast<char*>(buffer) + done, count - done,
                        offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

int RowCode(long r) { return r < INT_MAX ? static_cast<int>(r + 1) : INT_MAX; }

// A failure after the file was found to be what it is: the file is closed
// and "File name = %s\n" follows the failure's own message.
Status Refuse(int fd, Status failure, const char* name) {
  close(fd);
  AddErr(&failure, "File name = %s\n", name);
  return failure;
}

}  // namespace

std::string FrameName(int frame, int iFlag) {
  char name[32];
  if (frame == 0)
    std::snprintf(name, sizeof name, "dark.img");
  else if (iFlag == 0)
    std::snprintf(name, sizeof name, "q%03d.img", frame);
  else
    std::snprintf(name, sizeof name, "q%04d.img", frame);
  return name;
}

std::string ScanPath(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

Status ReadHipic(const std::string& path, long r, std::vector<int16_t>* row, HipicHeader* header,
                 std::string* comment) {
  const char* name = path.c_str();
  // Only a regular file is read: a pipe or a device under a frame's name
  // counts as a file that cannot be opened.
  int fd = OpenInputFile(path);
  if (fd < 0) return FailOut(kHipicCannotOpen, "can not open %s for input\n", name);

  unsigned char first[kFirstRead];
  ssize_t got = ReadAt(fd, first, kFirstRead, 0);
  if (got < kHeaderSize) {
    if (got > 0) std::memcpy(header, first, static_cast<size_t>(got));
    close(fd);
    return FailErr(kHipicShortHeader, "EOF in %s (header)\n", name);
  }
  std::memcpy(header, first, kHeaderSize);

  if (header->ident[0] != 'I' || header->ident[1] != 'M')
    return Refuse(fd, FailErr(kHipicNotHipic, "This is not HiPIc image file.\n"), name);

  const int comment_len = header->comment_len;
  if (comment_len < 0)
    return Refuse(fd, FailErr(kHipicNoComment, "Connot allocate memory (HiPic_Header.comment)\n"),
                  name);
  const ssize_t comment_end = kHeaderSize + comment_len;
  std::string text;
  if (got >= comment_end) {
    if (comment != nullptr) text.assign(reinterpret_cast<char*>(first) + kHeaderSize, comment_len);
  } else if (got == kFirstRead) {
    // A comment longer than the first read: the rest of it from the file.
    text.assign(reinterpret_cast<char*>(first) + kHeaderSize, kFirstRead - kHeaderSize);
    text.resize(static_cast<size_t>(comment_len));
    ssize_t more = ReadAt(fd, &text[kFirstRead - kHeaderSize],
                          static_cast<size_t>(comment_end - got), got);
    if (more > 0) got += more;
  }
  if (got < comment_end)
    return Refuse(fd, FailErr(kHipicShortComment, "EOF found (comment)\n"), name);
  if (comment != nullptr) *comment = text;

  const int width = header->width;
  if (width < 1 || width > kRowCapacity)
    return Refuse(fd,
                  FailErr(kHipicBadWidth, "Image width %d out of range (1..%d)\n", width,
                          kRowCapacity),
                  name);
  if (row == nullptr) {
    close(fd);
    return Status();
  }

  // Row r starts r * width * 2 bytes after the end of the comment.
  if (r < 0) return Refuse(fd, FailErr(kHipicBadRow, " Error seeking %s.\n", name), name);
  long long skip = 0, offset = 0;
  const size_t row_bytes = static_cast<size_t>(width) * sizeof(int16_t);
  if (__builtin_mul_overflow(static_cast<long long>(r), 2LL * width, &skip) ||
      __builtin_add_overflow(skip, static_cast<long long>(comment_end), &offset) ||
      offset > LLONG_MAX - static_cast<long long>(row_bytes))
    return Refuse(fd, FailErr(RowCode(r), " Error seeking %s.\n", name), name);

  row->resize(static_cast<size_t>(width));
  got = ReadAt(fd, row->data(), row_bytes, static_cast<off_t>(offset));
  if (got < 0 && (errno == ESPIPE || errno == EINVAL || errno == EOVERFLOW))
    return Refuse(fd, FailErr(RowCode(r), " Error seeking %s.\n", name), name);
  const long samples = got < 0 ? 0 : static_cast<long>(got) / 2;
  if (samples != width)
    return Refuse(fd, FailErr(RowCode(r), " Error reading %s at %ld (%ld)\n", name, r, samples),
                  name);
  close(fd);
  return Status();
}
