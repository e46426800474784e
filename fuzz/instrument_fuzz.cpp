// The instrument's values on hostile NXtomo files: the input describes the
// energy, distance and pixel-size datasets (present or not, their shape and
// value) and each one's units attribute (absent, a number, or text of any
// bytes, fixed-length null-terminated, null- or space-padded, or
// variable-length, ASCII or UTF-8, a scalar or an array of one to three),
// which the harness writes through HDF5. The reader gives exactly the values
// the description calls for, converted by the unit's factor, or the first
// failure in reading order with its documented message; never a crash or a
// read past an attribute's room.
//
// Input: bytes read in order by Bytes below (zero once they run out).
#include <hdf5.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "format_status.h"
#include "fuzz_support.h"
#include "nxtomo_instrument.h"

namespace {

struct Bytes {
  const uint8_t* data;
  size_t size, at = 0;
  int Next() { return at < size ? data[at++] : 0; }
};

enum UnitsKind { kNone, kFixedTerminated, kFixedNullPadded, kFixedSpacePadded, kVariable, kNumber };

struct Quantity {
  bool present = false;
  int count = 1;        // values in the dataset: 0 a scalar, else a 1-d length
  double value = 0.0;
  UnitsKind units = kNone;
  bool utf8 = false;
  int units_count = 0;  // 0: a scalar attribute, else an array of this many
  std::string text;
};

// The places read, in the reader's order; the beam's energy is read only
// when the source's is not there.
const char* const kPaths[] = {"/entry/instrument/source/energy",
                              "/entry/instrument/beam/incident_energy",
                              "/entry/instrument/detector/distance",
                              "/entry/instrument/detector/x_pixel_size"};

struct Unit {
  const char* name;
  double factor;
};
// The units the reader documents, with their factors to keV or metres.
const Unit kEnergyUnits[] = {{"keV", 1.0}, {"kev", 1.0}, {"eV", 1e-3}, {"ev", 1e-3},
                             {"MeV", 1e3}, {"J", 1.0 / 1.602176634e-16}};
const Unit kLengthUnits[] = {{"m", 1.0},        {"metre", 1.0}, {"meter", 1.0},
                             {"cm", 1e-2},      {"mm", 1e-3},   {"um", 1e-6},
                             {"micron", 1e-6},  {"microns", 1e-6}, {"\xc2\xb5m", 1e-6},
                             {"nm", 1e-9}};
// Texts the fuzzer would take long to find by itself.
const char* const kKnownTexts[] = {"keV", "eV", "MeV", "J", "m", "mm", "um", "\xc2\xb5m", "nm", "cm "};

double Value(Bytes* in) {
  const int kind = in->Next();
  switch (kind % 8) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return std::numeric_limits<double>::infinity();
    case 2: {
      uint64_t bits = 0;
      for (int k = 0; k < 8; ++k) bits |= static_cast<uint64_t>(in->Next()) << (8 * k);
      double value;
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
    default: return (in->Next() - 100) * 0.125 + kind / 7.0;
  }
}

Quantity Describe(Bytes* in) {
  Quantity q;
  const int shape = in->Next();
  q.present = (shape & 3) != 0;
  q.count = (shape & 3) == 1 ? 0 : (shape & 3) - 1;  // scalar, [1] or [2]
  q.value = Value(in);
  const int units = in->Next();
  q.units = static_cast<UnitsKind>((units & 7) % 6);
  q.utf8 = (units & 8) != 0;
  q.units_count = (units >> 4) & 3;
  const int text = in->Next();
  if (text < 10) {
    q.text = kKnownTexts[text];
  } else {
    const int length = text % 12;
    for (int k = 0; k < length; ++k) q.text += static_cast<char>(in->Next());
  }
  return q;
}

void WriteQuantity(hid_t file, const char* path, const Quantity& q) {
  const hid_t links = H5Pcreate(H5P_LINK_CREATE);
  H5Pset_create_intermediate_group(links, 1);
  const hsize_t length = static_cast<hsize_t>(q.count);
  const hid_t space = q.count == 0 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &length, nullptr);
  const hid_t set = H5Dcreate2(file, path, H5T_IEEE_F64LE, space, links, H5P_DEFAULT, H5P_DEFAULT);
  FUZZ_CHECK(set >= 0);
  const double values[2] = {q.value, q.value};
  H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
  if (q.units != kNone) {
    const size_t n = q.units_count == 0 ? 1 : static_cast<size_t>(q.units_count);
    const hsize_t count = n;
    const hid_t units_space =
        q.units_count == 0 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &count, nullptr);
    hid_t type = -1;
    std::vector<char> fixed;
    std::vector<const char*> pointers(n, q.text.c_str());
    const void* buffer = nullptr;
    const int numbers[3] = {1, 1, 1};
    if (q.units == kNumber) {
      type = H5Tcopy(H5T_STD_I32LE);
      buffer = numbers;
    } else {
      type = H5Tcopy(H5T_C_S1);
      H5Tset_cset(type, q.utf8 ? H5T_CSET_UTF8 : H5T_CSET_ASCII);
      if (q.units == kVariable) {
        H5Tset_size(type, H5T_VARIABLE);
        buffer = pointers.data();
      } else {
        // Null-terminated strings get room for their terminator.
        const bool terminated = q.units == kFixedTerminated;
        const size_t size = std::max<size_t>(1, q.text.size() + (terminated ? 1 : 0));
        H5Tset_strpad(type, terminated            ? H5T_STR_NULLTERM
                            : q.units == kFixedNullPadded ? H5T_STR_NULLPAD
                                                          : H5T_STR_SPACEPAD);
        H5Tset_size(type, size);
        fixed.assign(n * size, q.units == kFixedSpacePadded ? ' ' : '\0');
        for (size_t k = 0; k < n; ++k) std::memcpy(&fixed[k * size], q.text.data(), q.text.size());
        buffer = fixed.data();
      }
    }
    const hid_t attribute = H5Acreate2(set, "units", type, units_space, H5P_DEFAULT, H5P_DEFAULT);
    FUZZ_CHECK(attribute >= 0);
    FUZZ_CHECK(H5Awrite(attribute, type, buffer) >= 0);
    H5Aclose(attribute);
    H5Tclose(type);
    H5Sclose(units_space);
  }
  H5Dclose(set);
  H5Sclose(space);
  H5Pclose(links);
}

// The text a reader takes from the attribute: up to the first null, without
// trailing spaces.
std::string Taken(const std::string& text) {
  std::string taken = text.substr(0, text.find('\0'));
  while (!taken.empty() && taken.back() == ' ') taken.pop_back();
  return taken;
}

struct Expected {
  bool ok = true;
  std::string message;  // the whole message, or its start for an unknown unit
  bool prefix = false;
  double value = 0.0;
  std::string path;
};

// What reading one quantity at path must give.
Expected Expect(const std::string& file, const char* path, const Quantity& q, const Unit* units,
                size_t unit_count) {
  Expected e;
  const std::string where = std::string(path) + " in " + file;
  if (q.count > 1 || !std::isfinite(q.value)) {
    e.ok = false;
    e.message = "dataset " + where + " is not one finite number\n";
    return e;
  }
  std::string unit;
  if (q.units == kNumber) {
    e.ok = false;
    e.message = "the units attribute of dataset " + where + " is not text\n";
    return e;
  }
  if (q.units != kNone && q.units_count > 1) {
    e.ok = false;
    e.message = "the units attribute of dataset " + where + " holds " +
                std::to_string(q.units_count) + " values, not one\n";
    return e;
  }
  if (q.units != kNone) unit = Taken(q.text);
  double factor = unit.empty() ? 1.0 : 0.0;
  for (size_t k = 0; k < unit_count && factor == 0.0; ++k)
    if (unit == units[k].name) factor = units[k].factor;
  if (factor == 0.0) {
    e.ok = false;
    e.message = "dataset " + where + " is in '" + unit + "'; known units: ";
    e.prefix = true;
    return e;
  }
  e.value = q.value * factor;
  e.path = path;
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256) return 0;
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  Bytes in{data, size};
  Quantity quantities[4];
  for (Quantity& q : quantities) q = Describe(&in);

  const std::string path = FuzzPath("scan.nxs");
  const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  FUZZ_CHECK(file >= 0);
  for (int k = 0; k < 4; ++k)
    if (quantities[k].present) WriteQuantity(file, kPaths[k], quantities[k]);
  FUZZ_CHECK(H5Fclose(file) >= 0);

  NxtomoInstrument found;
  const Status status = ReadNxtomoInstrument(path, &found);

  // Energy from the first of its places there, then distance, pixel size.
  const Quantity& energy = quantities[0].present ? quantities[0] : quantities[1];
  const char* energy_path = quantities[0].present ? kPaths[0] : kPaths[1];
  const Expected expected[3] = {
      energy.present ? Expect(path, energy_path, energy, kEnergyUnits, 6) : Expected(),
      quantities[2].present ? Expect(path, kPaths[2], quantities[2], kLengthUnits, 10) : Expected(),
      quantities[3].present ? Expect(path, kPaths[3], quantities[3], kLengthUnits, 10) : Expected()};
  for (const Expected& e : expected) {
    if (e.ok) continue;
    FUZZ_CHECK(!status.ok());
    FUZZ_CHECK(status.code == kFormatBadDataset);
    const std::string message = status.Text();
    FUZZ_CHECK(e.prefix ? message.compare(0, e.message.size(), e.message) == 0
                        : message == e.message);
    FUZZ_CHECK(found.energy_kev == 0.0 && found.distance_m == 0.0 && found.pixel_size_um == 0.0);
    return 0;
  }
  FUZZ_CHECK(status.ok());
  FUZZ_CHECK(found.energy_kev == expected[0].value);
  FUZZ_CHECK(found.distance_m == expected[1].value);
  FUZZ_CHECK(found.pixel_size_um == expected[2].value * 1e6);
  FUZZ_CHECK(found.energy_path == expected[0].path);
  FUZZ_CHECK(found.distance_path == expected[1].path);
  FUZZ_CHECK(found.pixel_size_path == expected[2].path);
  return 0;
}
