// A scan folder and the rows of its frames, every one as wide as the dark frame.
#include "scan.h"

#include <utility>

Scan::Scan(std::string folder) : folder_(std::move(folder)) {}

Status Scan::ReadLog() { return ReadScanLog(folder_, &log_); }

Status Scan::ReadDarkHeader() {
  HipicHeader header;
  // A null row makes ReadHipic stop after the header and comment, so layer 0 is never read here.
  Status status = ReadHipic(FramePath(0), 0, nullptr, &header);
  if (status.ok()) {
    // Width and height change only on success; a failed read keeps the previous ones.
    width_ = header.width;
    height_ = header.height;
  }
  return status;
}

Status Scan::Open() {
  Status status = ReadLog();
  if (!status.ok()) return status;
  const Status dark = ReadDarkHeader();
  // The log's messages come first, then the dark header's, and the dark read's code and kind
  // decide the result.
  AppendMessages(&status, dark);
  status.code = dark.code;
  status.kind = dark.kind;
  return status;
}

Status Scan::ReadRow(int frame, long layer, std::vector<int16_t>* row,
                     HipicHeader* header) const {
  HipicHeader own;
  if (header == nullptr) header = &own;
  Status status = ReadHipic(FramePath(frame), layer, row, header);
  if (!status.ok()) return status;
  // Until ReadDarkHeader succeeds, width_ is 0, so every frame that ReadHipic accepts fails here
  // with kScanWidthMismatch.
  if (header->width != width_)
    return FailOut(Failure::kBadInput, kScanWidthMismatch,
                   "something wrong -- frame %d (%s) is %d samples wide, not %d", frame,
                   FramePath(frame).c_str(), header->width, width_);
  return status;
}

Status ReadLayerDark(const Scan& scan, long layer, std::vector<int16_t>* dark) {
  Status status = scan.ReadDark(layer, dark);
  if (!status.ok()) AddErr(&status, "something wrong in dark file (%d)\n", status.code);
  return status;
}
