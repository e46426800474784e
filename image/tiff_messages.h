// libtiff's errors and warnings collected as messages of a status instead of
// being printed: open a file with options() and they land in the status, in
// the words libtiff's own printer would use. A reader that only wants to
// know why a file cannot be read leaves the warnings out.
#pragma once

#include <tiffio.h>

#include "status.h"

class TiffMessages {
 public:
  // With keep_warnings false, libtiff's warnings are dropped (its errors
  // still land in the status).
  explicit TiffMessages(Status* status, bool keep_warnings = true);
  ~TiffMessages();
  TiffMessages(const TiffMessages&) = delete;
  TiffMessages& operator=(const TiffMessages&) = delete;

  // Null when the options cannot be allocated; libtiff then prints as usual.
  TIFFOpenOptions* options() const { return options_; }

 private:
  TIFFOpenOptions* options_;
};
