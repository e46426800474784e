// HiPic frame row reader. A frame file holds a 64-byte header, a comment of
// comment_len bytes and the rows, width 16-bit little-endian samples each.
// Every call opens the file, reads the header, the comment and the row (or
// the block of consecutive rows) asked for with positioned reads, and closes
// the file again.
#include "hipic.h"

#include <fcntl.h>
#include <sys/uio.h>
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

namespace {

// Opens the HiPic file at path and checks its header, comment and width as
// every read does. On success fd is the open file and comment_end the offset
// of row 0; on a failure the file is closed again.
Status OpenHipic(const char* name, HipicHeader* header, std::string* comment, int* fd_out,
                 long long* comment_end_out) {
  // Only a regular file is read: a pipe or a device under a frame's name
  // counts as a file that cannot be opened.
  int fd = OpenInputFile(name);
  if (fd < 0)
    return FailOut(Failure::kBadInput, kHipicCannotOpen, "can not open %s for input\n", name);

  unsigned char first[kFirstRead];
  ssize_t got = ReadAt(fd, first, kFirstRead, 0);
  if (got < kHeaderSize) {
    if (got > 0) std::memcpy(header, first, static_cast<size_t>(got));
    close(fd);
    return FailErr(Failure::kBadInput, kHipicShortHeader, "EOF in %s (header)\n", name);
  }
  std::memcpy(header, first, kHeaderSize);

  if (header->ident[0] != 'I' || header->ident[1] != 'M')
    return Refuse(
        fd, FailErr(Failure::kBadInput, kHipicNotHipic, "This is not HiPIc image file.\n"), name);

  const int comment_len = header->comment_len;
  if (comment_len < 0)
    return Refuse(fd,
                  FailErr(Failure::kBadInput, kHipicNoComment,
                          "Connot allocate memory (HiPic_Header.comment)\n"),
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
    return Refuse(fd, FailErr(Failure::kBadInput, kHipicShortComment, "EOF found (comment)\n"),
                  name);
  if (comment != nullptr) *comment = text;

  const int width = header->width;
  if (width < 1 || width > kRowCapacity)
    return Refuse(fd,
                  FailErr(Failure::kBadInput, kHipicBadWidth,
                          "Image width %d out of range (1..%d)\n", width, kRowCapacity),
                  name);
  *fd_out = fd;
  *comment_end_out = comment_end;
  return Status();
}

// Byte offset of row r, or false when it cannot be represented with count
// rows after it.
bool RowOffset(long r, int width, long long comment_end, long long count, long long* offset) {
  long long skip = 0;
  const long long row_bytes = 2LL * width;
  long long span = 0;
  return !__builtin_mul_overflow(static_cast<long long>(r), row_bytes, &skip) &&
         !__builtin_add_overflow(skip, comment_end, offset) &&
         !__builtin_mul_overflow(count, row_bytes, &span) && *offset <= LLONG_MAX - span;
}

}  // namespace

Status ReadHipic(const std::string& path, long r, std::vector<int16_t>* row, HipicHeader* header,
                 std::string* comment) {
  const char* name = path.c_str();
  int fd = -1;
  long long comment_end = 0;
  Status opened = OpenHipic(name, header, comment, &fd, &comment_end);
  if (!opened.ok()) return opened;
  if (row == nullptr) {
    close(fd);
    return Status();
  }

  // Row r starts r * width * 2 bytes after the end of the comment.
  const int width = header->width;
  if (r < 0)
    return Refuse(fd, FailErr(Failure::kBadArgument, kHipicBadRow, " Error seeking %s.\n", name),
                  name);
  long long offset = 0;
  const size_t row_bytes = static_cast<size_t>(width) * sizeof(int16_t);
  if (!RowOffset(r, width, comment_end, 1, &offset))
    return Refuse(fd, FailErr(Failure::kBadInput, RowCode(r), " Error seeking %s.\n", name), name);

  row->resize(static_cast<size_t>(width));
  const ssize_t got = ReadAt(fd, row->data(), row_bytes, static_cast<off_t>(offset));
  if (got < 0 && (errno == ESPIPE || errno == EINVAL || errno == EOVERFLOW))
    return Refuse(fd, FailErr(Failure::kBadInput, RowCode(r), " Error seeking %s.\n", name), name);
  const long samples = got < 0 ? 0 : static_cast<long>(got) / 2;
  if (samples != width)
    return Refuse(fd,
                  FailErr(Failure::kBadInput, RowCode(r), " Error reading %s at %ld (%ld)\n", name,
                          r, samples),
                  name);
  close(fd);
  return Status();
}

Status ReadHipicRows(const std::string& path, long r, int count, int width, int16_t* const* rows,
                     HipicHeader* header, int* complete) {
  *complete = 0;
  const char* name = path.c_str();
  int fd = -1;
  long long comment_end = 0;
  Status opened = OpenHipic(name, header, nullptr, &fd, &comment_end);
  if (!opened.ok()) return opened;
  if (r < 0)
    return Refuse(fd, FailErr(Failure::kBadArgument, kHipicBadRow, " Error seeking %s.\n", name),
                  name);

  // What cannot be reached or read is left to the row-by-row reader.
  long long offset = 0;
  if (header->width == width && count > 0 && count <= kMaxBlockRows &&
      RowOffset(r, width, comment_end, count, &offset)) {
    const size_t row_bytes = static_cast<size_t>(width) * sizeof(int16_t);
    const size_t total = row_bytes * static_cast<size_t>(count);
    size_t done = 0;
    while (done < total) {
      // The rows not yet read in full, the first of them from where it stopped.
      iovec parts[kMaxBlockRows];
      int n = 0;
      for (size_t k = done / row_bytes, within = done % row_bytes;
           k < static_cast<size_t>(count); ++k, within = 0)
        parts[n++] = {reinterpret_cast<char*>(rows[k]) + within, row_bytes - within};
      const ssize_t got = preadv(fd, parts, n, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    *complete = static_cast<int>(done / row_bytes);
  }
  close(fd);
  return Status();
}
