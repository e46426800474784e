// HDF5 helpers: owned identifiers, quiet calls, error text, dataset opening.
#include "hdf5_access.h"

#include <new>

#include "format_status.h"
#include "hdf5_guard.h"

// Closes its own identifier first, then takes the other's; the other is left at -1 so it closes
// nothing later. Moving onto itself does nothing.
HdfId& HdfId::operator=(HdfId&& other) noexcept {
  if (this != &other) {
    Reset();
    id_ = other.id_;
    close_ = other.close_;
    other.id_ = -1;
  }
  return *this;
}

void HdfId::Reset() {
  // Only a valid identifier with a close function is closed; the id is -1 afterwards in every
  // case.
  if (id_ >= 0 && close_ != nullptr) close_(id_);
  id_ = -1;
}

// Saves the current automatic error handler and turns printing off; the destructor restores the
// saved one, so nested instances unwind in reverse order.
QuietHdf5::QuietHdf5() {
  H5Eget_auto2(H5E_DEFAULT, &saved_func_, &saved_data_);
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

QuietHdf5::~QuietHdf5() { H5Eset_auto2(H5E_DEFAULT, saved_func_, saved_data_); }

namespace {

// Skips empty descriptions; returning 0 lets the walk go on to the next entry.
herr_t CollectError(unsigned, const H5E_error2_t* error, void* data) {
  auto* lines = static_cast<std::vector<std::string>*>(data);
  if (error->desc != nullptr && error->desc[0] != '\0') lines->push_back(error->desc);
  return 0;
}

bool IsNumeric(H5T_class_t c) { return c == H5T_INTEGER || c == H5T_FLOAT; }

}  // namespace

std::string TakeHdf5Errors() {
  std::vector<std::string> lines;
  // The stack is cleared after the walk so these errors do not reappear in a later message.
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, CollectError, &lines);
  H5Eclear2(H5E_DEFAULT);
  // Upward: the innermost, most specific reason comes first.
  return lines.empty() ? std::string() : lines.front();
}

// Example: "cannot open dataset /x in f.h5 (reason)", or without the brackets when the stack held
// no text.
Status Hdf5Failure(Failure kind, int code, const std::string& what) {
  const std::string reason = TakeHdf5Errors();
  if (reason.empty()) return FailErr(kind, code, "%s\n", what.c_str());
  return FailErr(kind, code, "%s (%s)\n", what.c_str(), reason.c_str());
}

bool PathOpens(hid_t file, const std::string& path) {
  QuietHdf5 quiet;
  GuardedLinks links;
  // H5Oopen opens an object of any kind, group or dataset. A missing path has its error stack
  // cleared so it leaves nothing behind for a later message.
  hid_t id = H5Oopen(file, path.c_str(), links.get());
  if (id < 0) {
    H5Eclear2(H5E_DEFAULT);
    return false;
  }
  H5Oclose(id);
  return true;
}

Status OpenDataset(hid_t file, const std::string& file_name, const std::string& path,
                   Dataset* dataset) {
  QuietHdf5 quiet;
  GuardedLinks links;
  // id is assigned even when the open fails, leaving it invalid.
  dataset->id = HdfId(H5Dopen2(file, path.c_str(), links.get()), H5Dclose);
  // A link refused by GuardedLinks gets its own message naming the link target, in place of the
  // library's text.
  if (!dataset->id.valid() && !links.refused().empty()) {
    H5Eclear2(H5E_DEFAULT);
    return FailErr(Failure::kBadInput, kFormatBadDataset,
                   "cannot open dataset %s in %s (a link to %s, not a regular file)\n",
                   path.c_str(), file_name.c_str(), links.refused().c_str());
  }
  if (!dataset->id.valid())
    return Hdf5Failure(Failure::kBadInput, kFormatBadDataset,
                       "cannot open dataset " + path + " in " + file_name);
  HdfId space(H5Dget_space(dataset->id.get()), H5Sclose);
  HdfId type(H5Dget_type(dataset->id.get()), H5Tclose);
  // Rank -1 stands for a failed call. A scalar has rank 0 and leaves dims empty.
  const int rank = space.valid() ? H5Sget_simple_extent_ndims(space.get()) : -1;
  if (rank < 0 || !type.valid())
    return Hdf5Failure(Failure::kBadInput, kFormatBadDataset,
                       "cannot read the shape of dataset " + path + " in " + file_name);
  dataset->dims.assign(static_cast<size_t>(rank), 0);
  if (rank > 0) H5Sget_simple_extent_dims(space.get(), dataset->dims.data(), nullptr);
  dataset->type_class = H5Tget_class(type.get());
  dataset->type_size = H5Tget_size(type.get());
  // Only integer types with two's-complement sign count as signed; floats report false.
  dataset->type_signed = dataset->type_class == H5T_INTEGER && H5Tget_sign(type.get()) == H5T_SGN_2;
  // Non-numeric types are refused before the layout check, whose result is returned last.
  if (!IsNumeric(dataset->type_class))
    return FailErr(Failure::kBadInput, kFormatBadDataset, "dataset %s in %s holds no numbers\n",
                   path.c_str(), file_name.c_str());
  return CheckDatasetLayout(*dataset, file_name, path);
}

bool ReadTextAttribute(hid_t object, const char* name, std::string* text, bool* present,
                       std::string* why) {
  text->clear();
  why->clear();
  QuietHdf5 quiet;
  // A negative result from H5Aexists is an error: present is false and the -1 identifiers below
  // fail as "cannot be opened". Zero is a plain absence, reported as success with empty text.
  const htri_t exists = H5Aexists(object, name);
  *present = exists > 0;
  if (exists == 0) return true;
  HdfId attribute(exists > 0 ? H5Aopen(object, name, H5P_DEFAULT) : -1, H5Aclose);
  HdfId type(attribute.valid() ? H5Aget_type(attribute.get()) : -1, H5Tclose);
  HdfId space(attribute.valid() ? H5Aget_space(attribute.get()) : -1, H5Sclose);
  if (!type.valid() || !space.valid()) {
    H5Eclear2(H5E_DEFAULT);
    *why = "cannot be opened";
    return false;
  }
  if (H5Tget_class(type.get()) != H5T_STRING) {
    *why = "is not text";
    return false;
  }
  // Exactly one string: a scalar, or an array of one in any number of
  // dimensions; anything else would be read into room for one.
  const hssize_t count = H5Sget_simple_extent_npoints(space.get());
  if (count != 1) {
    *why = "holds " + std::to_string(static_cast<long long>(count < 0 ? 0 : count)) +
           " values, not one";
    return false;
  }
  // Read in the attribute's own character set: HDF5 converts no text
  // between ASCII and UTF-8.
  const H5T_cset_t cset = H5Tget_cset(type.get());
  // A C-string memory type set to the attribute's own character set, sized below for the variable
  // or fixed case.
  HdfId memory(H5Tcopy(H5T_C_S1), H5Tclose);
  if (!memory.valid() || cset < 0 || H5Tset_cset(memory.get(), cset) < 0) {
    H5Eclear2(H5E_DEFAULT);
    *why = "cannot be read";
    return false;
  }
  const htri_t variable = H5Tis_variable_str(type.get());
  bool read = false;
  // A variable-length read allocates the string inside the library, so it is freed with
  // H5free_memory even when the read failed.
  if (variable > 0) {
    char* value = nullptr;
    read = H5Tset_size(memory.get(), H5T_VARIABLE) >= 0 &&
           H5Aread(attribute.get(), memory.get(), &value) >= 0;
    if (read && value != nullptr) *text = value;
    if (value != nullptr) H5free_memory(value);
  } else if (variable == 0) {
    const size_t size = H5Tget_size(type.get());
    // One byte beyond the stored size with NULTERM padding guarantees a terminator even when the
    // text fills all stored bytes: size 8 "abcdefgh" reads into 9 bytes. A size of 0 counts as
    // unreadable.
    std::vector<char> value(size + 1, '\0');
    read = size > 0 && H5Tset_size(memory.get(), size + 1) >= 0 &&
           H5Tset_strpad(memory.get(), H5T_STR_NULLTERM) >= 0 &&
           H5Aread(attribute.get(), memory.get(), value.data()) >= 0;
    if (read) *text = value.data();
  }
  // A negative H5Tis_variable_str result also ends here, since read stays false.
  if (!read) {
    H5Eclear2(H5E_DEFAULT);
    text->clear();
    *why = "cannot be read";
    return false;
  }
  while (!text->empty() && (text->back() == ' ' || text->back() == '\0')) text->pop_back();
  return true;
}

Status ReadVector(const Dataset& dataset, const std::string& file_name, const std::string& path,
                  std::vector<double>* values) {
  // Only rank 1 is accepted; a scalar (rank 0) is refused here too.
  if (dataset.dims.size() != 1)
    return FailErr(Failure::kBadInput, kFormatBadDataset, "dataset %s in %s has rank %d, not 1\n",
                   path.c_str(), file_name.c_str(), static_cast<int>(dataset.dims.size()));
  try {
    // A huge first dimension can throw bad_alloc here; it is caught and reported as
    // kFormatNoMemory.
    values->assign(static_cast<size_t>(dataset.dims[0]), 0.0);
  } catch (const std::bad_alloc&) {
    return FailErr(
        Failure::kNoMemory, kFormatNoMemory, "no memory for the %llu values of dataset %s in %s\n",
        static_cast<unsigned long long>(dataset.dims[0]), path.c_str(), file_name.c_str());
  }
  QuietHdf5 quiet;
  // The library converts whatever numeric type is stored into double during the read.
  if (H5Dread(dataset.id.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT,
              values->data()) < 0)
    return Hdf5Failure(Failure::kIo, kFormatReadFailed,
                       "cannot read dataset " + path + " in " + file_name);
  return Status();
}
