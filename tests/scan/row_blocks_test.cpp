// Row blocks: sinograms built from frame rows read a block at a time are
// bitwise those built row by row, failures included, and each frame file is
// opened once per block of layers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "hipic.h"
#include "phantom.h"
#include "row_blocks.h"
#include "scan.h"
#include "scan_files.h"
#include "scan_writer.h"
#include "sinogram.h"

namespace {

struct Layer {
  Status status;
  std::vector<double> values;
  SinogramStats stats;
};

// The sinogram of layer, its rows read alone (blocks null) or from blocks.
Layer Build(const Scan& scan, long layer, RowBlocks* blocks) {
  Layer built;
  std::vector<int16_t> dark;
  EXPECT_TRUE(scan.ReadDark(layer, &dark).ok());
  built.values.assign(static_cast<size_t>(scan.projections()) * scan.width(), -1.0);
  built.status = BuildSinogramRows(scan, layer, dark, built.values.data(), &built.stats, blocks);
  return built;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Everything a build gives, to the bit: status, messages, rows, statistics.
void ExpectSame(const Layer& blocks, const Layer& alone) {
  EXPECT_EQ(blocks.status.code, alone.status.code);
  EXPECT_EQ(Out(blocks.status), Out(alone.status));
  EXPECT_EQ(Err(blocks.status), Err(alone.status));
  ASSERT_EQ(blocks.values.size(), alone.values.size());
  EXPECT_EQ(std::memcmp(blocks.values.data(), alone.values.data(), alone.values.size() * sizeof(double)), 0)
      << "the rows differ";
  EXPECT_TRUE(SameBits(blocks.stats.last_total, alone.stats.last_total));
  EXPECT_TRUE(SameBits(blocks.stats.total_sum, alone.stats.total_sum));
  EXPECT_TRUE(SameBits(blocks.stats.total_square_sum, alone.stats.total_square_sum));
  EXPECT_TRUE(SameBits(blocks.stats.total_mean, alone.stats.total_mean));
  EXPECT_TRUE(SameBits(blocks.stats.total_spread, alone.stats.total_spread));
  EXPECT_EQ(blocks.stats.black_frames, alone.stats.black_frames);
}

// A small noisy scan with a black frame and a drifting beam.
ScanOptions SmallScan(int height) {
  ScanOptions o;
  o.width = 64;
  o.height = height;
  o.projections = 40;
  o.per_run = 7;
  o.centre = 32.4;
  o.tilt = 0.2;
  o.drift = 0.1;
  o.noise = 1.0;
  o.black = {9};
  o.truth = false;
  return o;
}

class RowBlocksTest : public ScanFolderTest {
 protected:
  void Write(const ScanOptions& o) {
    ASSERT_EQ(WriteScan(dir_.path, DefaultPhantom(o.width, o.height), o), 0);
    scan_ = Scan(dir_.path);
    const Status opened = scan_.Open();
    ASSERT_TRUE(opened.ok()) << opened.Text();
  }
  Scan scan_;
};

struct OrderCase {
  const char* name;
  int rows;             // rows a block
  long first, end, step;  // layers built, in this order
};

class BlocksInAnyOrder : public RowBlocksTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(BlocksInAnyOrder, GiveTheSinogramsOfRowsReadAlone) {
  const OrderCase& c = GetParam();
  Write(SmallScan(20));
  RowBlocks blocks(c.rows);
  for (long layer = c.first; layer != c.end; layer += c.step) {
    SCOPED_TRACE(layer);
    const Layer alone = Build(scan_, layer, nullptr);
    ASSERT_TRUE(alone.status.ok()) << alone.status.Text();
    ASSERT_EQ(alone.stats.black_frames.size(), 1u);
    ExpectSame(Build(scan_, layer, &blocks), alone);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layers, BlocksInAnyOrder,
    ::testing::Values(OrderCase{"Rows8_Layers0To19", 8, 0, 20, 1},
                      OrderCase{"Rows8_Layers5To19", 8, 5, 20, 1},
                      OrderCase{"Rows3_Layers1To19", 3, 1, 20, 1},
                      OrderCase{"Rows1_Layers0To19", 1, 0, 20, 1},
                      OrderCase{"Rows8_Layers19To0", 8, 19, -1, -1},
                      OrderCase{"Rows8_EveryThirdLayer", 8, 0, 21, 3}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

enum Damage { kRowsCut, kMissing, kWider };

struct DamageCase {
  const char* name;
  bool open_beam;  // the damaged frame: the second open-beam frame, else a projection
  Damage damage;
  long whole_rows;   // kRowsCut: the rows the file keeps in full
  int bytes_over;    // and the bytes of the next row it keeps
  long first_bad;    // the first layer that fails (12: none)
  int code;          // its code
  std::string out, err;  // its messages; "@" stands for the frame's path, "#" its number
};

// text with "@" replaced by path and "#" by frame.
std::string Named(std::string text, const std::string& path, int frame) {
  const std::string number = std::to_string(frame);
  for (size_t at = text.find_first_of("@#"); at != std::string::npos;
       at = text.find_first_of("@#", at)) {
    const std::string& by = text[at] == '@' ? path : number;
    text.replace(at, 1, by);
    at += by.size();
  }
  return text;
}

class DamagedFrame : public RowBlocksTest, public ::testing::WithParamInterface<DamageCase> {};

// Layers 0 to 11 in ascending order, blocks of 8 from layer 0: the damaged
// frame fails exactly the layers it cannot give, each as the row-by-row
// build fails it, and the layers before them build as ever.
TEST_P(DamagedFrame, FailsOnlyTheLayersItLacks) {
  const DamageCase& c = GetParam();
  const int height = 12;
  Write(SmallScan(height));
  const int frame = c.open_beam ? scan_.log().II0[1] : scan_.log().Ishot[12];
  const std::string path = scan_.FramePath(frame);
  HipicHeader header;
  ASSERT_TRUE(ReadHipic(path, 0, nullptr, &header).ok());
  const int width = header.width;
  if (c.damage == kRowsCut) {
    const long size = 64 + header.comment_len + c.whole_rows * width * 2 + c.bytes_over;
    ASSERT_EQ(truncate(path.c_str(), size), 0);
  } else if (c.damage == kMissing) {
    ASSERT_EQ(std::remove(path.c_str()), 0);
  } else {
    WriteFile(path, HipicBytes(width + 1, height, std::vector<int16_t>((width + 1) * height, 900)));
  }

  RowBlocks blocks;
  for (long layer = 0; layer < height; ++layer) {
    SCOPED_TRACE(layer);
    const Layer alone = Build(scan_, layer, nullptr);
    const Layer from_blocks = Build(scan_, layer, &blocks);
    ExpectSame(from_blocks, alone);
    if (layer < c.first_bad) {
      EXPECT_TRUE(from_blocks.status.ok()) << from_blocks.status.Text();
    } else {
      EXPECT_FALSE(from_blocks.status.ok());
    }
    if (layer == c.first_bad) {
      EXPECT_EQ(from_blocks.status.code, c.code);
      EXPECT_EQ(Out(from_blocks.status), Named(c.out, path, frame));
      EXPECT_EQ(Err(from_blocks.status), Named(c.err, path, frame));
    }
  }
}

const std::string kFileName = "File name = @\n";

INSTANTIATE_TEST_SUITE_P(
    Frames, DamagedFrame,
    ::testing::Values(
        DamageCase{"ProjectionEndsAfterRow9", false, kRowsCut, 10, 0, 10, 11,
                   "something wrong -- return value is 11(II01)",
                   " Error reading @ at 10 (0)\n" + kFileName},
        DamageCase{"ProjectionRow9ShortByAByte", false, kRowsCut, 9, 127, 9, 10,
                   "something wrong -- return value is 10(II01)",
                   " Error reading @ at 9 (63)\n" + kFileName},
        DamageCase{"ProjectionEndsAfterRow3", false, kRowsCut, 4, 0, 4, 5,
                   "something wrong -- return value is 5(II01)",
                   " Error reading @ at 4 (0)\n" + kFileName},
        DamageCase{"OpenBeamEndsAfterRow9", true, kRowsCut, 10, 0, 10, 11,
                   "something wrong -- return value is 11(II02)",
                   " Error reading @ at 10 (0)\n" + kFileName},
        DamageCase{"OpenBeamHasHalfRow11", true, kRowsCut, 11, 64, 11, 12,
                   "something wrong -- return value is 12(II02)",
                   " Error reading @ at 11 (32)\n" + kFileName},
        DamageCase{"ProjectionMissing", false, kMissing, 0, 0, 0, -10,
                   "can not open @ for input\nsomething wrong -- return value is -10(II01)", ""},
        DamageCase{"ProjectionWider", false, kWider, 0, 0, 0, kScanWidthMismatch,
                   "something wrong -- frame # (@) is 65 samples wide, not 64", ""}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// Read system calls this process has made, from /proc/self/io; -1 when the
// system does not tell.
long ReadCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = 0;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  return -1;
}

// Sixteen layers from blocks of eight: every frame the sinogram reads is
// opened twice (at layers 0 and 8), not sixteen times, and read with two
// calls each time (header, rows); the blocks hold 8 rows of every frame. The
// frames are 40 rows high, so that a header read does not reach their end
// (which would take one more call to find).
TEST_F(RowBlocksTest, EachFrameOpenedOncePerEightLayers) {
  const int layers = 16;
  Write(SmallScan(40));
  const ScanLog& log = scan_.log();
  const int frames = log.NI0 + log.M;  // open-beam frames and projections, each read
  ASSERT_EQ(log.II0.back(), frames);   // frame numbers 1 .. frames

  std::vector<std::vector<int16_t>> darks(layers);
  for (int layer = 0; layer < layers; ++layer)
    ASSERT_TRUE(scan_.ReadDark(layer, &darks[layer]).ok());
  RowBlocks blocks;
  std::vector<double> po(static_cast<size_t>(log.M) * scan_.width());
  SinogramStats stats;
  const long idle_before = ReadCalls();
  const long calls_before = ReadCalls();  // the count's own reads: calls_before - idle_before
  for (int layer = 0; layer < layers; ++layer) {
    ASSERT_TRUE(BuildSinogramRows(scan_, layer, darks[layer], po.data(), &stats, &blocks).ok());
    EXPECT_EQ(blocks.opens(), (layer < 8 ? 1 : 2) * frames) << "layer " << layer;
  }
  const long calls_after = ReadCalls();
  if (idle_before >= 0 && calls_before >= 0 && calls_after >= 0) {
    EXPECT_EQ(calls_after - calls_before, 2 * blocks.opens() + (calls_before - idle_before));
  }
  EXPECT_EQ(blocks.bytes(), static_cast<size_t>(8) * (frames + 1) * scan_.width() * 2);

  blocks.Clear();
  EXPECT_EQ(blocks.bytes(), 0u);
}

// The blocks follow the scan they are asked about: another scan's rows are
// not taken for this one's.
TEST_F(RowBlocksTest, AnotherScanIsReadAfresh) {
  Write(SmallScan(4));
  TempDir other_dir;
  ScanOptions o = SmallScan(4);
  o.centre = 30.0;
  o.black = {};
  ASSERT_EQ(WriteScan(other_dir.path, DefaultPhantom(o.width, o.height), o), 0);
  Scan other(other_dir.path);
  ASSERT_TRUE(other.Open().ok());

  RowBlocks blocks;
  ExpectSame(Build(scan_, 1, &blocks), Build(scan_, 1, nullptr));
  ExpectSame(Build(other, 1, &blocks), Build(other, 1, nullptr));
  ExpectSame(Build(scan_, 2, &blocks), Build(scan_, 2, nullptr));
}

}  // namespace
