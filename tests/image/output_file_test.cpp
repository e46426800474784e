// Output files appear whole or not at all: the temporary-and-rename scheme of
// OutputFile, and the two TIFF writers built on it, against planted symbolic
// links, racing writers and failed writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lzw_tiff.h"
#include "output_file.h"
#include "test_support.h"
#include "tiff_store.h"

namespace {

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TEST(OutputFile, NothingUnderTheNameUntilCommitted) {
  TempDir dir;
  const std::string name = dir.file("r0007.rec");
  OutputFile out(name);
  ASSERT_TRUE(out.Create()) << out.error();
  EXPECT_EQ(FolderOf(out.temporary()), dir.path);
  EXPECT_EQ(out.temporary().find(dir.file(".r0007.rec.")), 0u) << out.temporary();
  ASSERT_EQ(std::fputs("half", out.Stream()), 1);
  ASSERT_EQ(std::fflush(out.Stream()), 0);
  EXPECT_FALSE(FileExists(name));
  ASSERT_TRUE(out.Commit()) << out.error();
  EXPECT_EQ(ReadFile(name), "half");
  EXPECT_EQ(ListFolder(dir.path), std::vector<std::string>{"r0007.rec"});
}

TEST(OutputFile, UncommittedFileLeavesNoTrace) {
  TempDir dir;
  WriteFile(dir.file("r0007.rec"), "earlier run");
  {
    OutputFile out(dir.file("r0007.rec"));
    ASSERT_TRUE(out.Create());
    ASSERT_EQ(write(out.fd(), "new", 3), 3);
  }
  EXPECT_EQ(ReadFile(dir.file("r0007.rec")), "earlier run");
  EXPECT_EQ(ListFolder(dir.path), std::vector<std::string>{"r0007.rec"});
}

TEST(OutputFile, FailuresSayWhichStep) {
  TempDir dir;
  OutputFile nowhere(dir.file("missing/r0007.rec"));
  EXPECT_FALSE(nowhere.Create());
  EXPECT_EQ(nowhere.failure(), OutputFailure::kCreate);
  EXPECT_EQ(nowhere.error(), ENOENT);

  // A folder in the way of the name: the rename fails, the temporary goes.
  ASSERT_EQ(mkdir(dir.file("r0007.rec").c_str(), 0755), 0);
  OutputFile blocked(dir.file("r0007.rec"));
  ASSERT_TRUE(blocked.Create());
  EXPECT_FALSE(blocked.Commit());
  EXPECT_EQ(blocked.failure(), OutputFailure::kPlace);
  EXPECT_EQ(ListFolder(dir.path), std::vector<std::string>{"r0007.rec"});

  // Data beyond what the system lets the file hold.
  OutputFile big(dir.file("big.rec"));
  ASSERT_TRUE(big.Create());
  {
    FileSizeLimit limit(100);
    const std::string data(10000, 'x');
    std::fwrite(data.data(), 1, data.size(), big.Stream());
    EXPECT_FALSE(big.Commit());
  }
  EXPECT_EQ(big.failure(), OutputFailure::kWrite);
  EXPECT_NE(big.error(), 0);  // the stream keeps no errno: EFBIG or EIO
  EXPECT_EQ(ListFolder(dir.path), std::vector<std::string>{"r0007.rec"});
}

// A named pipe or a device under the name is never replaced: Create refuses
// before anything is written, and Commit refuses one that appeared meanwhile.
// The device is a copy of /dev/null made in the scratch folder, where root
// can make one.
TEST(OutputFile, PipesAndDevicesAreLeftAlone) {
  TempDir dir;
  const bool root = geteuid() == 0;
  for (const char* kind : {"pipe", "device"}) {
    SCOPED_TRACE(kind);
    if (std::string(kind) == "device" && !root) continue;
    const std::string name = dir.file(std::string("r0007.") + kind);
    auto make = [&] {
      return std::string(kind) == "pipe" ? mkfifo(name.c_str(), 0644)
                                         : mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 3));
    };
    ASSERT_EQ(make(), 0);
    struct stat before;
    ASSERT_EQ(lstat(name.c_str(), &before), 0);
    OutputFile refused(name);
    EXPECT_FALSE(refused.Create());
    EXPECT_EQ(refused.failure(), OutputFailure::kCreate);
    EXPECT_EQ(refused.error(), EEXIST);
    EXPECT_EQ(refused.fd(), -1);

    ASSERT_EQ(unlink(name.c_str()), 0);
    OutputFile raced(name);
    ASSERT_TRUE(raced.Create());
    ASSERT_EQ(write(raced.fd(), "data", 4), 4);
    ASSERT_EQ(make(), 0);
    EXPECT_FALSE(raced.Commit());
    EXPECT_EQ(raced.failure(), OutputFailure::kPlace);
    EXPECT_EQ(raced.error(), EEXIST);

    struct stat after;
    ASSERT_EQ(lstat(name.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    ASSERT_EQ(unlink(name.c_str()), 0);
    EXPECT_TRUE(ListFolder(dir.path).empty());
  }
}

// A writer that opens files by name writes into the temporary and the
// commit covers it; a temporary replaced meanwhile is refused, not placed.
TEST(OutputFile, WriterByNameIsCommittedUnlessItsTemporaryWasReplaced) {
  TempDir dir;
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced);
    const std::string name = dir.file("vol.h5");
    OutputFile out(name);
    ASSERT_TRUE(out.Create()) << out.error();
    if (replaced) {
      ASSERT_EQ(unlink(out.temporary().c_str()), 0);
    }
    FILE* by_name = std::fopen(out.temporary().c_str(), "wb");  // truncates, as a library would
    ASSERT_NE(by_name, nullptr);
    ASSERT_EQ(std::fputs("written by name", by_name), 1);
    ASSERT_EQ(std::fclose(by_name), 0);
    EXPECT_FALSE(FileExists(name));
    EXPECT_EQ(out.Commit(), !replaced);
    if (replaced) {
      EXPECT_EQ(out.failure(), OutputFailure::kWrite);
      EXPECT_EQ(out.error(), ESTALE);
      EXPECT_TRUE(ListFolder(dir.path).empty());
    } else {
      EXPECT_EQ(ReadFile(name), "written by name");
      EXPECT_EQ(ListFolder(dir.path), std::vector<std::string>{"vol.h5"});
      ASSERT_EQ(unlink(name.c_str()), 0);
    }
  }
}

// Files that must appear together: finished, they are whole under their
// temporaries while the earlier files stand; given up then, nothing changes;
// placed, all appear. Placing an unfinished file is refused.
TEST(OutputFile, FinishedFilesAppearOnlyWhenPlaced) {
  TempDir dir;
  const std::string part_name = dir.file("vol.part0000.h5"), joined_name = dir.file("vol.h5");
  WriteFile(part_name, "earlier part");
  for (bool place : {false, true}) {
    SCOPED_TRACE(place);
    OutputFile part(part_name), joined(joined_name);
    ASSERT_TRUE(part.Create());
    ASSERT_TRUE(joined.Create());
    EXPECT_FALSE(part.Place());
    EXPECT_EQ(part.failure(), OutputFailure::kPlace);
    ASSERT_EQ(write(part.fd(), "new part", 8), 8);
    ASSERT_EQ(write(joined.fd(), "new volume", 10), 10);
    ASSERT_TRUE(part.Finish()) << part.error();
    ASSERT_TRUE(joined.Finish()) << joined.error();
    EXPECT_EQ(ReadFile(part_name), "earlier part");
    EXPECT_FALSE(FileExists(joined_name));
    EXPECT_EQ(ReadFile(part.temporary()), "new part");
    if (!place) continue;  // given up: both temporaries go
    ASSERT_TRUE(part.Place()) << part.error();
    ASSERT_TRUE(joined.Place()) << joined.error();
  }
  EXPECT_EQ(ListFolder(dir.path), (std::vector<std::string>{"vol.h5", "vol.part0000.h5"}));
  EXPECT_EQ(ReadFile(part_name), "new part");
  EXPECT_EQ(ReadFile(joined_name), "new volume");
}

// A set placed over an earlier one: each file placed keeps the earlier file
// of its name until the set is done; a set that fails part way is undone,
// every name as it was (the one that held nothing holds nothing again).
TEST(OutputFile, SetPlacedOverAnEarlierSetIsUndoneOnFailure) {
  const struct {
    const char* label;
    bool fails;             // the last file's place fails (a folder in its way)
    bool symlink_earlier;   // the first name held a symbolic link
  } cases[] = {{"placed", false, false}, {"undone", true, false}, {"undone link", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::vector<std::string> names = {dir.file("vol.part0000.h5"), dir.file("vol.part0001.h5"),
                                            dir.file("vol.part0002.h5")};
    if (c.symlink_earlier) {
      WriteFile(dir.file("elsewhere"), "linked part");
      ASSERT_EQ(symlink("elsewhere", names[0].c_str()), 0);
    } else {
      WriteFile(names[0], "earlier part 0");
    }
    // names[1] held nothing before.
    if (c.fails)
      ASSERT_EQ(mkdir(names[2].c_str(), 0755), 0);
    else
      WriteFile(names[2], "earlier part 2");
    const std::vector<std::string> before = ListFolder(dir.path);
    std::vector<std::unique_ptr<OutputFile>> files;
    for (const std::string& name : names) {
      files.push_back(std::make_unique<OutputFile>(name));
      ASSERT_TRUE(files.back()->Create());
      ASSERT_EQ(write(files.back()->fd(), "new", 3), 3);
      ASSERT_TRUE(files.back()->Finish());
    }
    ASSERT_TRUE(files[0]->PlaceKeepingEarlier()) << files[0]->error();
    ASSERT_TRUE(files[1]->PlaceKeepingEarlier()) << files[1]->error();
    EXPECT_EQ(ReadFile(names[0]), "new");
    EXPECT_EQ(files[2]->PlaceKeepingEarlier(), !c.fails);
    if (c.fails) {
      EXPECT_EQ(files[2]->failure(), OutputFailure::kPlace);
      ASSERT_TRUE(files[0]->RestoreEarlier()) << files[0]->error();
      ASSERT_TRUE(files[1]->RestoreEarlier()) << files[1]->error();
      EXPECT_EQ(ListFolder(dir.path), before);
      if (c.symlink_earlier) {
        char target[64] = {};
        ASSERT_GT(readlink(names[0].c_str(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, "elsewhere");
        EXPECT_EQ(ReadFile(dir.file("elsewhere")), "linked part");
      } else {
        EXPECT_EQ(ReadFile(names[0]), "earlier part 0");
      }
      EXPECT_FALSE(FileExists(names[1]));
    } else {
      for (auto& file : files) file->DropEarlier();
      EXPECT_EQ(ListFolder(dir.path), (std::vector<std::string>{"vol.part0000.h5", "vol.part0001.h5",
                                                                 "vol.part0002.h5"}));
      for (const std::string& name : names) EXPECT_EQ(ReadFile(name), "new");
    }
  }
}

// Two writers of one name in every order of their steps: the name only ever
// holds nothing or a whole file of one of them, finally the last committed.
struct Interleaving {
  const char* label;
  std::vector<std::string> steps;  // "<writer><step>": C create, W write half, F write rest, K commit
};

void PrintTo(const Interleaving& c, std::ostream* os) { *os << c.label; }

class OutputFileRace : public testing::TestWithParam<Interleaving> {};

TEST_P(OutputFileRace, NameHoldsOnlyWholeFiles) {
  TempDir dir;
  const std::string name = dir.file("rec0000.tif");
  const std::string text[2] = {std::string(3000, 'a'), std::string(700, 'b')};
  OutputFile a(name), b(name);
  OutputFile* files[2] = {&a, &b};
  std::string last;
  for (const std::string& step : GetParam().steps) {
    const int w = step[0] - 'A';
    OutputFile& f = *files[w];
    const std::string& t = text[w];
    switch (step[1]) {
      case 'C': ASSERT_TRUE(f.Create()); break;
      case 'W': ASSERT_EQ(write(f.fd(), t.data(), t.size() / 2), ssize_t(t.size() / 2)); break;
      case 'F':
        ASSERT_EQ(write(f.fd(), t.data() + t.size() / 2, t.size() - t.size() / 2),
                  ssize_t(t.size() - t.size() / 2));
        break;
      case 'K': ASSERT_TRUE(f.Commit()); last = t; break;
    }
    const std::string seen = FileExists(name) ? ReadFile(name) : "";
    EXPECT_EQ(seen, last) << "after " << step;
  }
  EXPECT_EQ(ReadFile(name), last);
  EXPECT_EQ(ListFolder(dir.path), std::vector<std::string>{"rec0000.tif"});
}

INSTANTIATE_TEST_SUITE_P(
    Orders, OutputFileRace,
    testing::Values(
        Interleaving{"OneAfterTheOther", {"AC", "AW", "AF", "AK", "BC", "BW", "BF", "BK"}},
        Interleaving{"SecondFinishesFirst", {"AC", "AW", "BC", "BW", "BF", "BK", "AF", "AK"}},
        Interleaving{"FirstFinishesFirst", {"AC", "BC", "AW", "BW", "AF", "AK", "BF", "BK"}},
        Interleaving{"LongerWriterLast", {"BC", "AC", "BW", "AW", "BF", "AF", "BK", "AK"}}),
    [](const testing::TestParamInfo<Interleaving>& info) { return std::string(info.param.label); });

// The two TIFF writers, each with two images of different sizes and content.
struct Writer {
  const char* label;
  std::function<Status(const std::string& name, int variant)> write;
};

Status WriteSliceVariant(const std::string& name, int variant) {
  const int n = variant == 0 ? 96 : 160;
  std::vector<uint16_t> plane(size_t(n) * n);
  std::mt19937 random(variant + 1);
  for (uint16_t& s : plane) s = uint16_t(random());
  std::vector<uint8_t> plane8(plane.size());
  return WriteTiffFile(name, n, n, 16, plane.data(), plane8.data(), variant == 0 ? "zero" : "one");
}

Status WriteLzwVariant(const std::string& name, int variant) {
  const int n = variant == 0 ? 300 : 500;
  std::vector<uint16_t> block(size_t(n) * n);
  std::vector<const uint16_t*> rows(n);
  std::mt19937 random(variant + 7);
  for (uint16_t& s : block) s = uint16_t(random() % 50);
  for (int r = 0; r < n; ++r) rows[r] = block.data() + size_t(r) * n;
  return WriteLzwTiffFile(name, n, n, 16, rows.data(), variant == 0 ? "zero" : "one");
}

void PrintTo(const Writer& c, std::ostream* os) { *os << c.label; }

class WriterOutput : public testing::TestWithParam<Writer> {
 protected:
  // The bytes each variant gives when written alone.
  void SetUp() override {
    for (int v = 0; v < 2; ++v) {
      const std::string name = reference.file("v" + std::to_string(v));
      const Status status = GetParam().write(name, v);
      ASSERT_TRUE(status.ok()) << status.Text();
      bytes[v] = ReadFile(name);
    }
    ASSERT_NE(bytes[0].size(), bytes[1].size());
  }
  TempDir reference;
  std::string bytes[2];
};

TEST_P(WriterOutput, PlantedSymlinkIsReplacedNotWrittenThrough) {
  TempDir dir, elsewhere;
  const std::string victim = elsewhere.file("precious");
  WriteFile(victim, "keep me");
  ASSERT_EQ(symlink(victim.c_str(), dir.file("rec0001.tif").c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.file("new").c_str(), dir.file("rec0002.tif").c_str()), 0);  // dangling
  for (const char* file : {"rec0001.tif", "rec0002.tif"}) {
    const Status status = GetParam().write(dir.file(file), 0);
    ASSERT_TRUE(status.ok()) << status.Text();
    EXPECT_TRUE(IsRegularFile(dir.file(file))) << file;
    EXPECT_EQ(ReadFile(dir.file(file)), bytes[0]) << file;
  }
  EXPECT_EQ(ReadFile(victim), "keep me");
  EXPECT_EQ(ListFolder(elsewhere.path), std::vector<std::string>{"precious"});
}

// Two threads write different images to one name at the same moment, round
// after round: the file is always a whole file of one of them.
// The writers refuse a named pipe under the name with their usual message.
TEST_P(WriterOutput, NamedPipeIsRefusedNotReplaced) {
  TempDir dir;
  const std::string name = dir.file("rec0001.tif");
  ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
  const Status status = GetParam().write(name, 0);
  EXPECT_EQ(status.code, 1);
  EXPECT_NE(status.Text().find(name + " : file not stored.\n"), std::string::npos)
      << status.Text();
  struct stat st;
  ASSERT_EQ(lstat(name.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(ListFolder(dir.path), std::vector<std::string>{"rec0001.tif"});
}

TEST_P(WriterOutput, RacingWritersLeaveOneWholeFile) {
  TempDir dir;
  const std::string name = dir.file("rec0000.tif");
  for (int round = 0; round < 12; ++round) {
    Status results[2];
    std::thread first([&] { results[0] = GetParam().write(name, 0); });
    std::thread second([&] { results[1] = GetParam().write(name, 1); });
    first.join();
    second.join();
    ASSERT_TRUE(results[0].ok()) << results[0].Text();
    ASSERT_TRUE(results[1].ok()) << results[1].Text();
    const std::string got = ReadFile(name);
    ASSERT_TRUE(got == bytes[0] || got == bytes[1])
        << "round " << round << ": " << got.size() << " bytes, neither " << bytes[0].size()
        << " nor " << bytes[1].size() << " of a whole file";
    ASSERT_EQ(ListFolder(dir.path), std::vector<std::string>{"rec0000.tif"});
  }
}

// A write that fails part-way keeps what stood under the name and leaves no
// temporary behind.
TEST_P(WriterOutput, FailedWriteLeavesTheEarlierFileAndNoTemporary) {
  TempDir dir;
  const std::string name = dir.file("rec0000.tif");
  ASSERT_TRUE(GetParam().write(name, 0).ok());
  Status status;
  {
    FileSizeLimit limit(long(bytes[1].size() / 2));
    status = GetParam().write(name, 1);
  }
  EXPECT_EQ(status.code, 1);
  EXPECT_NE(status.Text().find(name + " : file not stored.\n"), std::string::npos)
      << status.Text();
  EXPECT_EQ(ReadFile(name), bytes[0]);
  EXPECT_EQ(ListFolder(dir.path), std::vector<std::string>{"rec0000.tif"});
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterOutput,
                         testing::Values(Writer{"TiffSlice", WriteSliceVariant},
                                         Writer{"LzwTiff", WriteLzwVariant}),
                         [](const testing::TestParamInfo<Writer>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
