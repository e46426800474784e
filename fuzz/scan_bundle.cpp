/*
 * Turns one fuzz input into a scan folder's files and back: a layer byte, then entries of file
 * number, two-byte little-endian length and bytes; PackBundle finds each name's number by trying
 * BundleFileName on 0 to 255.
 */
#include "scan_bundle.h"

#include "hipic.h"

std::string BundleFileName(int id) {
  if (id == 0) return "output.log";
  return FrameName(id - 1, 0);
}

ScanBundle UnpackBundle(const uint8_t* data, size_t size) {
  ScanBundle bundle;
  if (size == 0) return bundle;
  bundle.layer = data[0];
  size_t at = 1;
  while (at + 3 <= size) {
    const int id = data[at];
    // Low byte first: bytes 0x10, 0x02 give length 0x0210, which is 528.
    size_t length = data[at + 1] | static_cast<size_t>(data[at + 2]) << 8;
    at += 3;
    if (length > size - at) length = size - at;
    bundle.files.push_back({BundleFileName(id), std::string(reinterpret_cast<const char*>(data + at), length)});
    at += length;
  }
  return bundle;
}

std::string PackBundle(const ScanBundle& bundle) {
  std::string out(1, static_cast<char>(bundle.layer));
  for (const BundleFile& f : bundle.files) {
    int id = -1;
    for (int k = 0; k < 256 && id < 0; ++k)
      if (BundleFileName(k) == f.name) id = k;
    // Names no number gives, or contents too long for two bytes, are left out.
    if (id < 0 || f.bytes.size() > 0xffff) continue;
    out += static_cast<char>(id);
    out += static_cast<char>(f.bytes.size() & 0xff);
    out += static_cast<char>(f.bytes.size() >> 8);
    out += f.bytes;
  }
  return out;
}
