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
  int status;       // exit status, or 128 + signal number when killed
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs program with args in folder cwd, with the variables in env set (an
// empty value unsets the variable), and collects its output.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd,
                     const std::map<std::string, std::string>& env = {});

// Whole-file helpers.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);

// The tab-separated fields of text (an empty text is one empty field).
std::vector<std::string> SplitTabs(const std::string& text);
