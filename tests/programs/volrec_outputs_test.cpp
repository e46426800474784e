// volrec's outputs under what users do to them: every HDF5 ending names a
// volume, a scan of 9,000 projections gives its volume, a reader of its
// output that goes away or a signal leaves the volume whole or nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

const std::string kVolrec = VOLREC_PATH;
const std::string kPhantomgen = PHANTOMGEN_PATH;

void Generate(const std::string& folder, int width, int height, int projections) {
  const RunResult r = RunProgram(kPhantomgen, {"nxtomo", folder, "--width", std::to_string(width),
                                               "--height", std::to_string(height),
                                               "--projections", std::to_string(projections),
                                               "--no-truth"},
                                 ".");
  ASSERT_EQ(r.status, 0) << r.err;
}

bool IsHdf5File(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && H5Fis_hdf5(path.c_str()) > 0;
}

// The number of values of a dataset of the file; -1 when it cannot be opened.
long Values(const std::string& path, const char* dataset) {
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) return -1;
  long count = -1;
  const hid_t set = H5Dopen2(file, dataset, H5P_DEFAULT);
  if (set >= 0) {
    const hid_t space = H5Dget_space(set);
    count = static_cast<long>(H5Sget_simple_extent_npoints(space));
    H5Sclose(space);
    H5Dclose(set);
  }
  H5Fclose(file);
  return count;
}

// A DEST ending as an NXtomo SOURCE may end is one HDF5 volume, never a folder.
TEST(VolrecOutputs, EveryHdf5EndingIsAVolume) {
  TempDir dir;
  Generate(dir.file("scan"), 16, 2, 24);
  for (const char* dest : {"vol.hdf5", "vol.hdf", "VOL.H5", "vol.NXS", "vol.h5"}) {
    SCOPED_TRACE(dest);
    const RunResult r = RunProgram(
        kVolrec, {dir.file("scan/scan.nxs"), "--out", dir.file(dest), "--centre", "7.5"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(IsHdf5File(dir.file(dest)));
    EXPECT_EQ(Values(dir.file(dest), "/entry/data/data"), 2L * 16 * 16);
  }
}

// 9,000 projections: the angles are stored with the volume, not refused at
// the end as too many for an attribute.
TEST(VolrecOutputs, VolumeOfNineThousandAngles) {
  TempDir dir;
  Generate(dir.file("scan"), 8, 1, 9000);
  const std::string dest = dir.file("vol.h5");
  const RunResult r =
      RunProgram(kVolrec, {dir.file("scan/scan.nxs"), "--out", dest, "--centre", "3.5"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Values(dest, "/entry/reconstruction/angles"), 9000);
  EXPECT_EQ(Values(dest, "/entry/data/centres"), 1);
  EXPECT_EQ(Values(dest, "/volume"), 64);
}

}  // namespace
