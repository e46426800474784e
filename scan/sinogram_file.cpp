// Sinogram header and values as prepared for sinorec by another tool.
#include "sinogram_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "input_file.h"
#include "numbers.h"

namespace {

// The next header value: at most 19 characters of one line; "" at the end.
std::string HeaderLine(FILE* in) {
  // fgets stops after 19 characters, leaving the rest of a longer line to be read as the next
  // value; the kept newline is where strtol and strtod stop.
  char line[20];
  std::memset(line, 0, sizeof line);
  // At end of file or on an error the value is empty and so reads as 0.
  if (std::fgets(line, sizeof line, in) == nullptr) line[0] = '\0';
  return line;
}

// Only the low 16 bits survive, as a signed number: "70000" gives 4464 and "40000" gives -25536;
// text without a leading number gives 0.
int16_t Low16(const std::string& text) {
  const long v = std::strtol(text.c_str(), nullptr, 10);
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned long>(v) & 0xffffu));
}

// Reads count bytes at the file's start; returns the bytes read.
size_t ReadAll(int fd, char* buffer, size_t count) {
  // read may return fewer bytes than asked; an interrupted call is retried, while end of file or
  // an error ends the loop with the bytes so far.
  size_t done = 0;
  while (done < count) {
    const ssize_t got = read(fd, buffer + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

}  // namespace

Status ReadSinogramHeader(const std::string& path, SinogramHeader* header) {
  FILE* in = OpenInputStream(path);
  if (in == nullptr)
    return FailOut(Failure::kBadInput, kSinogramCannotOpen, "can not open %s for input\n",
                   path.c_str());
  // The six lines are read in this order and none is checked here; CheckSinogramHeader does that.
  header->N = Low16(HeaderLine(in));
  header->M = Low16(HeaderLine(in));
  header->layer = Low16(HeaderLine(in));
  header->centre = std::strtod(HeaderLine(in).c_str(), nullptr);
  header->TAM = std::strtod(HeaderLine(in).c_str(), nullptr);
  header->TASD = std::strtod(HeaderLine(in).c_str(), nullptr);
  std::fclose(in);
  return Status();
}

Status CheckSinogramHeader(const SinogramHeader& header, const std::string& name) {
  if (header.N < 1 || header.M < 1)
    return FailErr(Failure::kBadInput, kSinogramBadSize,
                   "bad sinogram size in %s : width %d, projections %d\n", name.c_str(), header.N,
                   header.M);
  if (!(std::fabs(header.centre) <= kCentreLimit))  // NaN fails too
    return FailErr(Failure::kBadInput, kSinogramBadCentre, "bad rotation centre in %s : %g\n",
                   name.c_str(), header.centre);
  return Status();
}

Status ReadSinogramValues(const std::string& path, int N, int M, std::vector<double>* values) {
  const int fd = OpenInputFile(path);
  if (fd < 0)
    return FailOut(Failure::kBadInput, kSinogramCannotOpen, "can not open %s for input\n",
                   path.c_str());
  // The size the file claims to hold decides before any memory is taken.
  const size_t count = static_cast<size_t>(N) * static_cast<size_t>(M);
  struct stat st;
  // Only whole doubles count; a failed fstat or an empty file gives 0, below any count since N and
  // M are at least 1.
  const size_t held = fstat(fd, &st) == 0 && st.st_size > 0
                          ? static_cast<size_t>(st.st_size) / sizeof(double)
                          : 0;
  size_t got = 0;
  // N = 512 and M = 360 need 1474560 bytes; a smaller file is refused without allocating, its
  // message giving the doubles it holds.
  if (held >= count) {
    try {
      values->resize(count);
    } catch (const std::bad_alloc&) {
      close(fd);
      return FailErr(Failure::kNoMemory, kSinogramNoMemory, "memory allocation error.\n");
    }
    got = ReadAll(fd, reinterpret_cast<char*>(values->data()), count * sizeof(double)) /
          sizeof(double);
  } else {
    got = held;
  }
  close(fd);
  if (got < count) {
    // A short read also frees the memory the resize took.
    values->clear();
    values->shrink_to_fit();
    return FailErr(Failure::kBadInput, kSinogramShort, "error in reading sinogram (%d)\n",
                   static_cast<int>(got));
  }
  return Status();
}
