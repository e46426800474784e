// NXtomo files made to mislead the reader: declared lengths far beyond what
// the file holds, named pipes under the scan's or a link target's name,
// virtual datasets that map themselves or files that are gone, a chunk shape
// changed after writing, a superblock newer than HDF5 here reads. Each is
// refused with a message naming the file, and none crashes, hangs or reads
// as a scan of zeros.
#include <fcntl.h>
#include <hdf5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "format_status.h"
#include "nxtomo_source.h"
#include "test_support.h"

namespace {

// The shape every hostile file starts from: 6 frames of 2 rows by 3 columns. A well-formed /data
// holds 6 x 2 x 3 = 36 values, and /keys and /angles hold 6 each.
const hsize_t kFrames = 6, kRows = 2, kColumns = 3;

// Creates a 1-D float64 dataset whose extent is `declared`, which need not equal the number of
// values given.
void Write1d(hid_t group, const char* name, const std::vector<double>& values, hsize_t declared) {
  hid_t space = H5Screate_simple(1, &declared, nullptr);
  hid_t set = H5Dcreate2(group, name, H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  // Values are written only when the declared length matches them. Otherwise, as with 2^40 keys
  // over a six-value vector, the dataset claims `declared` elements and none are written, so only
  // its header carries the length.
  if (declared == values.size())
    H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  H5Dclose(set);
  H5Sclose(space);
}

// How the frames dataset /data is made in a scan file (keys /keys, angles
// /angles), given the file.
using FramesMaker = std::function<void(hid_t file)>;

// Creates /data as float32 with the given extent and creation properties, either H5P_DEFAULT or a
// chunked property list.
void WriteFrames(hid_t file, const hsize_t dims[3], hid_t create) {
  hid_t space = H5Screate_simple(3, dims, nullptr);
  hid_t set = H5Dcreate2(file, "data", H5T_IEEE_F32LE, space, H5P_DEFAULT, create, H5P_DEFAULT);
  const size_t count = static_cast<size_t>(dims[0] * dims[1] * dims[2]);
  // Only the regular 6 x 2 x 3 shape (36 values, all 500) gets data. Any other extent, such as 6 x
  // 2^40 x 3, is declared but left unwritten.
  if (count == kFrames * kRows * kColumns) {
    std::vector<float> values(count, 500.0f);
    H5Dwrite(set, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  }
  H5Dclose(set);
  H5Sclose(space);
}

// A contiguous, fully written 6 x 2 x 3 /data, the baseline that the other frame makers depart
// from.
void PlainFrames(hid_t file) {
  const hsize_t dims[3] = {kFrames, kRows, kColumns};
  WriteFrames(file, dims, H5P_DEFAULT);
}

// Writes a scan whose /data comes from `frames` and whose /keys and /angles declare the lengths
// `keys` and `angles`. At the default of 6, both are written in full.
void WriteScan(const std::string& path, const FramesMaker& frames, hsize_t keys = kFrames,
               hsize_t angles = kFrames) {
  hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  frames(file);
  // One key and one angle per frame, six each, matching kFrames.
  Write1d(file, "keys", {2, 1, 0, 0, 0, 1}, keys);
  Write1d(file, "angles", {0, 0, 0, 60, 120, 0}, angles);
  H5Fclose(file);
}

// /data virtual, mapping its two halves of frames from sources (file, dataset).
FramesMaker VirtualFrames(const char* file_a, const char* set_a, const char* file_b,
                          const char* set_b) {
  // Captures the four C-string pointers by value, so the strings must outlive the returned maker;
  // the string literals passed here do.
  return [=](hid_t file) {
    const hsize_t whole[3] = {kFrames, kRows, kColumns}, half[3] = {kFrames / 2, kRows, kColumns};
    hid_t whole_space = H5Screate_simple(3, whole, nullptr);
    hid_t half_space = H5Screate_simple(3, half, nullptr);
    hid_t create = H5Pcreate(H5P_DATASET_CREATE);
    for (int k = 0; k < 2; ++k) {
      // The first source fills frames 0..2 and the second fills frames 3..5: k * 6 / 2 gives
      // starts of 0 and 3.
      const hsize_t start[3] = {k * kFrames / 2, 0, 0};
      // H5S_SELECT_SET replaces the previous selection, so each H5Pset_virtual call maps just one
      // half.
      H5Sselect_hyperslab(whole_space, H5S_SELECT_SET, start, nullptr, half, nullptr);
      H5Pset_virtual(create, whole_space, k == 0 ? file_a : file_b, k == 0 ? set_a : set_b,
                     half_space);
    }
    // The selection is reset to the whole extent before the space becomes the dataset's dataspace.
    H5Sselect_all(whole_space);
    // No values are written here; a virtual dataset's contents come only from its mapped sources.
    hid_t set = H5Dcreate2(file, "data", H5T_IEEE_F32LE, whole_space, H5P_DEFAULT, create,
                           H5P_DEFAULT);
    H5Dclose(set);
    H5Pclose(create);
    H5Sclose(half_space);
    H5Sclose(whole_space);
  };
}

// Reads the whole file, every byte included, into a string for patching.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  // Truncates and rewrites the file with the patched bytes.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Four-byte little-endian encoding, lowest byte first: 65536 gives the bytes 00 00 01 00.
std::string Le32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int k = 0; k < 4; ++k) bytes[k] = static_cast<char>((value >> (8 * k)) & 0xff);
  return bytes;
}

// Frames chunked a frame at a time with fletcher32; then the stored chunk
// shape's column count (the layout message's dimension fields: frames, rows,
// columns, bytes a value) is changed to `columns`.
void ChangeChunkColumns(const std::string& path, uint32_t columns) {
  std::string bytes = ReadBytes(path);
  // The chunk dimensions as stored: 1 frame, 2 rows, 3 columns, then 4 bytes per float32 value,
  // each a 32-bit little-endian field.
  const std::string fields = Le32(1) + Le32(kRows) + Le32(kColumns) + Le32(4);
  const size_t at = bytes.find(fields);
  ASSERT_NE(at, std::string::npos);
  // The pattern must occur exactly once, so the patch cannot land on some other run of the same
  // bytes.
  ASSERT_EQ(bytes.find(fields, at + 1), std::string::npos);
  // The column count is the third field, 8 bytes past the first. A failed ASSERT above returns
  // before the file is touched.
  bytes.replace(at + 8, 4, Le32(columns));
  WriteBytes(path, bytes);
}

void ChunkedFrames(hid_t file) {
  const hsize_t dims[3] = {kFrames, kRows, kColumns}, chunk[3] = {1, kRows, kColumns};
  hid_t create = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_chunk(create, 3, chunk);
  // Chunking gives the file a stored chunk shape to alter, and fletcher32 adds a checksum to each
  // one-frame chunk.
  H5Pset_fletcher32(create);
  WriteFrames(file, dims, create);
  H5Pclose(create);
}

// One hostile file: `make` builds it at `scan` inside a fresh directory, and opening it must give
// `code` with a text that begins as `message`.
struct HostileCase {
  const char* name;
  std::function<void(const TempDir& dir, const std::string& scan)> make;
  int code;
  const char* message;  // "%s" stands for the scan's path
};

TEST(NxtomoHostile, RefusedWithAMessageNamingTheFile) {
  // 2^40 = 1099511627776, the declared length in the three oversized cases.
  const hsize_t huge = hsize_t{1} << 40;
  const HostileCase cases[] = {
      {"KeysDeclaredTwoToTheForty",
       [&](const TempDir&, const std::string& scan) { WriteScan(scan, PlainFrames, huge); },
       kFormatBadDataset, "dataset /keys in %s has 1099511627776 image keys for 6 frames\n"},
      {"AnglesDeclaredTwoToTheForty",
       [&](const TempDir&, const std::string& scan) { WriteScan(scan, PlainFrames, kFrames, huge); },
       kFormatBadDataset, "dataset /angles in %s has 1099511627776 angles for 6 frames\n"},
      {"RowsDeclaredTwoToTheForty",
       [&](const TempDir&, const std::string& scan) {
         // /data is declared 6 x 2^40 x 3 with nothing written, and the expected message calls it
         // unusable.
         WriteScan(scan, [&](hid_t file) {
           const hsize_t dims[3] = {kFrames, huge, kColumns};
           WriteFrames(file, dims, H5P_DEFAULT);
         });
       },
       kFormatBadDataset, "dataset /data in %s is 6 x 1099511627776 x 3: no usable frames\n"},
      {"FramesBeyondTheBound",
       [&](const TempDir&, const std::string& scan) {
         // 2^24 + 1 = 16777217 frames, one past the 16777216 the reader accepts. Keys and angles
         // declare the same count, so only the frame bound can be what fails.
         const hsize_t frames = (hsize_t{1} << 24) + 1;
         WriteScan(
             scan,
             [&](hid_t file) {
               const hsize_t dims[3] = {frames, kRows, kColumns};
               WriteFrames(file, dims, H5P_DEFAULT);
             },
             frames, frames);
       },
       kFormatBadDataset, "dataset /data in %s declares 16777217 frames; at most 16777216 are read\n"},
      {"VirtualMapsItself",
       [](const TempDir&, const std::string& scan) {
         // Both halves name "." and /data, mapping the dataset onto itself.
         WriteScan(scan, VirtualFrames(".", "/data", ".", "/data"));
       },
       kFormatBadDataset, "virtual dataset /data in %s maps itself (.:/data)\n"},
      {"VirtualSourcesMissing",
       [](const TempDir&, const std::string& scan) {
         // Neither source file exists, and the message must list both.
         WriteScan(scan, VirtualFrames("gone_a.h5", "/a", "gone_b.h5", "/b"));
       },
       kFormatBadDataset,
       "virtual dataset /data in %s: sources missing or unreadable: gone_a.h5, gone_b.h5\n"},
      {"VirtualSourceDatasetMissing",
       [](const TempDir& dir, const std::string& scan) {
         // half.h5 exists with /data but has no /other, so only the second source is reported, as
         // file:dataset.
         WriteScan(dir.file("half.h5"), PlainFrames);
         WriteScan(scan, VirtualFrames("half.h5", "/data", "half.h5", "/other"));
       },
       kFormatBadDataset,
       "virtual dataset /data in %s: sources missing or unreadable: half.h5:/other\n"},
      {"ChunkColumnsBeyondTheFrame",
       [](const TempDir&, const std::string& scan) {
         WriteScan(scan, ChunkedFrames);
         // A chunk 65536 columns wide in a 3-column frame.
         ChangeChunkColumns(scan, 65536);
       },
       kFormatBadDataset,
       "dataset /data in %s: chunk dimension 2 (65536) does not fit its extent (3)\n"},
      {"SuperblockNewerThanThisHdf5",
       [](const TempDir&, const std::string& scan) {
         WriteScan(scan, PlainFrames);
         std::string bytes = ReadBytes(scan);
         // Checks the eight-byte HDF5 signature first, so that byte 8, the byte right after it, is
         // the superblock version being patched.
         ASSERT_EQ(bytes.compare(0, 8, "\x89HDF\r\n\x1a\n"), 0);
         bytes[8] = 9;  // the superblock's version
         WriteBytes(scan, bytes);
       },
       kFormatCannotOpen, "cannot open %s ("},
  };
  // Each case gets its own directory, so side files such as half.h5 never carry over between
  // cases.
  for (const HostileCase& c : cases) {
    TempDir dir;
    const std::string scan = dir.file("scan.nxs");
    c.make(dir, scan);
    NxtomoOptions options;
    // These scans keep their datasets at the root, so the default NXtomo paths are replaced.
    options.paths = {"/data", "/keys", "/angles"};
    std::unique_ptr<SinogramSource> source;
    const Status status = OpenNxtomo(scan, options, &source);
    EXPECT_EQ(status.code, c.code) << c.name << ": " << status.Text();
    std::string expected = c.message;
    // Every message holds exactly one %s, which is replaced by the scan's path.
    expected.replace(expected.find("%s"), 2, scan);
    // Only a prefix is compared, so "cannot open %s (" accepts whatever reason follows the
    // parenthesis.
    EXPECT_EQ(status.Text().compare(0, expected.size(), expected), 0)
        << c.name << ": " << status.Text();
    // A refused open must leave no source behind.
    EXPECT_EQ(source, nullptr) << c.name;
  }
}

TEST(NxtomoHostile, NewerFormatMessageSaysWhy) {
  TempDir dir;
  const std::string scan = dir.file("scan.nxs");
  WriteScan(scan, PlainFrames);
  std::string bytes = ReadBytes(scan);
  // The same superblock-version patch as in the table; here the explanation in the message is
  // checked.
  bytes[8] = 9;
  WriteBytes(scan, bytes);
  std::unique_ptr<SinogramSource> source;
  const std::string text = OpenNxtomo(scan, NxtomoOptions(), &source).Text();
  // The text must name the HDF5 major.minor version from the headers this test is built against,
  // and must mention libver='latest'.
  EXPECT_NE(text.find("newer than this build's HDF5 " + std::to_string(H5_VERS_MAJOR) + "." +
                      std::to_string(H5_VERS_MINOR)),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("libver='latest'"), std::string::npos) << text;
}

// Opens the scan on another thread; a named pipe that blocks it is given a
// writer after a while (so that a failing check ends instead of hanging).
Status OpenWithin(const std::string& scan, const std::string& pipe, bool* waited) {
  // The open runs on its own thread so the test thread can keep time; the lambda holds its own
  // copy of `scan`.
  auto opened = std::async(std::launch::async, [scan] {
    NxtomoOptions options;
    options.paths = {"/data", "/keys", "/angles"};
    std::unique_ptr<SinogramSource> source;
    return OpenNxtomo(scan, options, &source);
  });
  *waited = opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
  if (*waited) {
    // Opening a FIFO write-only with O_NONBLOCK succeeds only while a reader has it open. Opening
    // and then closing it gives that reader end of file, so the blocked open can return and get()
    // does not hang.
    const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  }
  // get() waits for the open to finish and returns its status.
  return opened.get();
}

TEST(NxtomoHostile, NamedPipesAreRefusedAtOnce) {
  {
    TempDir dir;
    const std::string scan = dir.file("scan.nxs");
    // The scan path itself is a FIFO, on which a blocking open would wait for a writer.
    ASSERT_EQ(mkfifo(scan.c_str(), 0644), 0);
    bool waited = false;
    const Status status = OpenWithin(scan, scan, &waited);
    EXPECT_FALSE(waited);
    EXPECT_EQ(status.code, kFormatCannotOpen);
    // The whole text is compared here, not a prefix.
    EXPECT_EQ(status.Text(), scan + " is not a regular file\n");
  }
  {
    // The frames are an external link to a named pipe beside the scan.
    TempDir dir;
    const std::string scan = dir.file("scan.nxs");
    ASSERT_EQ(mkfifo(dir.file("frames.h5").c_str(), 0644), 0);
    WriteScan(scan, [](hid_t file) {
      // /data is an external link to frames.h5:/data, and frames.h5 is a FIFO, so following the
      // link would block.
      H5Lcreate_external("frames.h5", "/data", file, "data", H5P_DEFAULT, H5P_DEFAULT);
    });
    bool waited = false;
    const Status status = OpenWithin(scan, dir.file("frames.h5"), &waited);
    EXPECT_FALSE(waited);
    EXPECT_EQ(status.code, kFormatBadDataset);
    // The message names both the scan and the link target, and the code is kFormatBadDataset
    // rather than kFormatCannotOpen.
    EXPECT_EQ(status.Text(), "cannot open dataset /data in " + scan + " (a link to " +
                                 dir.file("frames.h5") + ", not a regular file)\n");
  }
}

}  // namespace
