// Helpers shared by the test suites: scratch folders and running programs.
#pragma once

#include <map>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes away.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

struct RunResult {
  int status;          // exit status, or 128 + signal number when killed
  std::string out;     // standard output
  std::string err;     // standard error
  long peak_kib = 0;   // the program's largest resident memory, KiB
};

// Runs program with args in folder cwd, with the variables in env set (an
// empty value unsets the variable), and collects its output. With seconds
// above 0 a program still running after that long is ended by SIGALRM
// (status 128 + 14).
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd,
                     const std::map<std::string, std::string>& env = {}, unsigned seconds = 0);

// Whole-file helpers.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);

// The tab-separated fields of text (an empty text is one empty field).
std::vector<std::string> SplitTabs(const std::string& text);

// While it lives, files this process (and the programs it starts) writes
// can grow to at most `bytes`; a write beyond fails with EFBIG instead of
// ending the process. For provoking write failures on ordinary files.
struct FileSizeLimit {
  explicit FileSizeLimit(long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  long saved_soft, saved_hard;
  void (*saved_handler)(int);
};

// Like RunProgram, with the program's files limited to `bytes` each (its
// standard output and error go through pipes, so they are not limited).
// SIGXFSZ is ignored for the program unless size_signal is true: then the
// program meets the limit as it would by default, with the signal.
RunResult RunProgramWithFileLimit(const std::string& program,
                                  const std::vector<std::string>& args, const std::string& cwd,
                                  long bytes, bool size_signal = false);

// The names in a folder, "." and ".." left out, sorted.
std::vector<std::string> ListFolder(const std::string& path);
