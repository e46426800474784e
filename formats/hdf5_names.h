// The one rule for which file names are HDF5 files: a name ending .h5,
// .nxs, .hdf or .hdf5, in any case, is read as an NXtomo/HDF5 file when it
// is a source and written as one HDF5 volume when it is a destination.
#pragma once

#include <string>

bool Hdf5FileName(const std::string& name);
