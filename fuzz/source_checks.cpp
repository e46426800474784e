/*
 * Implements the checks shared by the format-source harnesses. IsFormatFailure accepts a status
 * only when its code is one of the format codes, it carries messages, its joined text ends in a
 * newline and, when `named` is non-empty, contains that name. CheckOpenedSources compares the
 * stated shape and angles of two openings of the same scan and requires a read one past the last
 * layer to be refused. Then, only while projections times width stays within a quarter of
 * kFuzzMaxSamples, it hands the first and last layers to CheckLayer, which needs matching values
 * and black frames or else format failures.
 */
#include "source_checks.h"

#include <cmath>
#include <cstring>

#include "format_status.h"
#include "fuzz_support.h"

bool IsFormatFailure(const Status& status, const std::string& named) {
  const bool known = status.code == kFormatCannotOpen || status.code == kFormatBadDataset ||
                     status.code == kFormatBadFrames || status.code == kFormatBadAngles ||
                     status.code == kFormatReadFailed || status.code == kFormatBadLayer ||
                     status.code == kFormatNoMemory;
  // An unlisted code, or a failure with no message, is never counted as a format failure.
  if (!known || status.messages.empty()) return false;
  const std::string text = status.Text();
  if (text.empty() || text.back() != '\n') return false;
  // An empty `named` matches any text.
  return named.empty() || text.find(named) != std::string::npos;
}

namespace {

// The same layer from both sources: the same result, the same values (NaN
// where NaN), the same black frames.
void CheckLayer(SinogramSource* whole, SinogramSource* narrow, long layer,
                const std::string& named) {
  LayerSinogram a, b;
  const Status read_a = whole->Read(layer, &a);
  const Status read_b = narrow->Read(layer, &b);
  // Both reads need not fail together; each failed side is judged on its own, and nothing is
  // compared.
  if (!read_a.ok() || !read_b.ok()) {
    // A read may fail for stored bytes a block covers (a chunk that does not
    // decode); each failure is a format failure naming the file.
    if (!read_a.ok()) FUZZ_CHECK(IsFormatFailure(read_a, named));
    if (!read_b.ok()) FUZZ_CHECK(IsFormatFailure(read_b, named));
    return;
  }
  const size_t count = static_cast<size_t>(whole->projections()) * whole->width();
  FUZZ_CHECK(a.values.size() == count && b.values.size() == count);
  FUZZ_CHECK(a.projections == whole->projections() && a.width == whole->width());
  // memcmp compares bit patterns, so 0.0 and -0.0 count as different, while any two NaNs are
  // accepted whatever their bits.
  for (size_t k = 0; k < count; ++k)
    FUZZ_CHECK(std::memcmp(&a.values[k], &b.values[k], sizeof(double)) == 0 ||
               (std::isnan(a.values[k]) && std::isnan(b.values[k])));
  FUZZ_CHECK(a.black_frames == b.black_frames);
  // Each black frame index must resolve to a non-empty frame name.
  for (int frame : a.black_frames) FUZZ_CHECK(!whole->FrameName(frame).empty());
}

}  // namespace

void CheckOpenedSources(SinogramSource* whole, SinogramSource* narrow, const std::string& named) {
  FUZZ_CHECK(whole->width() >= 1 && whole->projections() >= 2 && whole->height() >= 1);
  FUZZ_CHECK(narrow->width() == whole->width() && narrow->height() == whole->height() &&
             narrow->projections() == whole->projections());
  const std::vector<double> angles = whole->angles();
  FUZZ_CHECK(angles.empty() || static_cast<int>(angles.size()) == whole->projections());
  for (double angle : angles) FUZZ_CHECK(std::isfinite(angle));
  FUZZ_CHECK(narrow->angles() == angles);

  // Past the detector: refused, before any read.
  LayerSinogram beyond;
  // Layers run from 0 to height - 1, so height is the first index past the detector.
  FUZZ_CHECK(whole->Read(whole->height(), &beyond).code == kFormatBadLayer);

  const long samples = static_cast<long>(whole->projections()) * whole->width();
  // The bound is 262144 samples: 512 projections of 600 samples (307200) skip the layer reads,
  // while the shape checks above still run.
  if (samples > kFuzzMaxSamples / 4) return;
  CheckLayer(whole, narrow, 0, named);
  // With a single layer the first is also the last, so it is not read twice.
  if (whole->height() > 1) CheckLayer(whole, narrow, whole->height() - 1, named);
}
