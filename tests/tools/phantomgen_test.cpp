// The phantomgen tool: sinogram files for sinorec, scan folders, and its
// refusal of bad arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "numbers.h"
#include "phantom.h"
#include "scan_io.h"
#include "test_support.h"

namespace {

// Path of the tool under test, taken from the PHANTOMGEN_PATH macro.
const std::string kTool = PHANTOMGEN_PATH;

// getline strips each '\n', and a trailing newline adds no empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Reads the bytes as native doubles; up to seven leftover bytes are dropped, and empty input gives
// an empty vector.
std::vector<double> Doubles(const std::string& bytes) {
  std::vector<double> v(bytes.size() / sizeof(double));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(double));
  return v;
}

TEST(Phantomgen, SinoWritesHeaderSinogramAndTruth) {
  TempDir dir;
  const int N = 40, M = 30, layer = 3;
  // The offset is given in degrees; the expected sinogram below uses kPi / 6 for the same 30.
  RunResult r = RunProgram(kTool,
                           {"sino", "out", "--width", "40", "--projections", "30", "--centre",
                            "18.75", "--offset", "30", "--layer", "3"},
                           dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  // Layer 3 is padded to four digits in every file name: s0003.tmp, s0003.sin, truth0003.raw.
  std::vector<std::string> header = Lines(ReadFile(dir.file("out/s0003.tmp")));
  ASSERT_EQ(header.size(), 6u);
  for (const std::string& l : header) EXPECT_LE(l.size(), 18u) << l;
  EXPECT_EQ(header[0], "40");
  EXPECT_EQ(header[1], "30");
  EXPECT_EQ(header[2], "3");
  // The centre is compared as a number, so any spelling that parses to 18.75 passes.
  EXPECT_EQ(std::strtod(header[3].c_str(), nullptr), 18.75);

  // The phantom is built with layer + 1 = 4 layers, so layer 3 is the last one.
  const Phantom ph = DefaultPhantom(N, layer + 1);
  std::vector<double> expected(M * N);
  PhantomSinogram(ph, N, M, 18.75, kPi / 6, layer, expected.data());
  std::vector<double> sino = Doubles(ReadFile(dir.file("out/s0003.sin")));
  ASSERT_EQ(sino.size(), expected.size());
  for (size_t k = 0; k < sino.size(); ++k) EXPECT_NEAR(sino[k], expected[k], 1e-12) << k;

  // TAM and TASD: mean and standard deviation of the projection totals.
  double t1 = 0, t2 = 0;
  // Each projection's total t adds to t1 and t2; tam is the mean, and tasd = sqrt(E[t²] − mean²)
  // is the population deviation.
  for (int m = 0; m < M; ++m) {
    double t = 0;
    for (int j = 0; j < N; ++j) t += expected[m * N + j];
    t1 += t;
    t2 += t * t;
  }
  double tam = t1 / M, tasd = std::sqrt(t2 / M - tam * tam);
  EXPECT_NEAR(std::strtod(header[4].c_str(), nullptr), tam, 1e-8 * tam);
  // The tolerance scales with tam because that subtraction loses relative precision in tasd.
  EXPECT_NEAR(std::strtod(header[5].c_str(), nullptr), tasd, 1e-6 * tam);

  std::vector<double> truth(N * N);
  PhantomSlice(ph, N, layer, truth.data());
  EXPECT_EQ(Doubles(ReadFile(dir.file("out/truth0003.raw"))), truth);
}

// With no --layer the files are s0000.*, and with no --centre a width of 33 gives (33 − 1) / 2 =
// 16; the given tam and tasd must appear in the header verbatim.
TEST(Phantomgen, SinoDefaultsAndGivenStatistics) {
  TempDir dir;
  RunResult r = RunProgram(kTool,
                           {"sino", ".", "--width", "33", "--projections", "8", "--tam", "1.5",
                            "--tasd", "0.25"},
                           dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> header = Lines(ReadFile(dir.file("s0000.tmp")));
  ASSERT_EQ(header.size(), 6u);
  EXPECT_EQ(header[2], "0");
  EXPECT_EQ(header[3], "16");
  EXPECT_EQ(header[4], "1.5");
  EXPECT_EQ(header[5], "0.25");
  // 33 samples × 8 projections × 8 bytes = 2112 bytes.
  EXPECT_EQ(ReadFile(dir.file("s0000.sin")).size(), 33u * 8 * sizeof(double));
}

TEST(Phantomgen, ScanWritesFolder) {
  TempDir dir;
  RunResult r = RunProgram(kTool,
                           {"scan", "scan", "--width", "32", "--height", "2", "--projections", "6",
                            "--per-run", "4", "--offset", "90", "--black", "2,5", "--no-truth"},
                           dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string folder = dir.file("scan") + "/";
  // I0, P0..P3, I0, P4, P5, I0.
  std::vector<LogLine> log = ReadLog(folder + "output.log");
  ASSERT_EQ(log.size(), 9u);
  // Six projections over 180 degrees step by 30, so log[6], which is P4, is at 90 + 4 × 30 = 210.
  EXPECT_NEAR(log[1].angle, 90.0, 1e-4);
  EXPECT_NEAR(log[6].angle, 90.0 + 4 * 30.0, 1e-4);
  FrameFile dark = ReadFrame(folder + "dark.img");
  ASSERT_TRUE(dark.ok);
  EXPECT_EQ(dark.width, 32);
  EXPECT_EQ(dark.height, 2);
  // Frame numbers start at 1 for the first log line, so frames 4 and 8 are P2 and P5, the ones
  // blacked out.
  for (int k : {4, 8}) {  // projections 2 and 5
    FrameFile f = ReadFrame(folder + FrameName(k, 3));
    ASSERT_TRUE(f.ok);
    // Every sample of a blacked projection must be no brighter than the same sample of the dark
    // frame.
    for (size_t q = 0; q < f.samples.size(); ++q) EXPECT_LE(f.samples[q], dark.samples[q]);
  }
  EXPECT_TRUE(ReadFrame(folder + FrameName(11, 3)).ok);
  EXPECT_TRUE(FileExists(folder + "truth.txt"));
  EXPECT_FALSE(FileExists(folder + "truth0000.raw"));
}

// Stripes and zingers change what the detector records, never the truth; the
// same seed gives the same defects, another seed others.
TEST(Phantomgen, DefectsLeaveTheTruth) {
  TempDir dir;
  const std::vector<std::string> sino = {"--width", "64", "--projections", "40"};
  // EXPECT rather than ASSERT, so a failed run still lets the later comparisons report.
  auto run = [&](const std::string& folder, std::vector<std::string> extra) {
    std::vector<std::string> args = {"sino", folder};
    args.insert(args.end(), sino.begin(), sino.end());
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = RunProgram(kTool, args, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
  };
  run("clean", {});
  run("striped", {"--stripes", "0.01", "--zingers", "0.01"});
  run("again", {"--stripes", "0.01", "--zingers", "0.01"});
  run("other", {"--stripes", "0.01", "--zingers", "0.01", "--seed", "2"});
  // The truth depends only on the phantom, so defects must leave it byte for byte the same.
  EXPECT_EQ(ReadFile(dir.file("striped/truth0000.raw")), ReadFile(dir.file("clean/truth0000.raw")));
  const std::string striped = ReadFile(dir.file("striped/s0000.sin"));
  EXPECT_NE(striped, ReadFile(dir.file("clean/s0000.sin")));
  // Two runs with the default seed must match exactly, while seed 2 must give different defects.
  EXPECT_EQ(striped, ReadFile(dir.file("again/s0000.sin")));
  EXPECT_NE(striped, ReadFile(dir.file("other/s0000.sin")));

  const std::vector<std::string> scan = {"scan", "frames", "--width", "32", "--height", "2",
                                         "--projections", "20", "--per-run", "10"};
  ASSERT_EQ(RunProgram(kTool, scan, dir.path).status, 0);
  std::vector<std::string> with_defects = scan;
  with_defects[1] = "defects";
  with_defects.insert(with_defects.end(), {"--stripes", "0.02", "--zingers", "0.01"});
  ASSERT_EQ(RunProgram(kTool, with_defects, dir.path).status, 0);
  EXPECT_EQ(ReadFile(dir.file("defects/truth0001.raw")), ReadFile(dir.file("frames/truth0001.raw")));
  EXPECT_EQ(ReadFile(dir.file("defects/dark.img")), ReadFile(dir.file("frames/dark.img")));
  // q001 is an open-beam frame and must stay unchanged, while q002, the first projection, must
  // change.
  EXPECT_EQ(ReadFile(dir.file("defects/q001.img")), ReadFile(dir.file("frames/q001.img")));  // open beam
  EXPECT_NE(ReadFile(dir.file("defects/q002.img")), ReadFile(dir.file("frames/q002.img")));
}

TEST(Phantomgen, RefusesBadArguments) {
  // Each case must exit with status 2, print usage, and leave the folder empty, so every argument
  // is checked before anything is written.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"sino"},
      {"slice", "d", "--width", "16", "--projections", "4"},
      {"sino", "d"},
      {"sino", "d", "--projections", "4"},
      {"sino", "d", "--width", "0", "--projections", "4"},
      {"sino", "d", "--width", "16x", "--projections", "4"},
      {"sino", "d", "--width", "16", "--projections", "4", "--centre", "nan"},
      {"sino", "d", "--width", "16", "--projections", "4", "--layer"},
      {"sino", "d", "--width", "16", "--projections", "4", "--layer", "-1"},
      {"sino", "d", "--width", "16", "--projections", "4", "--height", "2"},
      {"scan", "d", "--width", "16", "--projections", "4"},
      {"scan", "d", "--width", "16", "--height", "1", "--projections", "4", "--black", "1,,2"},
      {"scan", "d", "--width", "16", "--height", "1", "--projections", "4", "--black", "4"},
      {"scan", "d", "--width", "16", "--height", "1", "--projections", "4", "--noise", "-1"},
      {"scan", "d", "--width", "16", "--height", "1", "--projections", "4", "--tam", "1"},
      {"scan", "d", "--width", "16", "--height", "1", "--projections", "4", "--bogus", "1"},
      {"sino", "d", "--width", "16", "--projections", "4", "--stripes", "-0.01"},
      {"sino", "d", "--width", "16", "--projections", "4", "--stripes", "0.6"},
      {"scan", "d", "--width", "16", "--height", "1", "--projections", "4", "--zingers", "0.5"},
  };
  for (const auto& args : cases) {
    TempDir dir;
    RunResult r = RunProgram(kTool, args, dir.path);
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_NE(r.err.find("usage: phantomgen"), std::string::npos) << shown;
    // An empty TempDir shows that not even the output folder was created.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << shown;
  }
}

}  // namespace
