/*
 * Gives each fuzz harness a scratch folder, made once under the temporary directory and removed
 * along with everything in it when the function-local static is destroyed. Helpers build paths in
 * the folder, write whole files, and empty it between inputs. Every failure in setting up the
 * folder or writing a file aborts, so a harness never runs against files that are missing or only
 * half written.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

struct Folder {
  Folder() {
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "cbpfuzz.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = pattern;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

}  // namespace

const std::string& FuzzFolder() {
  static Folder folder;
  return folder.path;
}

std::string FuzzPath(const std::string& name) { return FuzzFolder() + "/" + name; }

void WriteBytes(const std::string& path, const void* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror(path.c_str());
    std::abort();
  }
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  // write may write fewer bytes than asked, so this loops; a result of 0 aborts rather than
  // looping forever.
  while (done < size) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n <= 0) {
      std::perror(path.c_str());
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
}

void ClearFuzzFolder() {
  std::error_code ec;
  // The error_code overloads make any failure to list or remove entries silent instead of
  // throwing.
  for (const auto& entry : std::filesystem::directory_iterator(FuzzFolder(), ec))
    std::filesystem::remove_all(entry.path(), ec);
}

void FuzzFailure(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}
