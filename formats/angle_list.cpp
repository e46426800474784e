// Angle list files.
#include "angle_list.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "format_status.h"
#include "input_file.h"

namespace {

// An empty string counts as blank, so a line that ends right after its number passes.
bool IsBlank(const char* text) {
  for (; *text != '\0'; ++text)
    if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') return false;
  return true;
}

}  // namespace

Status ReadAngleList(const std::string& path, std::vector<double>* angles) {
  angles->clear();
  FILE* f = OpenInputStream(path);
  if (f == nullptr)
    return FailErr(Failure::kBadInput, kFormatCannotOpen, "cannot open angle file %s: %s\n",
                   path.c_str(), std::strerror(errno));
  Status status;
  std::string line;
  int number = 0;
  int c = 0;
  // Lines are read a character at a time, so lines of any length are taken, and so is a last line
  // with no newline. Reading stops at the first bad line, and angles keeps the values read before
  // it.
  while (status.ok() && c != EOF) {
    line.clear();
    while ((c = std::fgetc(f)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    // A file ending in a newline yields an empty read at EOF, which is not counted as a line.
    if (c == EOF && line.empty()) break;
    ++number;
    const char* text = line.c_str();
    while (*text == ' ' || *text == '\t') ++text;
    // Leading blanks are skipped first, so an indented '#' still marks a comment.
    if (*text == '#' || IsBlank(text)) continue;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // The whole rest of the line must be blank: "  -30 " passes, "12.5 deg" fails. strtod accepts
    // "inf" and "nan", which isfinite rejects. A NUL byte would hide the text after it from c_str,
    // so it is refused.
    if (end == text || !IsBlank(end) || !std::isfinite(value) || line.find('\0') != std::string::npos)
      status = FailErr(Failure::kBadInput, kFormatBadAngles,
                       "%s line %d: not an angle in degrees: %.40s\n", path.c_str(), number,
                       line.c_str());
    else
      angles->push_back(value);
  }
  // A read error is reported only when every line parsed.
  if (status.ok() && std::ferror(f))
    status =
        FailErr(Failure::kBadInput, kFormatCannotOpen, "cannot read angle file %s\n", path.c_str());
  std::fclose(f);
  return status;
}
