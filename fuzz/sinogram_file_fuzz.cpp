// sinorec's inputs: any header and any sinogram file. The header is read,
// a header that cannot make a slice is refused, the values are read only
// when the file holds them (no memory is taken for sizes it does not back),
// and the loading rule puts exactly the values strictly between -100 and
// 100 into the rows.
//
// Input: the header's length (1 byte), the header, then the sinogram file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sinogram_file.h"
#include "sinogram_load.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t header_size = data[0] < size - 1 ? data[0] : size - 1;
  const uint8_t* values_file = data + 1 + header_size;
  const size_t values_size = size - 1 - header_size;
  const std::string header_path = FuzzPath("s0007.tmp");
  const std::string values_path = FuzzPath("s0007.sin");
  WriteBytes(header_path, data + 1, header_size);
  WriteBytes(values_path, values_file, values_size);

  SinogramHeader header;
  FUZZ_CHECK(ReadSinogramHeader(header_path, &header).ok());
  const Status check = CheckSinogramHeader(header, "s0007.tmp");
  if (!check.ok()) {
    FUZZ_CHECK(check.code == kSinogramBadSize || check.code == kSinogramBadCentre);
    FUZZ_CHECK(check.code != kSinogramBadSize || header.N < 1 || header.M < 1);
    FUZZ_CHECK(check.code != kSinogramBadCentre ||
               !(std::fabs(header.centre) <= 1e6));
    FUZZ_CHECK(check.messages.size() == 1 && check.messages[0].channel == Channel::kErr);
    return 0;
  }
  FUZZ_CHECK(header.N >= 1 && header.M >= 1 && std::isfinite(header.centre));

  const size_t count = static_cast<size_t>(header.N) * header.M;
  std::vector<double> values;
  const Status read = ReadSinogramValues(values_path, header.N, header.M, &values);
  if (values_size / sizeof(double) < count) {
    FUZZ_CHECK(read.code == kSinogramShort);
    FUZZ_CHECK(values.capacity() == 0);
    FUZZ_CHECK(read.messages.size() == 1 &&
               read.messages[0].text == "error in reading sinogram (" +
                                            std::to_string(values_size / sizeof(double)) + ")\n");
    return 0;
  }
  FUZZ_CHECK(read.ok() && values.size() == count);
  FUZZ_CHECK(std::memcmp(values.data(), values_file, count * sizeof(double)) == 0);

  // The loading rule over rows that start as a known pattern.
  const int M = header.M, N = header.N;
  std::vector<double> block(count, -12345.0);
  std::vector<double*> rows(static_cast<size_t>(M));
  for (int i = 0; i < M; ++i) rows[i] = block.data() + static_cast<size_t>(i) * N;
  LoadSinogram(rows.data(), values.data(), M, N);
  for (size_t k = 0; k < count; ++k) {
    const double v = values[k];
    const bool inside = v > -100.0 && v < 100.0;
    FUZZ_CHECK(Loadable(v) == inside);
    FUZZ_CHECK(inside ? std::memcmp(&block[k], &v, sizeof v) == 0 : block[k] == -12345.0);
  }
  return 0;
}
