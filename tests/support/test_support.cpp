/*
 * Scratch folders, child-process runners and whole-file helpers for the tests. RunProgram forks,
 * sends the child's standard output and error to files inside its own TempDir, applies the
 * environment and execs. It then waits with wait4 to get the exit status and peak resident memory
 * before reading the captured files; the TempDir is removed when the function returns.
 * RunProgramWithFileLimit instead drains two pipes with poll, so the file-size limit it sets in
 * the child never cuts the captured output. FileSizeLimit lowers this process's own limit and
 * ignores SIGXFSZ for its lifetime, restoring both in its destructor.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so the buffer ends up holding the created
  // folder's name; on failure the constructor throws, so a TempDir never exists without its
  // folder.
  std::string pattern = (std::filesystem::temp_directory_path() / "cbptest.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing, even if the folder is already
  // gone.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const std::map<std::string, std::string>& env,
                     unsigned seconds) {
  // Output goes to files rather than pipes, so the parent can simply block in wait4 without the
  // child stalling on a full pipe.
  TempDir capture;
  const std::string out_path = capture.file("out");
  const std::string err_path = capture.file("err");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    // Any setup failure exits with 127, the same status as a failed execv below.
    if (out < 0 || err < 0 || in < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // The environment changes happen only in the child, so the test process's own environment is
    // untouched.
    for (const auto& [name, value] : env) {
      if (value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The pending alarm survives execv, and SIGALRM's default action ends the program, giving
    // status 128 + 14 = 142.
    if (seconds > 0) alarm(seconds);  // kept across execv
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int wstatus = 0;
  rusage usage{};
  wait4(pid, &wstatus, 0, &usage);
  RunResult result;
  // For example, exit(2) gives 2, and a kill by SIGKILL (9) gives 137.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.peak_kib = usage.ru_maxrss;
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  return result;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// For "a\tb": the tab is at 1, giving field "a" and start 2; the next find returns npos, and
// substr(2, npos - 2) takes the rest, "b". A trailing tab yields a final empty field.
std::vector<std::string> SplitTabs(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = text.find('\t', start);
    fields.push_back(text.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

FileSizeLimit::FileSizeLimit(long bytes) {
  rlimit limit;
  // Only the soft limit is lowered; the hard limit stays as read.
  getrlimit(RLIMIT_FSIZE, &limit);
  saved_soft = static_cast<long>(limit.rlim_cur);
  saved_hard = static_cast<long>(limit.rlim_max);
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the test; the
  // previous handler is kept for the destructor.
  saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit;
  limit.rlim_cur = static_cast<rlim_t>(saved_soft);
  limit.rlim_max = static_cast<rlim_t>(saved_hard);
  // Raising the soft limit back to its saved value is allowed because the hard limit never
  // changed.
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, saved_handler);
}

RunResult RunProgramWithFileLimit(const std::string& program,
                                  const std::vector<std::string>& args, const std::string& cwd,
                                  long bytes, bool size_signal) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    if (in < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    // An ignored disposition survives execv and a default one stays default, so this choice
    // reaches the program.
    signal(SIGXFSZ, size_signal ? SIG_DFL : SIG_IGN);
    rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    // Only the soft limit is set; the pipes on descriptors 1 and 2 are not regular files, so the
    // limit does not cut them.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent must close its write ends, or read would never return 0 and the loop would not end.
  close(out[1]);
  close(err[1]);
  RunResult result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&result.out, &result.err};
  int open_pipes = 2;
  // Both pipes are read as data arrives, so the child cannot block on a full stderr pipe while the
  // parent waits on stdout.
  while (open_pipes > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      // A closed entry has fd -1, which poll ignores; POLLHUP also sets revents, and the read then
      // returns 0.
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[k]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open_pipes;
      }
    }
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path))
    names.push_back(entry.path().filename().string());
  // directory_iterator gives no defined order and skips "." and "..", so sorting makes the lists
  // comparable.
  std::sort(names.begin(), names.end());
  return names;
}
