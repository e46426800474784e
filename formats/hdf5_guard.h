// Checks made before HDF5 reads a scan, for what the HDF5 library itself
// would wait on for ever or mis-read: files that are not regular (a named
// pipe under the scan's name or an external link's target), virtual datasets
// whose sources are missing or include the dataset itself, chunk shapes that
// do not fit the dataset, and files of a newer format than this build reads.
#pragma once

#include <hdf5.h>

#include <string>

#include "hdf5_access.h"
#include "status.h"

// Fails with kFormatCannotOpen when path is there but is not a regular file
// (a named pipe, a device, a socket, a folder), checked without blocking;
// a file that is missing or unreadable is left for HDF5 to report.
Status CheckNotIrregular(const std::string& path);

// An access property list for opening objects: an external link is followed
// only to a regular file; a link to anything else fails, and refused() names
// the target afterwards.
class GuardedLinks {
 public:
  GuardedLinks();
  // The list keeps a pointer to refused_: neither copied nor moved.
  GuardedLinks(const GuardedLinks&) = delete;
  GuardedLinks& operator=(const GuardedLinks&) = delete;
  hid_t get() const { return access_.get(); }
  // The target of the last link refused, or empty.
  const std::string& refused() const { return refused_; }

 private:
  HdfId access_;
  std::string refused_;
};

// The checks on an opened dataset before any of its values are read: a
// chunked layout's chunk must fit inside the dataset's largest extent; a
// virtual dataset's sources must not include the dataset itself, and every
// source file must be there as a regular file holding its source dataset.
// Failures (kFormatBadDataset) name file_name, path and the source.
Status CheckDatasetLayout(const Dataset& dataset, const std::string& file_name,
                          const std::string& path);

// HDF5's reason for a failed file open, with a word on the cause when the
// file uses format versions newer than this build of HDF5 reads.
Status FileOpenFailure(const std::string& path);
