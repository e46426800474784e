/*
 * Turns a JobRequest into a byte string and back. Writer appends each value's raw bytes, and
 * Reader takes them off again with bounds checks. One template, Fields, lists the fields in a
 * single order and is run with Encoder to write and with Decoder to read, so the two directions
 * cannot drift apart. The layout is the magic string, the fields, then a count of projection
 * stages and each stage's five values. Values are copied as their in-memory bytes, so both ends
 * must agree on type sizes and byte order.
 */
#include "request_codec.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

// Written first as a length-prefixed string; decoding refuses bytes whose leading string differs.
const char kMagic[] = "job-request-1";

class Writer {
 public:
  // The static_assert limits raw copying to numbers and enums, so no pointer or class layout is
  // ever written.
  template <class T>
  void Put(T value) {
    static_assert(std::is_arithmetic<T>::value || std::is_enum<T>::value, "a plain value");
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    text_.append(bytes, sizeof(T));
  }
  // A string is an 8-byte length and then its bytes: "abc" takes 8 + 3 = 11 bytes.
  void Put(const std::string& value) {
    Put<uint64_t>(value.size());
    text_ += value;
  }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

// Holds a reference to the text, so the bytes must outlive the Reader; in DecodeRequest they are
// the caller's argument.
class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}
  template <class T>
  void Get(T* value) {
    // at_ never passes the text's size, so the subtraction cannot wrap. After one failed read, ok_
    // stays false and every later Get leaves its target untouched.
    if (!ok_ || text_.size() - at_ < sizeof(T)) {
      ok_ = false;
      return;
    }
    std::memcpy(value, text_.data() + at_, sizeof(T));
    at_ += sizeof(T);
  }
  void Get(std::string* value) {
    uint64_t size = 0;
    Get(&size);
    // The length is checked against the bytes that remain before assign, so a corrupt length can
    // neither read past the end nor allocate its full size.
    if (!ok_ || text_.size() - at_ < size) {
      ok_ = false;
      return;
    }
    value->assign(text_, at_, size);
    at_ += size;
  }
  // Success also requires every byte to be consumed, so trailing bytes count as a failure.
  bool ok() const { return ok_ && at_ == text_.size(); }

 private:
  const std::string& text_;
  size_t at_ = 0;
  bool ok_ = true;
};

// Every field in one order, for both directions.
template <class Io, class Request>
void Fields(Io& io, Request& r) {
  // The comma fold calls Field on the arguments from left to right, which fixes the byte order
  // identically for both directions.
  auto both = [&](auto&... fields) { (io.Field(fields), ...); };
  both(r.caller, r.source.kind, r.source.path, r.source.data, r.source.keys, r.source.angles,
       r.source.darks, r.source.flats, r.source.flats_after, r.source.angles_file,
       r.source.angle_range, r.layers_given, r.first, r.last);
  auto& s = r.sinogram_stages;
  both(s.zingers, s.zinger_threshold, s.rings, s.ring.method, s.ring.size, s.ring.snr,
       s.ring.drop_ratio, s.ring.normalise, s.ring.residual, s.ring.large_size,
       s.ring.small_size, s.ring.levels, s.ring.sigma, s.ring.wavelet_order);
  both(r.centre.policy, r.centre.first, r.centre.last, r.centre.step, r.centre.by_step, r.centre.layer,
       r.stitch,
       r.algorithm.algorithm, r.algorithm.iterations, r.algorithm.weight,
       r.algorithm.nonnegative, r.algorithm.tolerance, r.engine.filter, r.engine.method, r.engine.filter_given,
       r.engine.method_given, r.engine.device, r.pixel_size, r.budget.threads,
       r.budget.block_bytes, r.output.kind, r.output.path);
}

// Adapts Writer to the Field interface that Fields calls.
struct Encoder {
  Writer writer;
  template <class T>
  void Field(const T& value) { writer.Put(value); }
};

// Adapts Reader to the same interface, reading into each field in place.
struct Decoder {
  Reader reader;
  template <class T>
  void Field(T& value) { reader.Get(&value); }
};

}  // namespace

std::string EncodeRequest(const JobRequest& request) {
  Encoder encoder;
  encoder.writer.Put(std::string(kMagic));
  Fields(encoder, request);
  // The vector of projection stages is outside Fields: it is written as a count, then five values
  // per stage.
  encoder.writer.Put<uint64_t>(request.projection_stages.size());
  for (const ProjectionStageRequest& stage : request.projection_stages) {
    encoder.writer.Put(stage.kind);
    encoder.writer.Put(stage.paganin.delta_beta);
    encoder.writer.Put(stage.paganin.energy_kev);
    encoder.writer.Put(stage.paganin.distance_m);
    encoder.writer.Put(stage.pixel_size_um);
  }
  return std::move(encoder.writer.text());
}

Status DecodeRequest(const std::string& bytes, JobRequest* request) {
  // The Reader binds to bytes, which lives until the function returns.
  Decoder decoder{Reader(bytes)};
  std::string magic;
  decoder.reader.Get(&magic);
  JobRequest r;
  Fields(decoder, r);
  uint64_t stages = 0;
  decoder.reader.Get(&stages);
  // The cap of 16 bounds the loop when the count is corrupt; a count of 16 or more is rejected
  // below anyway.
  for (uint64_t k = 0; k < stages && k < 16; ++k) {
    ProjectionStageRequest stage;
    decoder.reader.Get(&stage.kind);
    decoder.reader.Get(&stage.paganin.delta_beta);
    decoder.reader.Get(&stage.paganin.energy_kev);
    decoder.reader.Get(&stage.paganin.distance_m);
    decoder.reader.Get(&stage.pixel_size_um);
    r.projection_stages.push_back(stage);
  }
  // Every check comes after the whole read, and *request is only assigned on success, so it is
  // left unchanged on failure.
  if (magic != kMagic || stages >= 16 || !decoder.reader.ok())
    return FailErr(Failure::kBadInput, 1, "job request: the bytes are not a request.\n");
  *request = std::move(r);
  return Status{};
}
