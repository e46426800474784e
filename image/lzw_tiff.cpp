#include "lzw_tiff.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Encoder state, shared by StoreImageFile and Encode.
static FILE* file;          // the file being written
static long bytes;          // bytes written for the current strip
static uint32_t LZWbuf;     // bit accumulator; codes enter at the low end
static int LZWnum;          // bits in LZWbuf not yet written
static int LZWlen;          // current code width, 9 to 12
static int LZWcode;         // next code to assign, 258 to 4094
static int LZWroof;         // LZWcode at which the width grows
static int LZWhead;         // code of the string matched so far; 4096: none
static uint32_t LZWstr[9001];  // prefix code << 20 | byte << 12 | code; 0 = empty

static const int kClear = 256;
static const int kEndOfInformation = 257;
static const int kFirstCode = 258;
static const int kNoString = 4096;
static const int kTableSize = 9001;  // a prime, more than twice the codes
static const uint32_t kStripBytes = 8192;

// Output goes through a block buffer; position counts every byte of the file.
static unsigned char out[1 << 16];
static size_t outlen;
static uint64_t position;
static bool failed;

static void Flush() {
  if (outlen > 0 && std::fwrite(out, 1, outlen, file) != outlen) failed = true;
  outlen = 0;
}

static inline void PutByte(unsigned value) {
  out[outlen++] = static_cast<unsigned char>(value);
  ++position;
  if (outlen == sizeof out) Flush();
}

static void Put16(unsigned value) {
  PutByte(value & 255);
  PutByte((value >> 8) & 255);
}

static void Put32(uint32_t value) {
  for (int k = 0; k < 4; ++k) PutByte((value >> (8 * k)) & 255);
}

static inline void WriteCode(int code) {
  LZWbuf = (LZWbuf << LZWlen) | static_cast<uint32_t>(code);
  LZWnum += LZWlen;
  while (LZWnum > 7) {
    LZWnum -= 8;
    PutByte((LZWbuf >> LZWnum) & 255);
    ++bytes;
  }
}

static void ClearTable() {
  std::memset(LZWstr, 0, sizeof LZWstr);
  LZWcode = kFirstCode;
  LZWroof = 512;
}

static void StartStrip() {
  bytes = 0;
  LZWlen = 9;
  LZWbuf = 0;
  LZWnum = 0;
  WriteCode(kClear);
  ClearTable();
  LZWhead = kNoString;
}

// Takes one byte (0 to 255) of uncompressed strip data.
static void Encode(int c) {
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
static uint32_t EndStrip() {
  if (LZWhead != kNoString) {
    WriteCode(LZWhead);
    ++LZWcode;
    if (LZWcode == LZWroof) ++LZWlen;
  }
  WriteCode(kEndOfInformation);
  if (LZWnum > 0) {
    PutByte((LZWbuf << (8 - LZWnum)) & 255);
    ++bytes;
  }
  if (bytes & 1) PutByte(0);
  return static_cast<uint32_t>(bytes);
}

// Lays one row out as the bytes of the strip: 8, 16 and 32 bits as bytes,
// low byte first; other depths as a bit string, most significant bit first,
// the row's last byte completed with zero bits.
static void PackRow(const uint16_t* row, int width, int bits, unsigned char* packed) {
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

static void Entry(unsigned tag, unsigned type, uint32_t count, uint32_t value) {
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

[[noreturn]] static void NotStored(const char* name, uint32_t* lengths, unsigned char* packed) {
  if (file != nullptr) std::fclose(file);
  file = nullptr;
  std::free(lengths);
  std::free(packed);
  std::fprintf(stderr, "%s : file not stored.\n", name);
  std::exit(1);
}

void StoreImageFile(const char* name, int width, int height, int bits, uint16_t** rows,
                    const char* description) {
  if (width <= 0 || height <= 0 || bits <= 0 || bits > 32 ||
      static_cast<uint64_t>(width) * bits + 7 > 0xFFFFFFFFu) {
    std::fprintf(stderr, "%s : cannot store %d x %d pixels of %d bits.\n", name, width, height,
                 bits);
    std::exit(1);
  }
  const uint32_t R = (static_cast<uint32_t>(width) * bits + 7) / 8;
  const uint32_t S = R <= kStripBytes ? kStripBytes / R : 1;
  const uint32_t K = (static_cast<uint32_t>(height) + S - 1) / S;
  const uint32_t D = description != nullptr ? std::strlen(description) + 1 : 0;

  uint32_t* lengths = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * K));
  unsigned char* packed = static_cast<unsigned char*>(std::malloc(R));
  if (lengths == nullptr || packed == nullptr) {
    std::free(lengths);
    std::free(packed);
    std::fprintf(stderr, "%s : no allocatable memory.\n", name);
    std::exit(1);
  }
  file = std::fopen(name, "wb");
  if (file == nullptr) NotStored(name, lengths, packed);
  outlen = 0;
  position = 0;
  failed = false;

  PutByte('I');
  PutByte('I');
  Put16(42);
  Put32(0);  // directory offset, filled in at the end
  if (D > 4) {
    for (uint32_t k = 0; k < D; ++k) PutByte(static_cast<unsigned char>(description[k]));
    if (D & 1) PutByte(0);
  }
  const uint64_t data_start = position;

  uint32_t strip = 0;
  for (int r = 0; r < height; ++r) {
    if (r % S == 0) StartStrip();
    PackRow(rows[r], width, bits, packed);
    for (uint32_t k = 0; k < R; ++k) Encode(packed[k]);
    if ((r + 1) % S == 0 || r == height - 1) lengths[strip++] = EndStrip();
  }

  uint64_t offsets_at = 0, counts_at = 0;
  if (K > 1) {
    offsets_at = position;
    uint64_t offset = data_start;
    for (uint32_t k = 0; k < K; ++k) {
      Put32(static_cast<uint32_t>(offset));
      offset += lengths[k] + (lengths[k] & 1);
    }
    counts_at = position;
    for (uint32_t k = 0; k < K; ++k) Put32(lengths[k]);
  }

  // A classic TIFF file addresses at most 4 GiB.
  const uint64_t directory = position;
  if (directory > 0xFFFFFFFFu - 6 - 12 * 11) NotStored(name, lengths, packed);

  Put16(D > 0 ? 11 : 10);
  Entry(256, width <= 65535 ? 3 : 4, 1, width);
  Entry(257, height <= 65535 ? 3 : 4, 1, height);
  Entry(258, 3, 1, bits);
  Entry(259, 3, 1, 5);
  Entry(262, 3, 1, bits == 1 ? 0 : 1);
  if (D > 4) {
    Entry(270, 2, D, 8);
  } else if (D > 0) {
    Put16(270);
    Put16(2);
    Put32(D);
    for (uint32_t k = 0; k < 4; ++k) PutByte(k < D ? static_cast<unsigned char>(description[k]) : 0);
  }
  Entry(273, 4, K, static_cast<uint32_t>(K == 1 ? data_start : offsets_at));
  Entry(277, 3, 1, 1);
  Entry(278, 4, 1, S);
  Entry(279, 4, K, K == 1 ? lengths[0] : static_cast<uint32_t>(counts_at));
  Entry(284, 3, 1, 1);
  Put32(0);
  Flush();

  if (!failed && std::fseek(file, 4, SEEK_SET) == 0) {
    const uint32_t at = static_cast<uint32_t>(directory);
    const unsigned char field[4] = {static_cast<unsigned char>(at & 255),
                                    static_cast<unsigned char>((at >> 8) & 255),
                                    static_cast<unsigned char>((at >> 16) & 255),
                                    static_cast<unsigned char>(at >> 24)};
    if (std::fwrite(field, 1, 4, file) != 4) failed = true;
  } else {
    failed = true;
  }
  const bool closed = std::fclose(file) == 0;
  file = nullptr;
  if (failed || !closed) NotStored(name, lengths, packed);
  std::free(lengths);
  std::free(packed);
}
