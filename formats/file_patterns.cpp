// Glob patterns and folders expanded to sorted file lists.
#include "file_patterns.h"

#include <glob.h>
#include <sys/stat.h>

#include <algorithm>

#include "format_status.h"

namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Appends the regular files that pattern matches.
void Glob(const std::string& pattern, std::vector<std::string>* files) {
  glob_t found{};
  if (glob(pattern.c_str(), 0, nullptr, &found) == 0)
    for (size_t k = 0; k < found.gl_pathc; ++k)
      if (IsRegularFile(found.gl_pathv[k])) files->push_back(found.gl_pathv[k]);
  globfree(&found);
}

}  // namespace

Status ExpandFilePattern(const std::string& pattern, const char* what,
                         std::vector<std::string>* files) {
  files->clear();
  if (IsFolder(pattern)) {
    const std::string folder = pattern.back() == '/' ? pattern : pattern + "/";
    Glob(folder + "*.tif", files);
    Glob(folder + "*.tiff", files);
  } else {
    Glob(pattern, files);
  }
  std::sort(files->begin(), files->end());
  if (files->empty())
    return FailErr(Failure::kBadInput, kFormatCannotOpen, "no %s files match %s\n", what,
                   pattern.c_str());
  return Status();
}
