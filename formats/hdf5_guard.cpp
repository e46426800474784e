// Checks before HDF5 reads: regular files only, virtual sources, chunk shapes.
#include "hdf5_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "format_status.h"
#include "input_file.h"

namespace {

// The folder part of path: "." when there is no slash and "/" when the only slash leads. For
// example, "a/b/c.h5" gives "a/b", "/c.h5" gives "/" and "c.h5" gives ".".
std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Everything after the last slash, or the whole path when there is none. For example, "a/b.h5"
// gives "b.h5", and a trailing slash gives an empty name.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where HDF5 looks for a file named `name` from a file at `parent`, in its
// order: an absolute name as it is, then by its last part; beside the
// parent; then as given, from the working folder.
std::vector<std::string> Candidates(const std::string& parent, const std::string& name) {
  // For example, parent "/data/scan.nxs" and name "/old/raw.h5" give "/old/raw.h5", "/data/raw.h5"
  // and "raw.h5". Name "raw.h5" gives only the last two, and a parent without a slash gives
  // "./raw.h5".
  std::vector<std::string> found;
  std::string relative = name;
  if (!name.empty() && name[0] == '/') {
    found.push_back(name);
    relative = BaseName(name);
  }
  found.push_back(Folder(parent) + "/" + relative);
  found.push_back(relative);
  return found;
}

// kMissing means no candidate exists. kRegular and kOther tell whether the first candidate that
// exists is a regular file or anything else.
enum class Target { kMissing, kRegular, kOther };

// What HDF5 would open for `name` from `parent`: a candidate that is there
// but not a regular file is refused even when a later one would do, since
// HDF5 would try to open it first.
Target Locate(const std::string& parent, const std::string& name, std::string* where) {
  // stat follows symbolic links, so a link to a regular file counts as regular. When nothing is
  // found, *where is the name as given.
  for (const std::string& candidate : Candidates(parent, name)) {
    struct stat st;
    if (stat(candidate.c_str(), &st) != 0) continue;
    *where = candidate;
    return S_ISREG(st.st_mode) ? Target::kRegular : Target::kOther;
  }
  *where = name;
  return Target::kMissing;
}

// External-link callback installed by GuardedLinks; data is that object's refused_. A missing or
// regular target returns 0 and HDF5 goes on, so a missing file is left for HDF5 to report. Only a
// target that exists but is not regular records its path and returns a negative value, which makes
// HDF5 fail the traversal.
herr_t FollowRegularOnly(const char* parent_file, const char*, const char* child_file,
                         const char*, unsigned*, hid_t, void* data) {
  std::string where;
  if (Locate(parent_file, child_file, &where) != Target::kOther) return 0;
  *static_cast<std::string*>(data) = where;
  return -1;
}

// Error-stack walk callback: keeps each non-empty description in walk order, and returns 0 so that
// the walk continues.
herr_t CollectAll(unsigned, const H5E_error2_t* error, void* data) {
  auto* lines = static_cast<std::vector<std::string>*>(data);
  if (error->desc != nullptr && error->desc[0] != '\0') lines->push_back(error->desc);
  return 0;
}

// Whether two open objects are the same object of the same file.
bool SameObject(hid_t a, hid_t b) {
#if H5_VERSION_GE(1, 12, 0)
  // Both objects must report the same file number and the same token. cmp starts at 1, so a failed
  // comparison counts as different; so does failing to read either object's info.
  H5O_info2_t ia, ib;
  if (H5Oget_info3(a, &ia, H5O_INFO_BASIC) < 0 || H5Oget_info3(b, &ib, H5O_INFO_BASIC) < 0)
    return false;
  int cmp = 1;
  return ia.fileno == ib.fileno && H5Otoken_cmp(a, &ia.token, &ib.token, &cmp) >= 0 && cmp == 0;
#else
  H5O_info_t ia, ib;
  if (H5Oget_info2(a, &ia, H5O_INFO_BASIC) < 0 || H5Oget_info2(b, &ib, H5O_INFO_BASIC) < 0)
    return false;
  // Before 1.12 an object is identified by its file number and its header address.
  return ia.fileno == ib.fileno && ia.addr == ib.addr;
#endif
}

Status CheckChunk(hid_t create, const Dataset& dataset, const std::string& file_name,
                  const std::string& path) {
  const int rank = static_cast<int>(dataset.dims.size());
  // largest receives the maximum extent of each dimension, which may be H5S_UNLIMITED.
  std::vector<hsize_t> chunk(dataset.dims.size() + 1, 0), largest(dataset.dims.size() + 1, 0);
  HdfId space(H5Dget_space(dataset.id.get()), H5Sclose);
  // H5Pget_chunk and H5Sget_simple_extent_dims both return a rank, and each must equal the
  // dataset's rank; a scalar dataset (rank 0) fails here.
  if (rank < 1 || H5Pget_chunk(create, rank, chunk.data()) != rank || !space.valid() ||
      H5Sget_simple_extent_dims(space.get(), nullptr, largest.data()) != rank)
    return Hdf5Failure(Failure::kBadInput, kFormatBadDataset,
                       "cannot read the chunk shape of dataset " + path + " in " + file_name);
  for (int k = 0; k < rank; ++k) {
    const bool unlimited = largest[k] == H5S_UNLIMITED;
    // For example, maximum extent {unlimited, 2048, 2048} with chunk {1, 2048, 4096} fails at
    // dimension 2, because 4096 > 2048. An unlimited dimension only needs a chunk of at least 1.
    if (chunk[k] < 1 || (!unlimited && chunk[k] > largest[k]))
      return FailErr(Failure::kBadInput, kFormatBadDataset,
                     "dataset %s in %s: chunk dimension %d (%llu) does not fit its extent (%llu)\n",
                     path.c_str(), file_name.c_str(), k, static_cast<unsigned long long>(chunk[k]),
                     static_cast<unsigned long long>(largest[k]));
  }
  return Status();
}

Status CheckVirtual(hid_t create, const Dataset& dataset, const std::string& file_name,
                    const std::string& path) {
  size_t count = 0;
  if (H5Pget_virtual_count(create, &count) < 0)
    return Hdf5Failure(Failure::kBadInput, kFormatBadDataset,
                       "cannot read the sources of virtual dataset " + path + " in " + file_name);
  // The file holding the dataset itself, used for mappings whose source file is ".".
  HdfId own_file(H5Iget_file_id(dataset.id.get()), H5Fclose);
  // Each source file and dataset pair is opened once; the newline separates the two names in the
  // key.
  std::set<std::string> checked;
  // Comma-separated list of absent sources, so that one message after the loop names every one of
  // them.
  std::string missing;
  for (size_t k = 0; k < count; ++k) {
    // With a null buffer of size 0 these calls return the name's length without its terminator;
    // the buffers get one byte more for the terminator and are trimmed after filling.
    const ssize_t file_length = H5Pget_virtual_filename(create, k, nullptr, 0);
    const ssize_t set_length = H5Pget_virtual_dsetname(create, k, nullptr, 0);
    if (file_length < 0 || set_length < 0)
      return Hdf5Failure(Failure::kBadInput, kFormatBadDataset,
                         "cannot read the sources of virtual dataset " + path + " in " + file_name);
    std::string source(static_cast<size_t>(file_length) + 1, '\0');
    std::string set(static_cast<size_t>(set_length) + 1, '\0');
    H5Pget_virtual_filename(create, k, &source[0], source.size());
    H5Pget_virtual_dsetname(create, k, &set[0], set.size());
    source.resize(static_cast<size_t>(file_length));
    set.resize(static_cast<size_t>(set_length));
    // Names with printf-style patterns map files by block number; HDF5
    // finds those as it reads.
    if (source.find('%') != std::string::npos || set.find('%') != std::string::npos) continue;
    if (!checked.insert(source + '\n' + set).second) continue;

    HdfId source_file;
    std::string where;
    if (source == ".") {
      where = file_name;
    } else {
      // file_name is the parent, so candidates are tried beside the scan file and then from the
      // working folder. A non-regular candidate fails at once; a missing one only joins the list.
      const Target target = Locate(file_name, source, &where);
      if (target == Target::kOther)
        return FailErr(Failure::kBadInput, kFormatBadDataset,
                       "virtual dataset %s in %s: source file %s is not a regular file\n",
                       path.c_str(), file_name.c_str(), where.c_str());
      if (target == Target::kMissing) {
        missing += (missing.empty() ? "" : ", ") + source;
        continue;
      }
      source_file = HdfId(H5Fopen(where.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
      if (!source_file.valid()) {
        // The failed open is cleared from the error stack so that it does not become a later
        // failure's reported reason.
        H5Eclear2(H5E_DEFAULT);
        missing += (missing.empty() ? "" : ", ") + source;
        continue;
      }
    }
    // When H5Iget_file_id failed, in is negative, no object is opened and the source is listed as
    // missing.
    const hid_t in = source == "." ? own_file.get() : source_file.get();
    GuardedLinks links;
    // Opened through GuardedLinks, so an external link on the way to a non-regular target fails
    // instead of being opened.
    HdfId object(in >= 0 ? H5Oopen(in, set.c_str(), links.get()) : -1, H5Oclose);
    if (!object.valid()) {
      H5Eclear2(H5E_DEFAULT);
      // A non-empty refused() tells a link to a non-regular file apart from a source that simply
      // is not there.
      if (!links.refused().empty())
        return FailErr(Failure::kBadInput, kFormatBadDataset,
                       "virtual dataset %s in %s: source %s links to %s, not a regular file\n",
                       path.c_str(), file_name.c_str(), set.c_str(), links.refused().c_str());
      missing += (missing.empty() ? "" : ", ") + source + ":" + set;
      continue;
    }
    // A mapping back to the dataset itself is refused.
    if (SameObject(object.get(), dataset.id.get()))
      return FailErr(Failure::kBadInput, kFormatBadDataset,
                     "virtual dataset %s in %s maps itself (%s:%s)\n", path.c_str(),
                     file_name.c_str(), source.c_str(), set.c_str());
  }
  if (!missing.empty())
    return FailErr(Failure::kBadInput, kFormatBadDataset,
                   "virtual dataset %s in %s: sources missing or unreadable: %s\n", path.c_str(),
                   file_name.c_str(), missing.c_str());
  return Status();
}

}  // namespace

Status CheckNotIrregular(const std::string& path) {
  // A descriptor means the path opened, so it is closed at once and the check passes. Of the
  // failures, only errno EINVAL is taken as "not a regular file"; any other is left for HDF5's own
  // open to report.
  const int fd = OpenInputFile(path);
  if (fd >= 0) {
    close(fd);
    return Status();
  }
  if (errno == EINVAL)
    return FailErr(Failure::kBadInput, kFormatCannotOpen, "%s is not a regular file\n",
                   path.c_str());
  return Status();
}

GuardedLinks::GuardedLinks() {
  access_ = HdfId(H5Pcreate(H5P_DATASET_ACCESS), H5Pclose);
  // FollowRegularOnly writes the refused target into refused_ during any open that uses get().
  // When the list cannot be created, get() is -1.
  if (access_.valid()) H5Pset_elink_cb(access_.get(), FollowRegularOnly, &refused_);
}

Status CheckDatasetLayout(const Dataset& dataset, const std::string& file_name,
                          const std::string& path) {
  // Keeps HDF5 from printing while failures still stay on the stack, where Hdf5Failure reads them.
  QuietHdf5 quiet;
  HdfId create(H5Dget_create_plist(dataset.id.get()), H5Pclose);
  if (!create.valid())
    return Hdf5Failure(Failure::kBadInput, kFormatBadDataset,
                       "cannot read the layout of dataset " + path + " in " + file_name);
  // Layouts other than chunked and virtual have no checks here and pass.
  switch (H5Pget_layout(create.get())) {
    case H5D_CHUNKED: return CheckChunk(create.get(), dataset, file_name, path);
    case H5D_VIRTUAL: return CheckVirtual(create.get(), dataset, file_name, path);
    default: return Status();
  }
}

Status FileOpenFailure(const std::string& path) {
  std::vector<std::string> lines;
  // Walking upward starts at the most specific entry, so lines.front() is the innermost reason.
  // The stack is cleared afterwards so that later calls start empty.
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, CollectAll, &lines);
  H5Eclear2(H5E_DEFAULT);
  bool newer = false;
  // Any description mentioning "version" counts as a newer file format. For example, {"bad
  // superblock version number", "unable to open file"} gives the longer message with " (bad
  // superblock version number)".
  for (const std::string& line : lines) newer = newer || line.find("version") != std::string::npos;
  const std::string reason = lines.empty() ? "" : " (" + lines.front() + ")";
  if (newer)
    return FailErr(Failure::kBadInput, kFormatCannotOpen,
                   "cannot open %s%s: it uses HDF5 format versions newer than this build's "
                   "HDF5 %u.%u.%u reads (written with libver='latest' by a newer HDF5?)\n",
                   path.c_str(), reason.c_str(), H5_VERS_MAJOR, H5_VERS_MINOR, H5_VERS_RELEASE);
  return FailErr(Failure::kBadInput, kFormatCannotOpen, "cannot open %s%s\n", path.c_str(),
                 reason.c_str());
}
