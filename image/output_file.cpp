#include "output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <utility>

#include "pending_temporaries.h"

namespace {

// Six characters for a temporary's name; unpredictable where the system gives
// random bytes, distinct within the process in any case.
std::string RandomSuffix() {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<uint64_t> counter{0};
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    bits = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
           static_cast<uint64_t>(getpid()) << 32;
  }
  bits += ++counter * 0xD1B54A32D192ED03ull;
  std::string suffix(6, 'x');
  for (char& c : suffix) {
    c = kAlphabet[bits % 62];
    bits /= 62;
  }
  return suffix;
}

// Whether the entry under name may be replaced by a file: nothing there, a
// regular file, a symbolic link (replaced, never followed) or a folder (the
// rename then fails as it should). A named pipe, a device or a socket is
// never replaced: the name belongs to something other than a file.
bool MayReplace(const std::string& name) {
  struct stat st;
  if (lstat(name.c_str(), &st) != 0) return true;
  return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode);
}

}  // namespace

std::string FolderOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

int SyncFolder(const std::string& folder) {
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  int error = fsync(dir) == 0 ? 0 : errno;
  if (error == EINVAL) error = 0;
  close(dir);
  return error;
}

OutputFile::OutputFile(std::string name) : name_(std::move(name)) {}

OutputFile::~OutputFile() {
  Discard();
  DropEarlier();
}

bool OutputFile::Fail(OutputFailure failure, int error) {
  failure_ = failure;
  error_ = error;
  return false;
}

bool OutputFile::Create() {
  if (fd_ >= 0 || !temporary_.empty()) return Fail(OutputFailure::kCreate, EBUSY);
  const size_t slash = name_.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : name_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? name_ : name_.substr(slash + 1);
  if (base.empty()) return Fail(OutputFailure::kCreate, EISDIR);
  if (!MayReplace(name_)) return Fail(OutputFailure::kCreate, EEXIST);
  // O_EXCL fails on any existing entry, a dangling symbolic link included;
  // O_NOFOLLOW says the same for systems that would follow one.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  // The writer's process id in the name lets a later run tell a temporary
  // left by a killed writer from one still being written.
  const std::string stem = folder + "." + base + "." + std::to_string(getpid()) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = stem + RandomSuffix();
    // Registered before it exists, so that a stop signal never leaves it
    // behind unregistered; the name is this process's alone.
    const int slot = RegisterPendingTemporary(temporary.c_str());
    const int fd = open(temporary.c_str(), flags, 0666);
    if (fd >= 0) {
      fd_ = fd;
      temporary_ = temporary;
      slot_ = slot;
      failure_ = OutputFailure::kNone;
      error_ = 0;
      return true;
    }
    const int error = errno;
    ForgetPendingTemporary(slot);
    if (error != EEXIST) return Fail(OutputFailure::kCreate, error);
  }
  return Fail(OutputFailure::kCreate, EEXIST);
}

FILE* OutputFile::Stream() {
  if (stream_ == nullptr && fd_ >= 0) {
    stream_ = fdopen(fd_, "wb");
    if (stream_ == nullptr) Fail(OutputFailure::kWrite, errno);
  }
  return stream_;
}

void OutputFile::CloseQuietly() {
  if (stream_ != nullptr) {
    std::fclose(stream_);  // closes fd_ as well
  } else if (fd_ >= 0) {
    close(fd_);
  }
  stream_ = nullptr;
  fd_ = -1;
}

bool OutputFile::Commit() { return Finish() && Place(); }

bool OutputFile::Finish() {
  if (fd_ < 0) return Fail(OutputFailure::kWrite, EBADF);
  int error = 0;
  errno = 0;
  if (stream_ != nullptr && (std::fflush(stream_) != 0 || std::ferror(stream_))) {
    error = errno != 0 ? errno : EIO;
  }
  // A writer by name must have written to the file Create made.
  struct stat held, named;
  if (error == 0 && fstat(fd_, &held) != 0) error = errno;
  if (error == 0 && (lstat(temporary_.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
                     named.st_ino != held.st_ino)) {
    error = ESTALE;
  }
  if (error == 0 && fsync(fd_) != 0) error = errno;
  if (error == 0) {
    // After fsync a close has nothing left to report but its own failure.
    const int closed = stream_ != nullptr ? std::fclose(stream_) : close(fd_);
    stream_ = nullptr;
    fd_ = -1;
    if (closed != 0) error = errno != 0 ? errno : EIO;
  }
  if (error != 0) {
    Discard();
    return Fail(OutputFailure::kWrite, error);
  }
  finished_ = true;
  return true;
}

bool OutputFile::PlaceKeepingEarlier() {
  if (!finished_ || temporary_.empty()) return Fail(OutputFailure::kPlace, EBADF);
  earlier_.clear();
  struct stat st;
  if (lstat(name_.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
    // A second name in the same folder, shaped as a temporary of the name
    // (so that a run killed meanwhile leaves it to the next run's sweep).
    const size_t slash = name_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : name_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? name_ : name_.substr(slash + 1);
    const std::string stem = folder + "." + base + "." + std::to_string(getpid()) + ".";
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
      const std::string kept = stem + RandomSuffix();
      error = linkat(AT_FDCWD, name_.c_str(), AT_FDCWD, kept.c_str(), 0) == 0 ? 0 : errno;
      if (error == 0) earlier_ = kept;
    }
    if (error != 0) {
      Discard();
      return Fail(OutputFailure::kPlace, error);
    }
  }
  if (!Place()) {
    DropEarlier();
    return false;
  }
  kept_ = true;
  return true;
}

bool OutputFile::RestoreEarlier() {
  if (!kept_) return true;  // nothing placed: the name is as it was
  kept_ = false;
  const int moved = earlier_.empty() ? unlink(name_.c_str()) : std::rename(earlier_.c_str(), name_.c_str());
  const int error = moved == 0 ? SyncFolder(FolderOf(name_)) : errno;
  earlier_.clear();
  return error == 0 ? true : Fail(OutputFailure::kPlace, error);
}

void OutputFile::DropEarlier() {
  if (!earlier_.empty()) unlink(earlier_.c_str());
  earlier_.clear();
  kept_ = false;
}

bool OutputFile::Place() {
  if (!finished_ || temporary_.empty()) return Fail(OutputFailure::kPlace, EBADF);
  int error = 0;
  // Checked again: a pipe or device may have taken the name meanwhile.
  if (!MayReplace(name_)) error = EEXIST;
  if (error == 0 && std::rename(temporary_.c_str(), name_.c_str()) != 0) error = errno;
  if (error != 0) {
    Discard();
    return Fail(OutputFailure::kPlace, error);
  }
  temporary_.clear();
  finished_ = false;
  ForgetPendingTemporary(slot_);
  slot_ = -1;
  error = SyncFolder(FolderOf(name_));
  if (error != 0) return Fail(OutputFailure::kWrite, error);
  return true;
}

void OutputFile::Discard() {
  CloseQuietly();
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  finished_ = false;
  ForgetPendingTemporary(slot_);
  slot_ = -1;
}
