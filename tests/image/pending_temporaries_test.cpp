// The temporaries being written, removable from a signal handler, and the
// sweep of those left by writers that were killed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "output_file.h"
#include "pending_temporaries.h"
#include "test_support.h"

namespace {

// The id of a process that has ended (and been reaped).
pid_t DeadPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

TEST(PendingTemporaries, AnOpenOutputIsRemovedAndACommittedOneKept) {
  TempDir dir;
  OutputFile done(dir.file("rec0001.tif"));
  ASSERT_TRUE(done.Create());
  ASSERT_TRUE(done.Commit());
  OutputFile open(dir.file("rec0002.tif"));
  ASSERT_TRUE(open.Create());
  // The temporary names its writer.
  EXPECT_EQ(open.temporary().find(dir.file(".rec0002.tif." + std::to_string(getpid()) + ".")),
            0u)
      << open.temporary();
  ASSERT_EQ(write(open.fd(), "half", 4), 4);
  EXPECT_EQ(ListFolder(dir.path).size(), 2u);
  RemovePendingTemporaries();
  EXPECT_EQ(ListFolder(dir.path), std::vector<std::string>{"rec0001.tif"});
  open.Discard();
  // A discarded output is forgotten: nothing more is removed.
  WriteFile(dir.file("rec0002.tif"), "later");
  RemovePendingTemporaries();
  EXPECT_EQ(ListFolder(dir.path), (std::vector<std::string>{"rec0001.tif", "rec0002.tif"}));
}

TEST(PendingTemporaries, StaleOnesOfDeadWritersAreRemovedOnly) {
  TempDir dir;
  const std::string dead = std::to_string(DeadPid());
  const std::string mine = std::to_string(getpid());
  const std::string parent = std::to_string(getppid());
  const std::vector<std::string> removed = {".rec0007.tif." + dead + ".a1B2c3"};
  const std::vector<std::string> kept = {
      ".rec0008.tif." + mine + ".a1B2c3",    // this process, alive
      ".rec0009.tif." + parent + ".a1B2c3",  // another live process
      ".r0007.rec." + dead + ".a1B2c3",      // another kind of output
      ".rec0007.tif.a1B2c3",                 // no process id in the name
      ".rec0007.tif." + dead + ".a1B2",      // not six characters
      "rec0007.tif",                         // a final name
  };
  for (const std::string& name : removed) WriteFile(dir.file(name), "x");
  for (const std::string& name : kept) WriteFile(dir.file(name), "x");
  // A folder of a temporary's shape is not a file to remove.
  const std::string folder = ".rec0010.tif." + dead + ".zzzzzz";
  ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);

  EXPECT_EQ(RemoveStaleTemporaries(dir.path, "rec*.tif"), 1);
  std::vector<std::string> expected = kept;
  expected.push_back(folder);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ListFolder(dir.path), expected);
  EXPECT_EQ(RemoveStaleTemporaries(dir.file("missing"), "rec*.tif"), 0);
}

}  // namespace
