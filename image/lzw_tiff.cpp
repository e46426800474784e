#include "lzw_tiff.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "output_file.h"

namespace {

const int kClear = 256;
const int kEndOfInformation = 257;
const int kFirstCode = 258;
const int kNoString = 4096;
const int kTableSize = 9001;  // a prime, more than twice the codes
const uint32_t kStripBytes = 8192;

// The file being written: bytes go through a block buffer; position counts
// every byte of the file.
struct ByteSink {
  FILE* file = nullptr;
  unsigned char out[1 << 16];
  size_t outlen = 0;
  uint64_t position = 0;
  bool failed = false;

  void Flush() {
    if (outlen > 0 && std::fwrite(out, 1, outlen, file) != outlen) failed = true;
    outlen = 0;
  }

  void PutByte(unsigned value) {
    out[outlen++] = static_cast<unsigned char>(value);
    ++position;
    if (outlen == sizeof out) Flush();
  }

  void Put16(unsigned value) {
    PutByte(value & 255);
    PutByte((value >> 8) & 255);
  }

  void Put32(uint32_t value) {
    for (int k = 0; k < 4; ++k) PutByte((value >> (8 * k)) & 255);
  }

  void Entry(unsigned tag, unsigned type, uint32_t count, uint32_t value) {
    Put16(tag);
    Put16(type);
    Put32(count);
    if (type == 3) {
      Put16(value);
      Put16(0);
    } else {
      Put32(value);
    }
  }
};

// The LZW encoder of one file.
struct LzwEncoder {
  explicit LzwEncoder(ByteSink* s) : sink(s) {}

  ByteSink* sink;
  long bytes = 0;       // bytes written for the current strip
  uint32_t LZWbuf = 0;  // bit accumulator; codes enter at the low end
  int LZWnum = 0;       // bits in LZWbuf not yet written
  int LZWlen = 9;       // current code width, 9 to 12
  int LZWcode = kFirstCode;  // next code to assign, 258 to 4094
  int LZWroof = 512;         // LZWcode at which the width grows
  int LZWhead = kNoString;   // code of the string matched so far; 4096: none
  uint32_t LZWstr[kTableSize];  // prefix code << 20 | byte << 12 | code; 0 = empty

  void WriteCode(int code) {
    LZWbuf = (LZWbuf << LZWlen) | static_cast<uint32_t>(code);
    LZWnum += LZWlen;
    while (LZWnum > 7) {
      LZWnum -= 8;
      sink->PutByte((LZWbuf >> LZWnum) & 255);
      ++bytes;
    }
  }

  void ClearTable() {
    std::memset(LZWstr, 0, sizeof LZWstr);
    LZWcode = kFirstCode;
    LZWroof = 512;
  }

  void StartStrip() {
    bytes = 0;
    LZWlen = 9;
    LZWbuf = 0;
    LZWnum = 0;
    WriteCode(kClear);
    ClearTable();
    LZWhead = kNoString;
  }

  // Takes one byte (0 to 255) of uncompressed strip data.
  void Encode(int c) {
    if (LZWhead == kNoString) {
      LZWhead = c;
      return;
    }
    const uint32_t key = static_cast<uint32_t>(LZWhead * 256 + c) << 12;
    int i = (c << 5) ^ LZWhead;
    const int d = i != 0 ? i : kTableSize - 1;
    while (LZWstr[i] != 0) {
      if ((LZWstr[i] & 0xFFFFF000u) == key) {
        LZWhead = static_cast<int>(LZWstr[i] & 0xFFFu);
        return;
      }
      i += d;
      if (i >= kTableSize) i -= kTableSize;
    }
    WriteCode(LZWhead);
    if (LZWcode == 4094) {
      // Table full: codes 258 to 4093 are taken.
      WriteCode(kClear);
      LZWlen = 9;
      ClearTable();
    } else {
      LZWstr[i] = key | static_cast<uint32_t>(LZWcode);
      ++LZWcode;
      if (LZWcode == LZWroof) {
        ++LZWlen;
        LZWroof = 2 * LZWcode;
      }
    }
    LZWhead = c;
  }

  // Ends the strip and returns its length; an odd length gets a pad byte that
  // it does not count.
  uint32_t EndStrip() {
    if (LZWhead != kNoString) {
      WriteCode(LZWhead);
      ++LZWcode;
      if (LZWcode == LZWroof) ++LZWlen;
    }
    WriteCode(kEndOfInformation);
    if (LZWnum > 0) {
      sink->PutByte((LZWbuf << (8 - LZWnum)) & 255);
      ++bytes;
    }
    if (bytes & 1) sink->PutByte(0);
    return static_cast<uint32_t>(bytes);
  }
};

// Lays one row out as the bytes of the strip: 8, 16 and 32 bits as bytes,
// low byte first; other depths as a bit string, most significant bit first,
// the row's last byte completed with zero bits.
void PackRow(const uint16_t* row, int width, int bits, unsigned char* packed) {
  switch (bits) {
    case 8:
      for (int x = 0; x < width; ++x) packed[x] = row[x] & 255;
      break;
    case 16:
      for (int x = 0; x < width; ++x) {
        packed[2 * x] = row[x] & 255;
        packed[2 * x + 1] = row[x] >> 8;
      }
      break;
    case 32:
      for (int x = 0; x < width; ++x) {
        unsigned char* p = packed + 4 * static_cast<size_t>(x);
        p[0] = row[x] & 255;
        p[1] = row[x] >> 8;
        p[2] = 0;
        p[3] = 0;
      }
      break;
    default: {
      const uint32_t mask = bits < 16 ? (1u << bits) - 1 : 0xFFFFu;
      uint64_t pending = 0;
      int count = 0;
      size_t k = 0;
      for (int x = 0; x < width; ++x) {
        pending = (pending << bits) | (row[x] & mask);
        count += bits;
        while (count >= 8) {
          count -= 8;
          packed[k++] = (pending >> count) & 255;
        }
      }
      if (count > 0) packed[k] = (pending << (8 - count)) & 255;
    }
  }
}

// What one call owns; released whatever way the call ends.
struct Buffers {
  uint32_t* lengths = nullptr;
  unsigned char* packed = nullptr;
  ByteSink* sink = nullptr;
  LzwEncoder* encoder = nullptr;
  ~Buffers() {
    std::free(lengths);
    std::free(packed);
    delete sink;
    delete encoder;
  }
};

}  // namespace

Status WriteLzwTiffFile(const std::string& name, int width, int height, int bits,
                        const uint16_t* const* rows, const char* description) {
  if (width <= 0 || height <= 0 || bits <= 0 || bits > 32 ||
      static_cast<uint64_t>(width) * bits + 7 > 0xFFFFFFFFu) {
    return FailErr(Failure::kBadArgument, 1, "%s : cannot store %d x %d pixels of %d bits.\n",
                   name.c_str(), width, height, bits);
  }
  const uint32_t R = (static_cast<uint32_t>(width) * bits + 7) / 8;
  const uint32_t S = R <= kStripBytes ? kStripBytes / R : 1;
  const uint32_t K = (static_cast<uint32_t>(height) + S - 1) / S;
  const uint32_t D = description != nullptr ? std::strlen(description) + 1 : 0;

  Buffers b;
  b.lengths = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * K));
  b.packed = static_cast<unsigned char*>(std::malloc(R));
  b.sink = new (std::nothrow) ByteSink;
  b.encoder = b.sink != nullptr ? new (std::nothrow) LzwEncoder(b.sink) : nullptr;
  if (b.lengths == nullptr || b.packed == nullptr || b.encoder == nullptr) {
    return FailErr(Failure::kNoMemory, 1, "%s : no allocatable memory.\n", name.c_str());
  }
  ByteSink& sink = *b.sink;
  LzwEncoder& lzw = *b.encoder;
  uint32_t* lengths = b.lengths;

  OutputFile out(name);
  if (!out.Create() || (sink.file = out.Stream()) == nullptr) {
    return FailErr(Failure::kIo, 1, "%s : file not stored.\n", name.c_str());
  }

  sink.PutByte('I');
  sink.PutByte('I');
  sink.Put16(42);
  sink.Put32(0);  // directory offset, filled in at the end
  if (D > 4) {
    for (uint32_t k = 0; k < D; ++k) sink.PutByte(static_cast<unsigned char>(description[k]));
    if (D & 1) sink.PutByte(0);
  }
  const uint64_t data_start = sink.position;

  uint32_t strip = 0;
  for (int r = 0; r < height; ++r) {
    if (r % S == 0) lzw.StartStrip();
    PackRow(rows[r], width, bits, b.packed);
    for (uint32_t k = 0; k < R; ++k) lzw.Encode(b.packed[k]);
    if ((r + 1) % S == 0 || r == height - 1) lengths[strip++] = lzw.EndStrip();
  }

  uint64_t offsets_at = 0, counts_at = 0;
  if (K > 1) {
    offsets_at = sink.position;
    uint64_t offset = data_start;
    for (uint32_t k = 0; k < K; ++k) {
      sink.Put32(static_cast<uint32_t>(offset));
      offset += lengths[k] + (lengths[k] & 1);
    }
    counts_at = sink.position;
    for (uint32_t k = 0; k < K; ++k) sink.Put32(lengths[k]);
  }

  // A classic TIFF file addresses at most 4 GiB.
  const uint64_t directory = sink.position;
  if (directory > 0xFFFFFFFFu - 6 - 12 * 11) {
    return FailErr(Failure::kIo, 1, "%s : file not stored.\n", name.c_str());
  }

  sink.Put16(D > 0 ? 11 : 10);
  sink.Entry(256, width <= 65535 ? 3 : 4, 1, width);
  sink.Entry(257, height <= 65535 ? 3 : 4, 1, height);
  sink.Entry(258, 3, 1, bits);
  sink.Entry(259, 3, 1, 5);
  sink.Entry(262, 3, 1, bits == 1 ? 0 : 1);
  if (D > 4) {
    sink.Entry(270, 2, D, 8);
  } else if (D > 0) {
    sink.Put16(270);
    sink.Put16(2);
    sink.Put32(D);
    for (uint32_t k = 0; k < 4; ++k)
      sink.PutByte(k < D ? static_cast<unsigned char>(description[k]) : 0);
  }
  sink.Entry(273, 4, K, static_cast<uint32_t>(K == 1 ? data_start : offsets_at));
  sink.Entry(277, 3, 1, 1);
  sink.Entry(278, 4, 1, S);
  sink.Entry(279, 4, K, K == 1 ? lengths[0] : static_cast<uint32_t>(counts_at));
  sink.Entry(284, 3, 1, 1);
  sink.Put32(0);
  sink.Flush();

  if (!sink.failed && std::fseek(sink.file, 4, SEEK_SET) == 0) {
    const uint32_t at = static_cast<uint32_t>(directory);
    const unsigned char field[4] = {static_cast<unsigned char>(at & 255),
                                    static_cast<unsigned char>((at >> 8) & 255),
                                    static_cast<unsigned char>((at >> 16) & 255),
                                    static_cast<unsigned char>(at >> 24)};
    if (std::fwrite(field, 1, 4, sink.file) != 4) sink.failed = true;
  } else {
    sink.failed = true;
  }
  if (sink.failed || !out.Commit())
    return FailErr(Failure::kIo, 1, "%s : file not stored.\n", name.c_str());
  return Status();
}
