// The scan-log reader on any "output.log": one of its documented results,
// tables no larger than their capacity and consistent with the counts.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "scanlog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteBytes(FuzzPath("output.log"), data, size);
  ScanLog log;
  const Status status = ReadScanLog(FuzzFolder(), &log);

  const int code = status.code;
  FUZZ_CHECK(code == kLogOk || code == kLogTooManyProjections || code == kLogTooManyLines ||
             code == kLogBadLine || code == kLogNoProjections);
  FUZZ_CHECK(!status.messages.empty() && status.messages[0].channel == Channel::kErr &&
             status.messages[0].text.rfind("nshot = ", 0) == 0);
  FUZZ_CHECK(code == kLogOk || status.messages.size() == 2);

  FUZZ_CHECK(log.M == static_cast<int>(log.Ishot.size()));
  FUZZ_CHECK(log.NI0 == static_cast<int>(log.II0.size()));
  FUZZ_CHECK(log.shottime.size() == log.shotangle.size());
  FUZZ_CHECK(log.shottime.size() == static_cast<size_t>(log.M + log.NI0 + 1));
  FUZZ_CHECK(log.shottime.size() <= static_cast<size_t>(kLogCapacity));
  FUZZ_CHECK(log.iFlag == 0 || log.iFlag == 1);
  if (code == kLogOk) {
    FUZZ_CHECK(log.M >= 1);
    FUZZ_CHECK(log.n_total <= kLogCapacity);
  }
  // Nothing is read from a log without a line of three characters.
  if (size < 3) FUZZ_CHECK(code == kLogNoProjections && log.n_total == 2);
  return 0;
}
