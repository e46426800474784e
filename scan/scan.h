// A scan folder: its log, the dark frame's width and height, and the rows of
// its frames. Several scans may be open at once; a scan changes only when it
// is opened, and reading rows from it leaves it as it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hipic.h"
#include "scanlog.h"
#include "status.h"

// Result code of a frame whose width is not the scan's.
const int kScanWidthMismatch = -16;

class Scan {
 public:
  // folder "" is the working directory.
  explicit Scan(std::string folder = "");

  // Opening, in this order: the log (ReadScanLog's results), then the dark
  // frame's header, which gives the scan its width and height (ReadHipic's
  // results). Open does both and stops at the first failure.
  Status ReadLog();
  Status ReadDarkHeader();
  Status Open();

  const std::string& folder() const { return folder_; }
  const ScanLog& log() const { return log_; }
  int width() const { return width_; }    // the dark frame's; 0 before its header is read
  int height() const { return height_; }  // the dark frame's rows
  int projections() const { return log_.M; }

  // A frame's file name, as the messages show it, and its path.
  std::string FrameName(int frame) const { return ::FrameName(frame, log_.iFlag); }
  std::string FramePath(int frame) const { return ScanPath(folder_, FrameName(frame)); }

  // Reads row layer of frame (0: the dark frame) into row, resized to the
  // frame's width, and its header into header when given. Fails with
  // ReadHipic's code and messages, or with kScanWidthMismatch and "something
  // wrong -- frame %d (<path>) is %d samples wide, not %d" (standard output) when the
  // frame is not as wide as the scan.
  Status ReadRow(int frame, long layer, std::vector<int16_t>* row,
                 HipicHeader* header = nullptr) const;
  Status ReadDark(long layer, std::vector<int16_t>* dark) const { return ReadRow(0, layer, dark); }

 private:
  std::string folder_;
  ScanLog log_;
  int width_ = 0;
  int height_ = 0;
};

// The layer's dark row for a caller that reads nothing else first: a failure
// adds "something wrong in dark file (%d)\n" (standard error) to the reader's
// messages, as the programs say it.
Status ReadLayerDark(const Scan& scan, long layer, std::vector<int16_t>* dark);
