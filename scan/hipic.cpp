// HiPic frame row reader. A frame file holds a 64-byte header, a comment of
// comment_len bytes and the rows, width 16-bit little-endian samples each.
// Every call opens the file, reads the header, the comment and the one row
// asked for with positioned reads, and closes the file again.
#include "hipic.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "scanlog.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "HiPic files are read as stored: little-endian hosts only"
#endif

static_assert(offsetof(HiPic_Header, comment_len) == 2 && offsetof(HiPic_Header, width) == 4 &&
                  offsetof(HiPic_Header, height) == 6 && offsetof(HiPic_Header, rest) == 8 &&
                  offsetof(HiPic_Header, comment) >= 64,
              "HiPic_Header must start with the 64 header bytes");

int16_t N;
const char* darkfile = "dark.img";
const char* flhead = "q";

namespace {

const int kHeaderSize = 64;
const int kNameSize = 32;
// The first read takes the header and, for most files, the whole comment.
const int kFirstRead = 4096;

// Header and comment of the frame being read, and the comment's NUL; the
// comment pointer of the caller's record points in here during a call.
unsigned char head[kHeaderSize + INT16_MAX + 1];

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

// Ends a call: the comment lives only during the call, the file is closed.
int Finish(int fd, HiPic_Header* header, int code) {
  header->comment = nullptr;
  close(fd);
  return code;
}

}  // namespace

void frame_name(int frame, char* name) {
  if (frame == 0)
    std::snprintf(name, kNameSize, "%s", darkfile);
  else if (iFlag == 0)
    std::snprintf(name, kNameSize, "%s%03d.img", flhead, frame);
  else
    std::snprintf(name, kNameSize, "%s%04d.img", flhead, frame);
}

int read_hipic(int frame, int16_t* row, HiPic_Header* header, long r) {
  char name[kNameSize];
  frame_name(frame, name);

  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::printf("can not open %s for input\n", name);
    return kHipicCannotOpen;
  }

  ssize_t got = ReadAt(fd, head, kFirstRead, 0);
  if (got < kHeaderSize) {
    if (got > 0) std::memcpy(header, head, static_cast<size_t>(got));
    std::fprintf(stderr, "EOF in %s (header)\n", name);
    return Finish(fd, header, kHipicShortHeader);
  }
  std::memcpy(header, head, kHeaderSize);

  if (header->ident[0] != 'I' || header->ident[1] != 'M') {
    std::fprintf(stderr, "This is not HiPIc image file.\n");
    std::fprintf(stderr, "File name = %s\n", name);
    return Finish(fd, header, kHipicNotHipic);
  }

  const int comment_len = header->comment_len;
  if (comment_len < 0) {
    std::fprintf(stderr, "Connot allocate memory (HiPic_Header.comment)\n");
    std::fprintf(stderr, "File name = %s\n", name);
    return Finish(fd, header, kHipicNoComment);
  }
  const ssize_t comment_end = kHeaderSize + comment_len;
  if (got < comment_end && got == kFirstRead) {
    ssize_t more = ReadAt(fd, head + got, static_cast<size_t>(comment_end - got), got);
    if (more > 0) got += more;
  }
  if (got < comment_end) {
    std::fprintf(stderr, "EOF found (comment)\n");
    std::fprintf(stderr, "File name = %s\n", name);
    return Finish(fd, header, kHipicShortComment);
  }
  head[comment_end] = '\0';
  header->comment = reinterpret_cast<char*>(head + kHeaderSize);

  const int width = header->width;
  if (width < 1 || width > kRowCapacity) {
    std::fprintf(stderr, "Image width %d out of range (1..%d)\n", width, kRowCapacity);
    std::fprintf(stderr, "File name = %s\n", name);
    return Finish(fd, header, kHipicBadWidth);
  }

  // Row r starts r * width * 2 bytes after the end of the comment.
  if (r < 0) {
    std::fprintf(stderr, " Error seeking %s.\n", name);
    std::fprintf(stderr, "File name = %s\n", name);
    return Finish(fd, header, kHipicBadRow);
  }
  long long skip = 0, offset = 0;
  const size_t row_bytes = static_cast<size_t>(width) * sizeof(int16_t);
  if (__builtin_mul_overflow(static_cast<long long>(r), 2LL * width, &skip) ||
      __builtin_add_overflow(skip, static_cast<long long>(comment_end), &offset) ||
      offset > LLONG_MAX - static_cast<long long>(row_bytes)) {
    std::fprintf(stderr, " Error seeking %s.\n", name);
    std::fprintf(stderr, "File name = %s\n", name);
    return Finish(fd, header, RowCode(r));
  }

  got = ReadAt(fd, row, row_bytes, static_cast<off_t>(offset));
  if (got < 0 && (errno == ESPIPE || errno == EINVAL || errno == EOVERFLOW)) {
    std::fprintf(stderr, " Error seeking %s.\n", name);
    std::fprintf(stderr, "File name = %s\n", name);
    return Finish(fd, header, RowCode(r));
  }
  const long samples = got < 0 ? 0 : static_cast<long>(got) / 2;
  if (samples != width) {
    std::fprintf(stderr, " Error reading %s at %ld (%ld)\n", name, r, samples);
    std::fprintf(stderr, "File name = %s\n", name);
    return Finish(fd, header, RowCode(r));
  }

  N = static_cast<int16_t>(width);
  return Finish(fd, header, 0);
}
