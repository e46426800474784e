/*
 * Lowercases the name and tests it against four HDF5 suffixes; the name must be longer than the
 * suffix, so "Scan.H5" matches and ".h5" does not.
 */
#include "hdf5_names.h"

#include <cctype>

bool Hdf5FileName(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* suffix : {".h5", ".nxs", ".hdf", ".hdf5"}) {
    const std::string tail = suffix;
    if (lower.size() > tail.size() && lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0)
      return true;
  }
  return false;
}
