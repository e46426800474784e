/*
 * Keeps a fixed table of temporary paths this process is writing, so a signal handler can unlink
 * them, and sweeps folders for temporaries left by writers no longer running.
 * RegisterPendingTemporary claims a free slot and ForgetPendingTemporary frees it.
 * RemovePendingTemporaries unlinks every set slot. RemoveStaleTemporaries parses names shaped
 * ".final.pid.six", matches final against a pattern, and removes regular files whose writer
 * process is gone.
 */
#include "pending_temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const size_t kPathBytes = 4096;

// kFilling marks a slot that is claimed but whose path is still being copied; only kSet slots are
// ever unlinked, so a half-copied path is never used.
enum SlotState { kFree = 0, kFilling = 1, kSet = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  char path[kPathBytes];
};

Slot g_slots[kPendingSlots];

static_assert(std::atomic<int>::is_always_lock_free, "slots must be safe to read in a handler");

// The writer's process id in a temporary's name "." final "." pid "." six
// characters, with final handed back; 0 when the name is not of that shape.
pid_t WriterOf(const std::string& name, std::string* final_name) {
  if (name.size() < 4 || name[0] != '.') return 0;
  const size_t random_dot = name.rfind('.');
  // For ".rec.tif.1234.aB3xYz" the last dot precedes the six characters and the one before
  // precedes "1234", giving final "rec.tif" and pid 1234.
  if (random_dot == std::string::npos || name.size() - random_dot - 1 != 6) return 0;
  const size_t pid_dot = name.rfind('.', random_dot - 1);
  if (pid_dot == std::string::npos || pid_dot == 0 || random_dot - pid_dot - 1 == 0 ||
      random_dot - pid_dot - 1 > 9) {
    return 0;
  }
  const std::string digits = name.substr(pid_dot + 1, random_dot - pid_dot - 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits[0] == '0') return 0;
  *final_name = name.substr(1, pid_dot - 1);
  return static_cast<pid_t>(std::atol(digits.c_str()));
}

}  // namespace

int RegisterPendingTemporary(const char* path) {
  const size_t length = std::strlen(path);
  // A path that is too long, or a table with every slot taken, gives -1, which
  // ForgetPendingTemporary ignores.
  if (length >= kPathBytes) return -1;
  for (int k = 0; k < kPendingSlots; ++k) {
    int expected = kFree;
    if (!g_slots[k].state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(g_slots[k].path, path, length + 1);
    // The release store pairs with the acquire load in RemovePendingTemporaries, so the path bytes
    // are complete before kSet is seen.
    g_slots[k].state.store(kSet, std::memory_order_release);
    return k;
  }
  return -1;
}

void ForgetPendingTemporary(int slot) {
  if (slot >= 0 && slot < kPendingSlots) g_slots[slot].state.store(kFree);
}

void RemovePendingTemporaries() {
  for (Slot& slot : g_slots) {
    if (slot.state.load(std::memory_order_acquire) == kSet) unlink(slot.path);
  }
}

int RemoveStaleTemporaries(const std::string& folder, const std::string& pattern) {
  // A symbolic link in the folder's place is not followed.
  const int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return 0;
  DIR* dir = fdopendir(dir_fd);
  if (dir == nullptr) {
    close(dir_fd);
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    std::string final_name;
    const pid_t pid = WriterOf(name, &final_name);
    if (pid <= 0 || pid == getpid()) continue;
    if (fnmatch(pattern.c_str(), final_name.c_str(), FNM_PERIOD) != 0) continue;
    // Signal 0 only probes: ESRCH means no such process, while any other error, such as no
    // permission, means one may exist.
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    struct stat st;
    // Only a regular file is removed; a link or folder that happens to have such a name is left
    // alone.
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    if (unlinkat(dir_fd, name.c_str(), 0) == 0) ++removed;
  }
  closedir(dir);
  return removed;
}
