// The instrument's units as files store them: fixed-length or variable-length
// strings, ASCII or UTF-8, scalars or arrays of one, are read alike; an array
// of several strings, a number or an empty space in their place is refused
// with the dataset and file named, never read into room for one.
#include <hdf5.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format_status.h"
#include "nxtomo_instrument.h"
#include "test_support.h"

namespace {

// Where the distance dataset is written, and the path the reader is expected to report as where it
// found the distance.
const char kDistance[] = "/entry/instrument/detector/distance";

// kEmpty gives the units attribute a null dataspace with no values; kNumber stores an integer
// where text belongs.
enum class Kind { kFixed, kVariable, kNumber, kEmpty };

struct Units {
  Kind kind;
  H5T_cset_t cset;
  H5T_str_t pad;
  std::vector<hsize_t> dims;  // empty: a scalar
  // One string for each element of the attribute, in row-major order when dims has more than one
  // entry.
  std::vector<std::string> texts;
};

// Writes a file with one distance of 0.3 whose units attribute is as given.
void WriteDistance(const std::string& path, const Units& u) {
  const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  const hid_t links = H5Pcreate(H5P_LINK_CREATE);
  // Lets H5Dcreate2 create /entry, /entry/instrument and /entry/instrument/detector along with the
  // dataset.
  H5Pset_create_intermediate_group(links, 1);
  const hid_t scalar = H5Screate(H5S_SCALAR);
  const hid_t set =
      H5Dcreate2(file, kDistance, H5T_IEEE_F64LE, scalar, links, H5P_DEFAULT, H5P_DEFAULT);
  const double distance = 0.3;
  H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, &distance);
  // A null space for kEmpty, a scalar space when dims is empty, otherwise a simple space of the
  // given dims, such as {2, 2} for four strings.
  hid_t space = u.kind == Kind::kEmpty ? H5Screate(H5S_NULL)
                : u.dims.empty()       ? H5Screate(H5S_SCALAR)
                                       : H5Screate_simple(static_cast<int>(u.dims.size()),
                                                          u.dims.data(), nullptr);
  hid_t type = -1;
  std::vector<char> fixed;
  std::vector<const char*> pointers;
  const void* values = nullptr;
  const int number = 7;
  if (u.kind == Kind::kNumber) {
    type = H5Tcopy(H5T_STD_I32LE);
    values = &number;
  } else {
    type = H5Tcopy(H5T_C_S1);
    H5Tset_cset(type, u.cset);
    H5Tset_strpad(type, u.pad);
    if (u.kind == Kind::kVariable) {
      H5Tset_size(type, H5T_VARIABLE);
      for (const std::string& t : u.texts) pointers.push_back(t.c_str());
      // Variable-length strings are written as an array of C-string pointers, and `pointers` keeps
      // that array alive until H5Awrite.
      values = pointers.data();
    } else {
      // A fixed size is the longest text, but at least one byte. Each text is copied without its
      // terminator, so "mm" fills a 2-byte slot exactly.
      size_t longest = 1;
      for (const std::string& t : u.texts) longest = std::max(longest, t.size());
      H5Tset_size(type, longest);
      // The buffer starts filled with the pad byte: spaces for space padding, zeros otherwise. A
      // shorter text beside a longer one, such as "m" beside "cm", therefore ends padded.
      fixed.assign(u.texts.size() * longest, u.pad == H5T_STR_SPACEPAD ? ' ' : '\0');
      for (size_t k = 0; k < u.texts.size(); ++k) u.texts[k].copy(&fixed[k * longest], longest);
      values = fixed.data();
    }
  }
  const hid_t attribute = H5Acreate2(set, "units", type, space, H5P_DEFAULT, H5P_DEFAULT);
  // A null space has nothing to write, so only the attribute and its type are stored.
  if (u.kind != Kind::kEmpty) H5Awrite(attribute, type, values);
  H5Aclose(attribute);
  H5Tclose(type);
  H5Sclose(space);
  H5Sclose(scalar);
  H5Pclose(links);
  H5Dclose(set);
  H5Fclose(file);
}

TEST(NxtomoInstrument, UnitsInEveryStringEncoding) {
  TempDir dir;
  const H5T_cset_t ascii = H5T_CSET_ASCII, utf8 = H5T_CSET_UTF8;
  const H5T_str_t nul = H5T_STR_NULLTERM, pad = H5T_STR_NULLPAD, space = H5T_STR_SPACEPAD;
  const struct {
    const char* name;
    Units units;
    double expected_m;  // 0: refused
    const char* why;    // the reason a refusal gives
  } cases[] = {
      {"fixed ascii", {Kind::kFixed, ascii, nul, {}, {"mm"}}, 3e-4, ""},
      {"fixed utf-8", {Kind::kFixed, utf8, nul, {}, {"mm"}}, 3e-4, ""},
      {"fixed null-padded", {Kind::kFixed, ascii, pad, {}, {"cm"}}, 3e-3, ""},
      {"fixed space-padded", {Kind::kFixed, ascii, space, {}, {"cm"}}, 3e-3, ""},
      {"variable ascii", {Kind::kVariable, ascii, nul, {}, {"mm"}}, 3e-4, ""},
      {"variable utf-8 (h5py)", {Kind::kVariable, utf8, nul, {}, {"mm"}}, 3e-4, ""},
      {"variable utf-8 micro sign", {Kind::kVariable, utf8, nul, {}, {"\xc2\xb5m"}}, 3e-7, ""},
      {"fixed array of one", {Kind::kFixed, ascii, nul, {1}, {"mm"}}, 3e-4, ""},
      {"variable array of one", {Kind::kVariable, utf8, nul, {1, 1}, {"mm"}}, 3e-4, ""},
      {"fixed array of three", {Kind::kFixed, ascii, nul, {3}, {"mm", "cm", "m"}}, 0,
       "holds 3 values, not one"},
      {"fixed long array", {Kind::kFixed, ascii, nul, {64}, std::vector<std::string>(64, "metre")},
       0, "holds 64 values, not one"},
      {"variable array of two", {Kind::kVariable, utf8, nul, {2}, {"mm", "m"}}, 0,
       "holds 2 values, not one"},
      {"variable 2 x 2", {Kind::kVariable, ascii, nul, {2, 2}, {"m", "m", "m", "m"}}, 0,
       "holds 4 values, not one"},
      {"a number", {Kind::kNumber, ascii, nul, {}, {}}, 0, "is not text"},
      {"no values", {Kind::kEmpty, ascii, nul, {}, {"m"}}, 0, "holds 0 values, not one"},
  };
  // Every case rewrites the same path, which WriteDistance truncates first.
  for (const auto& c : cases) {
    const std::string path = dir.file("scan.nxs");
    WriteDistance(path, c.units);
    NxtomoInstrument found;
    const Status status = ReadNxtomoInstrument(path, &found);
    // A distance of 0.3 in mm gives 3e-4 m, in cm 3e-3 m and in µm 3e-7 m. The tolerance is
    // relative: 1e-12 of the expected metres.
    if (c.expected_m > 0) {
      ASSERT_TRUE(status.ok()) << c.name << ": " << status.Text();
      EXPECT_NEAR(found.distance_m, c.expected_m, 1e-12 * c.expected_m) << c.name;
      EXPECT_EQ(found.distance_path, kDistance) << c.name;
    } else {
      EXPECT_FALSE(status.ok()) << c.name;
      EXPECT_EQ(status.code, kFormatBadDataset) << c.name;
      // A refusal's text is compared whole: dataset, file and reason, with one newline at the end.
      EXPECT_EQ(status.Text(), std::string("the units attribute of dataset ") + kDistance +
                                   " in " + path + " " + c.why + "\n")
          << c.name;
      // Refused units must leave the distance at 0 rather than read it with some assumed unit.
      EXPECT_EQ(found.distance_m, 0.0) << c.name;
    }
  }
}

}  // namespace
