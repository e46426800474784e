// The slice reader on any file: either a slice within the stated bounds whose
// plane holds exactly its samples, or the reader's one refusal, and nothing
// handed back; never a crash, a hang or memory beyond the declared plane.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "slice_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = FuzzPath("rec0001.tif");
  WriteBytes(path, data, size);
  SliceTiff slice;
  slice.width = -1;
  const Status status = ReadSliceTiff(path, &slice);
  if (status.ok()) {
    FUZZ_CHECK(SliceSizeReadable(slice.width, slice.height));
    FUZZ_CHECK(slice.plane.size() == static_cast<size_t>(slice.width) * slice.height);
    // A comment that parses gives values for every sample.
    SliceCommentFields fields;
    if (ParseSliceComment(slice.comment, &fields).ok()) {
      std::vector<double> values(slice.plane.size());
      UnmapSlice(slice.plane.data(), static_cast<long>(values.size()), fields.low, fields.factor,
                 values.data());
    }
  } else {
    FUZZ_CHECK(status.code == 1 && !status.messages.empty());
    const std::string& last = status.messages.back().text;
    FUZZ_CHECK(last.rfind(path + " : not a readable slice (", 0) == 0);
    for (const Message& m : status.messages) {
      FUZZ_CHECK(m.channel == Channel::kErr);
      FUZZ_CHECK(m.text.find("Warning, ") == std::string::npos);
    }
    FUZZ_CHECK(slice.width == -1 && slice.plane.empty());
  }
  return 0;
}
