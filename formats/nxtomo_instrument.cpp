// Energy, distance and pixel size from an NXtomo file, with their units.
#include "nxtomo_instrument.h"

#include <cmath>
#include <vector>

#include "format_status.h"
#include "hdf5_access.h"
#include "hdf5_guard.h"

namespace {

// A unit name is matched exactly and case-sensitively against a dataset's units attribute; factor
// multiplies the stored number into the table's base unit.
struct Unit {
  const char* name;
  double factor;  // to keV or to metres
};

// Factors convert to keV, so joules divide by the joule value of one keV.
const Unit kEnergyUnits[] = {{"keV", 1.0}, {"kev", 1.0}, {"eV", 1e-3}, {"ev", 1e-3},
                             {"MeV", 1e3}, {"J", 1.0 / 1.602176634e-16}};
// Factors convert to metres, for example 13 in mm gives 0.013 m.
const Unit kLengthUnits[] = {{"m", 1.0},     {"metre", 1.0},  {"meter", 1.0}, {"cm", 1e-2},
                             {"mm", 1e-3},   {"um", 1e-6},    {"micron", 1e-6},
                             {"microns", 1e-6}, {"\xc2\xb5m", 1e-6}, {"nm", 1e-9}};

// The value at the first path that opens, in the unit of the table's first
// entry; 0 with an empty *found when no path opens.
Status ReadValue(hid_t file, const std::string& file_name, const std::vector<const char*>& paths,
                 const Unit* units, size_t unit_count, double* value, std::string* found) {
  *value = 0.0;
  found->clear();
  for (const char* path : paths) {
    // A missing path falls through to the next one, but a path that opens and then fails any check
    // stops the search with an error.
    if (!PathOpens(file, path)) continue;
    Dataset dataset;
    Status status = OpenDataset(file, file_name, path, &dataset);
    if (!status.ok()) return status;
    size_t count = 1;
    // A scalar dataset has no dimensions, so count stays 1 and is accepted.
    for (hsize_t d : dataset.dims) count *= static_cast<size_t>(d);
    double stored = 0.0;
    QuietHdf5 quiet;
    // The count test comes first, so H5Dread only ever writes one double into stored.
    if (count != 1 || H5Dread(dataset.id.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT,
                              &stored) < 0 || !std::isfinite(stored))
      return FailErr(Failure::kBadInput, kFormatBadDataset, "dataset %s in %s is not one finite number\n", path,
                     file_name.c_str());
    std::string unit, why;
    bool present = false;
    if (!ReadTextAttribute(dataset.id.get(), "units", &unit, &present, &why))
      return FailErr(Failure::kBadInput, kFormatBadDataset,
                     "the units attribute of dataset %s in %s %s\n", path,
                     file_name.c_str(), why.c_str());
    // An empty unit means the base unit. Zero marks "no match yet", so the loop stops at the first
    // matching name.
    double factor = unit.empty() ? 1.0 : 0.0;
    for (size_t k = 0; k < unit_count && factor == 0.0; ++k)
      if (unit == units[k].name) factor = units[k].factor;
    if (factor == 0.0) {
      std::string known;
      // Lists every accepted name for the error message, comma separated.
      for (size_t k = 0; k < unit_count; ++k) known += (k ? ", " : "") + std::string(units[k].name);
      return FailErr(Failure::kBadInput, kFormatBadDataset, "dataset %s in %s is in '%s'; known units: %s\n", path,
                     file_name.c_str(), unit.c_str(), known.c_str());
    }
    *value = stored * factor;
    *found = path;
    // The first path that opens decides the value, even when a later default also exists.
    return Status();
  }
  // No path opened: value 0 and found empty, which is not an error.
  return Status();
}

}  // namespace

Status ReadNxtomoInstrument(const std::string& path, NxtomoInstrument* instrument) {
  *instrument = NxtomoInstrument();
  HdfId file;
  {
    // Regular files only: HDF5 would wait for ever on a named pipe.
    Status regular = CheckNotIrregular(path);
    if (!regular.ok()) return regular;
    QuietHdf5 quiet;
    if (H5Fis_hdf5(path.c_str()) <= 0)
      return FailErr(Failure::kBadInput, kFormatCannotOpen, "%s is not an HDF5 file\n", path.c_str());
    file = HdfId(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (!file.valid()) return Hdf5Failure(Failure::kBadInput, kFormatCannotOpen, "cannot open " + path);
  }
  // Values are gathered here and copied out only after all three reads succeed.
  NxtomoInstrument found;
  const size_t energy_units = sizeof kEnergyUnits / sizeof kEnergyUnits[0];
  const size_t length_units = sizeof kLengthUnits / sizeof kLengthUnits[0];
  Status status = ReadValue(file.get(), path,
                            {"/entry/instrument/source/energy",
                             "/entry/instrument/beam/incident_energy"},
                            kEnergyUnits, energy_units, &found.energy_kev, &found.energy_path);
  // Each read runs only while the earlier ones succeeded, so the first failure is the one
  // reported.
  if (status.ok())
    status = ReadValue(file.get(), path, {"/entry/instrument/detector/distance"}, kLengthUnits,
                       length_units, &found.distance_m, &found.distance_path);
  if (status.ok())
    status = ReadValue(file.get(), path, {"/entry/instrument/detector/x_pixel_size"},
                       kLengthUnits, length_units, &found.pixel_size_um, &found.pixel_size_path);
  if (!status.ok()) return status;
  // The pixel size was read in metres, so 6.5e-6 becomes 6.5 µm. A missing one stays 0.
  found.pixel_size_um *= 1e6;  // metres to micrometres
  *instrument = found;
  return Status();
}
