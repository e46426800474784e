// Small helpers over the HDF5 C library for the NXtomo source: identifiers
// closed by their owner, HDF5's own error printing kept quiet, and HDF5's
// error stack as text for a status.
#pragma once

#include <hdf5.h>

#include <string>
#include <vector>

#include "status.h"

// An HDF5 identifier closed with its close function when the owner goes.
class HdfId {
 public:
  HdfId() = default;
  HdfId(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  ~HdfId() { Reset(); }
  HdfId(HdfId&& other) noexcept : id_(other.id_), close_(other.close_) { other.id_ = -1; }
  HdfId& operator=(HdfId&& other) noexcept;
  HdfId(const HdfId&) = delete;
  HdfId& operator=(const HdfId&) = delete;

  hid_t get() const { return id_; }
  bool valid() const { return id_ >= 0; }
  void Reset();

 private:
  hid_t id_ = -1;
  herr_t (*close_)(hid_t) = nullptr;
};

// While it lives, HDF5 prints nothing for a failing call on this thread's
// default error stack; the handler in place before comes back when it goes.
// (HDF5 keeps that handler per thread in thread-safe builds and per process
// otherwise: a source is used by one thread at a time, and every call that
// may fail is made inside one of these.)
class QuietHdf5 {
 public:
  QuietHdf5();
  ~QuietHdf5();
  QuietHdf5(const QuietHdf5&) = delete;
  QuietHdf5& operator=(const QuietHdf5&) = delete;

 private:
  H5E_auto2_t saved_func_ = nullptr;
  void* saved_data_ = nullptr;
};

// The most specific reason on HDF5's error stack, and the stack cleared;
// empty when HDF5 recorded nothing.
std::string TakeHdf5Errors();

// A failure of kind with code and "<what>" followed by HDF5's reason when it gave one.
Status Hdf5Failure(Failure kind, int code, const std::string& what);

// An open dataset with its shape.
struct Dataset {
  HdfId id;
  std::vector<hsize_t> dims;
  H5T_class_t type_class = H5T_NO_CLASS;
  size_t type_size = 0;               // bytes a stored value
  bool type_signed = false;           // for integers
};

// Opens the dataset at path in file (following links), with its shape; a
// failure names file_name and path.
Status OpenDataset(hid_t file, const std::string& file_name, const std::string& path,
                   Dataset* dataset);

// Whether the path names an object that can be opened (false for a missing
// path, a missing group on the way or a dangling link).
bool PathOpens(hid_t file, const std::string& path);

// Reads the text attribute name of object: one string, stored with a fixed
// length (null- or space-padded) or a variable length, in ASCII or UTF-8,
// as a scalar or an array of one; trailing padding is dropped. Returns
// false with *why saying what the attribute is instead ("holds 3 values, not
// one", "is not text", ...) when it cannot be read as one text; *present is
// false (and the result true) when object has no such attribute.
bool ReadTextAttribute(hid_t object, const char* name, std::string* text, bool* present,
                       std::string* why);

// Reads a one-dimensional numeric dataset whole, converted to double.
Status ReadVector(const Dataset& dataset, const std::string& file_name, const std::string& path,
                  std::vector<double>* values);
