// The LZW TIFF writer: libtiff must decode exactly the rows that went in, and
// the file must have the documented layout.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lzw_tiff.h"
#include "test_support.h"

namespace {

struct Image {
  // block holds all w * h elements contiguously, and rows[r] points at the start of row r, so
  // rows.data() serves as the row-pointer argument of the writer.
  Image(int w, int h, int b) : width(w), height(h), bits(b), block(size_t(w) * h), rows(h) {
    for (int r = 0; r < h; ++r) rows[r] = block.data() + size_t(r) * w;
  }
  int width, height, bits;
  std::vector<uint16_t> block;
  std::vector<uint16_t*> rows;
};

// Elements are 16-bit, so any depth of 16 or more keeps all 16 bits; 12 bits gives 0xFFF.
uint32_t Mask(int bits) { return bits >= 16 ? 0xFFFFu : (1u << bits) - 1; }

// Even rows random, odd rows a slow ramp: both short and long strings.
Image MakeImage(int width, int height, int bits, unsigned seed) {
  Image image(width, height, bits);
  std::mt19937 random(seed);
  // Even rows are random and masked. Odd rows hold x / 5 + r, that is, runs of five equal values,
  // which produce long LZW strings.
  for (int r = 0; r < height; ++r)
    for (int x = 0; x < width; ++x)
      image.rows[r][x] = (r % 2 == 0 ? random() : unsigned(x / 5 + r)) & Mask(bits);
  return image;
}

// Bits per row are rounded up to whole bytes: 7 elements of 3 bits are 21 bits, which is 3 bytes.
uint32_t RowBytes(int width, int bits) { return (uint32_t(width) * bits + 7) / 8; }
uint32_t RowsPerStrip(int width, int bits) {
  const uint32_t R = RowBytes(width, bits);
  // A strip holds as many whole rows as fit in 8192 bytes, and at least one. For example, 999
  // elements of 16 bits make 1998-byte rows, so 4 rows fit. 3001 elements of 22 bits make 8253
  // bytes, so one row fits.
  return R <= 8192 ? 8192 / R : 1;
}

// Element x of a row of decoded strip data.
uint32_t Element(const uint8_t* row, int x, int bits) {
  // Depths 8, 16 and 32 are read as little-endian whole bytes. Every other depth, 24 included, is
  // read as a bit string packed from the most significant bit of each byte.
  switch (bits) {
    case 8:
      return row[x];
    case 16:
      return row[2 * x] | row[2 * x + 1] << 8;
    case 32:
      return row[4 * x] | row[4 * x + 1] << 8 | row[4 * x + 2] << 16 | uint32_t(row[4 * x + 3]) << 24;
    default: {
      uint32_t value = 0;
      for (int b = 0; b < bits; ++b) {
        const size_t bit = size_t(x) * bits + b;
        // With 3 bits and x = 2, bits 6 and 7 come from the low end of byte 0 and bit 8 from the
        // top of byte 1.
        value = value << 1 | ((row[bit / 8] >> (7 - bit % 8)) & 1);
      }
      return value;
    }
  }
}

template <typename T>
T GetField(TIFF* tif, ttag_t tag) {
  T value{};
  // TIFFGetField returns 1 only when the tag is present. A missing tag leaves the value at zero,
  // so the caller's comparison fails as well.
  EXPECT_EQ(TIFFGetField(tif, tag, &value), 1) << "tag " << tag;
  return value;
}

// Reads the file with libtiff and compares tags and every element; the
// expected element is the low `bits` bits of what went in.
void ExpectDecodes(const std::string& name, const Image& image, const char* description) {
  SCOPED_TRACE(std::to_string(image.bits) + " bits, " + std::to_string(image.width) + " x " +
               std::to_string(image.height));
  TIFF* tif = TIFFOpen(name.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  // The file must be little-endian, matching the "II" header that ExpectLayout checks.
  EXPECT_FALSE(TIFFIsByteSwapped(tif));
  EXPECT_EQ(GetField<uint32_t>(tif, TIFFTAG_IMAGEWIDTH), uint32_t(image.width));
  EXPECT_EQ(GetField<uint32_t>(tif, TIFFTAG_IMAGELENGTH), uint32_t(image.height));
  EXPECT_EQ(GetField<uint16_t>(tif, TIFFTAG_BITSPERSAMPLE), image.bits);
  EXPECT_EQ(GetField<uint16_t>(tif, TIFFTAG_COMPRESSION), COMPRESSION_LZW);
  // Only 1-bit images are min-is-white; every other depth is min-is-black.
  EXPECT_EQ(GetField<uint16_t>(tif, TIFFTAG_PHOTOMETRIC),
            image.bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
  EXPECT_EQ(GetField<uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL), 1);
  EXPECT_EQ(GetField<uint16_t>(tif, TIFFTAG_PLANARCONFIG), PLANARCONFIG_CONTIG);
  const uint32_t S = RowsPerStrip(image.width, image.bits);
  EXPECT_EQ(GetField<uint32_t>(tif, TIFFTAG_ROWSPERSTRIP), S);
  const char* text = nullptr;
  if (description == nullptr) {
    // With no description, the tag must be absent altogether, not present and empty.
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text), 0);
  } else {
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text), 1);
    EXPECT_STREQ(text, description);
  }
  const uint32_t R = RowBytes(image.width, image.bits);
  // The strip count is the rounded-up quotient of rows by rows per strip: 5 rows at 2 per strip
  // give 3 strips.
  const uint32_t K = (image.height + S - 1) / S;
  ASSERT_EQ(TIFFNumberOfStrips(tif), K);
  std::vector<uint8_t> strip(size_t(S) * R);
  // At depths 17 to 31, Mask gives 0xFFFF, so each element is expected exactly as it went in,
  // because a uint16_t has no higher bits.
  const uint32_t mask = image.bits == 32 ? 0xFFFFFFFFu : Mask(image.bits);
  for (uint32_t s = 0; s < K; ++s) {
    const uint32_t first = s * S;
    // The last strip may be partial: with 5 rows at 2 per strip, strip 2 starts at row 4 and holds
    // 1 row.
    const uint32_t count = std::min<uint32_t>(S, image.height - first);
    // Asking for exactly count * R bytes and requiring the same number back checks that the strip
    // decodes to whole rows, no more and no fewer.
    ASSERT_EQ(TIFFReadEncodedStrip(tif, s, strip.data(), tmsize_t(count) * R),
              tmsize_t(count) * R)
        << "strip " << s;
    int wrong = 0;
    // Mismatches are counted so that a broken strip reports once, not once per element.
    for (uint32_t j = 0; j < count; ++j)
      for (int x = 0; x < image.width; ++x)
        wrong += Element(strip.data() + size_t(j) * R, x, image.bits) !=
                 (image.rows[first + j][x] & mask);
    EXPECT_EQ(wrong, 0) << "strip " << s;
  }
  TIFFClose(tif);
}

// Both helpers read little-endian integers from the raw file bytes; U32 is built from two U16
// halves.
uint16_t U16(const std::string& b, size_t at) { return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8; }
uint32_t U32(const std::string& b, size_t at) { return U16(b, at) | uint32_t(U16(b, at + 2)) << 16; }

// Writes the file and expects success without a word.
void Write(const std::string& name, int width, int height, int bits, const uint16_t* const* rows,
           const char* description) {
  const Status status = WriteLzwTiffFile(name, width, height, bits, rows, description);
  ASSERT_TRUE(status.ok()) << status.Text();
  // Success alone is not enough; the writer must also emit no message.
  EXPECT_TRUE(status.messages.empty()) << status.Text();
}

struct Layout {
  std::vector<uint64_t> offsets, counts;  // from libtiff
  // This counts strips of odd length, each of which the layout follows with one zero pad byte.
  int odd_strips = 0;
};

// Checks the byte layout: header, description, strips with their pads, the
// offset arrays and the directory with its entries in order.
void ExpectLayout(const std::string& name, const Image& image, const char* description,
                  Layout* layout) {
  SCOPED_TRACE(std::to_string(image.bits) + " bits, " + std::to_string(image.width) + " x " +
               std::to_string(image.height));
  TIFF* tif = TIFFOpen(name.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  const uint32_t K = TIFFNumberOfStrips(tif);
  uint64_t* offsets = nullptr;
  uint64_t* counts = nullptr;
  ASSERT_EQ(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets), 1);
  ASSERT_EQ(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts), 1);
  layout->offsets.assign(offsets, offsets + K);
  layout->counts.assign(counts, counts + K);
  TIFFClose(tif);

  const std::string b = ReadFile(name);
  // The file must start with the little-endian TIFF header: "II", the 42 magic, and then, at byte
  // 4, the directory offset checked below.
  ASSERT_EQ(b.substr(0, 4), std::string("II*\0", 4));
  // D includes the terminating NUL, so "abc" gives 4 and "hello" gives 6.
  const uint32_t D = description == nullptr ? 0 : std::strlen(description) + 1;
  uint64_t at = 8;
  // A description of four bytes or fewer sits inside its directory entry, and the strips then
  // start at byte 8. A longer one follows the header, padded to an even length. "abcd" (D = 5)
  // plus a pad puts the strips at 14.
  if (D > 4) {
    EXPECT_EQ(b.substr(8, D), std::string(description, D));
    at += D;
    if (D % 2 == 1) {
      EXPECT_EQ(b[at], 0) << "pad of the description";
      ++at;
    }
  }
  const uint64_t data_start = at;
  for (uint32_t s = 0; s < K; ++s) {
    ASSERT_EQ(layout->offsets[s], at) << "strip " << s;
    ASSERT_LE(at + layout->counts[s], b.size());
    // Each strip opens with the Clear code 256 in 9 bits, most significant bit first, which puts
    // 1000 0000 in the first byte.
    EXPECT_EQ(uint8_t(b[at]), 0x80) << "strip " << s;  // Clear code in 9 bits
    at += layout->counts[s];
    // The pad byte keeps the next strip, the offset arrays and the directory at even offsets.
    if (layout->counts[s] % 2 == 1) {
      EXPECT_EQ(b[at], 0) << "pad of strip " << s;
      ++at;
      ++layout->odd_strips;
    }
  }
  // The arrays of K LONG offsets and K LONG counts follow the last strip, and exist only when
  // there is more than one strip.
  const uint64_t offsets_at = at, counts_at = at + 4 * K;
  if (K > 1) at += 8 * K;
  // The header must point at the byte right after the arrays, or right after the last strip when
  // there is a single strip.
  ASSERT_EQ(U32(b, 4), at) << "directory offset";
  const uint16_t E = U16(b, at);
  // There are ten entries, plus tag 270 when a description is given; an empty description (D = 1)
  // still counts.
  ASSERT_EQ(E, D > 0 ? 11 : 10);
  // The directory ends the file: a 2-byte count, 12 bytes per entry, and a 4-byte next-directory
  // offset that must be zero.
  ASSERT_EQ(b.size(), at + 2 + 12 * E + 4);
  EXPECT_EQ(U32(b, at + 2 + 12 * E), 0u);

  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  // Entries must appear in ascending tag order. Type 3 is SHORT, 4 is LONG and 2 is ASCII. Width
  // and height switch to LONG above 65535, compression 5 is LZW, and photometric 0 is used for
  // 1-bit images.
  std::vector<Entry> expected = {
      {256, uint16_t(image.width <= 65535 ? 3 : 4), 1, uint32_t(image.width)},
      {257, uint16_t(image.height <= 65535 ? 3 : 4), 1, uint32_t(image.height)},
      {258, 3, 1, uint32_t(image.bits)},
      {259, 3, 1, 5},
      {262, 3, 1, image.bits == 1 ? 0u : 1u},
  };
  if (D > 0) {
    uint32_t value = 8;
    // A short description's bytes fill the value field themselves, zero-padded and read as a
    // little-endian LONG. A longer one is referenced by offset 8.
    if (D <= 4) {
      char field[4] = {0, 0, 0, 0};
      std::memcpy(field, description, D);
      value = U32(std::string(field, 4), 0);
    }
    expected.push_back({270, 2, D, value});
  }
  // With one strip, the offset and byte-count entries hold the value inline. Otherwise they point
  // to the arrays written after the strips.
  expected.push_back({273, 4, K, uint32_t(K == 1 ? data_start : offsets_at)});
  expected.push_back({277, 3, 1, 1});
  expected.push_back({278, 4, 1, RowsPerStrip(image.width, image.bits)});
  expected.push_back({279, 4, K, uint32_t(K == 1 ? layout->counts[0] : counts_at)});
  expected.push_back({284, 3, 1, 1});
  for (size_t e = 0; e < expected.size(); ++e) {
    const size_t p = at + 2 + 12 * e;
    EXPECT_EQ(U16(b, p), expected[e].tag) << "entry " << e;
    EXPECT_EQ(U16(b, p + 2), expected[e].type) << "entry " << e;
    EXPECT_EQ(U32(b, p + 4), expected[e].count) << "entry " << e;
    EXPECT_EQ(U32(b, p + 8), expected[e].value) << "entry " << e;
    // A SHORT value sits in the first two bytes of the value field, so the other two must be zero.
    if (expected[e].type == 3) {
      EXPECT_EQ(U16(b, p + 10), 0) << "entry " << e;
    }
  }
  if (K > 1)
    for (uint32_t s = 0; s < K; ++s) {
      EXPECT_EQ(U32(b, offsets_at + 4 * s), layout->offsets[s]);
      EXPECT_EQ(U32(b, counts_at + 4 * s), layout->counts[s]);
    }
}

TEST(WriteLzwTiffFile, DepthsAndSizesDecode) {
  // The depths cover byte-aligned and unaligned widths on both sides of 16; above 16 bits, the
  // elements carry at most 16 significant bits.
  const int depths[] = {1, 2, 3, 4, 7, 8, 12, 16, 17, 24, 31, 32};
  const struct {
    int width, height;
  } sizes[] = {
      {7, 5},      // one strip
      {999, 200},  // many strips, a partial last strip
      {3001, 3},   // rows longer than a strip from 22 bits up
      {65535, 2},  // the widest SHORT width
      {65536, 2},  // a LONG width
      {1, 65536},  // a LONG height
  };
  TempDir dir;
  int odd_strips = 0;
  unsigned seed = 1;
  for (int bits : depths)
    for (const auto& size : sizes) {
      // The seed changes for each image, so no two images share their random rows.
      const Image image = MakeImage(size.width, size.height, bits, seed++);
      const std::string name = dir.file("depth.tif");
      Write(name, image.width, image.height, bits,
                     image.rows.data(), nullptr);
      ExpectDecodes(name, image, nullptr);
      Layout layout;
      ExpectLayout(name, image, nullptr, &layout);
      odd_strips += layout.odd_strips;
    }
  // At least one strip over all images must have an odd length, so the pad path is exercised.
  EXPECT_GT(odd_strips, 0);
}

TEST(WriteLzwTiffFile, StripsOfTwoRowsAt2048SixteenBitElements) {
  TempDir dir;
  const std::string name = dir.file("two.tif");
  Image image = MakeImage(2048, 5, 16, 77);
  Write(name, 2048, 5, 16, image.rows.data(), nullptr);
  ExpectDecodes(name, image, nullptr);
  Layout layout;
  ExpectLayout(name, image, nullptr, &layout);
  // Rows of 2048 16-bit elements are 4096 bytes, so two rows fill a strip and 5 rows need 3
  // strips.
  EXPECT_EQ(layout.offsets.size(), 3u);
}

// Follows the codes of one strip with the widths a TIFF LZW reader uses and
// returns, for every Clear code, its index among the codes and its width.
// Also reports whether the end-of-information code closes the strip exactly.
std::vector<std::pair<int, int>> ClearCodes(const uint8_t* strip, size_t length, bool* closed) {
  std::vector<std::pair<int, int>> clears;
  size_t bit = 0;
  // Codes are read at 9 bits, with 258 as the first free entry. The literal right after a Clear
  // adds no entry. Each later code adds one entry, and the width grows once next passes 2^width -
  // 2, capped at 12.
  int width = 9, next = 258, index = 0;
  bool first = false;
  *closed = false;
  // Reading stops when too few bits remain for a whole code at the current width.
  while (bit + width <= 8 * length) {
    int code = 0;
    for (int k = 0; k < width; ++k, ++bit) code = code << 1 | ((strip[bit / 8] >> (7 - bit % 8)) & 1);
    // For the end-of-information code 257, the strip counts as closed only when that code's last
    // bit falls in the strip's final byte.
    if (code == 256) {
      clears.push_back({index, width});
      width = 9;
      next = 258;
      first = true;
    } else if (code == 257) {
      *closed = (bit + 7) / 8 == length;
      break;
    } else if (first) {
      first = false;
    } else if (++next > (1 << width) - 2 && width < 12) {
      // 9 bits become 10 when next reaches 511, one code before the 9-bit range is used up.
      ++width;
    }
    ++index;
  }
  return clears;
}

TEST(WriteLzwTiffFile, TableResetsInMidStrip) {
  TempDir dir;
  const std::string name = dir.file("random.tif");
  // 4096 elements of 16 bits are 8192 bytes, so each of the 3 strips holds one row. Random data
  // fills the 4096-entry table well before a strip ends.
  Image image(4096, 3, 16);  // one row of 8192 bytes a strip
  std::mt19937 random(11);
  for (uint16_t& e : image.block) e = uint16_t(random());
  Write(name, image.width, image.height, 16, image.rows.data(), nullptr);
  ExpectDecodes(name, image, nullptr);
  Layout layout;
  ExpectLayout(name, image, nullptr, &layout);
  EXPECT_GT(layout.odd_strips, 0);
  const std::string b = ReadFile(name);
  for (size_t s = 0; s < layout.offsets.size(); ++s) {
    bool closed = false;
    const auto clears = ClearCodes(reinterpret_cast<const uint8_t*>(b.data()) + layout.offsets[s],
                                   layout.counts[s], &closed);
    EXPECT_TRUE(closed) << "strip " << s;
    ASSERT_GE(clears.size(), 2u) << "strip " << s;
    // The first Clear opens the strip at 9 bits. Every later one must come at 12 bits, once the
    // table is full.
    EXPECT_EQ(clears[0], std::make_pair(0, 9));
    for (size_t c = 1; c < clears.size(); ++c) EXPECT_EQ(clears[c].second, 12) << "strip " << s;
  }
}

TEST(WriteLzwTiffFile, EveryStripEndsWithEndOfInformation) {
  // Compressible and short strips end at every code width.
  TempDir dir;
  const std::string name = dir.file("ramps.tif");
  for (int width : {1, 2, 300, 700, 1500, 4000}) {
    Image image(width, 40, 16);
    // Values taken modulo 4099 repeat along and across rows, so the strips compress and their end
    // codes fall at varied widths.
    for (int r = 0; r < image.height; ++r)
      for (int x = 0; x < width; ++x) image.rows[r][x] = uint16_t((x * 37 + r * 11) % 4099);
    Write(name, width, image.height, 16, image.rows.data(), nullptr);
    ExpectDecodes(name, image, nullptr);
    Layout layout;
    ExpectLayout(name, image, nullptr, &layout);
    const std::string b = ReadFile(name);
    for (size_t s = 0; s < layout.offsets.size(); ++s) {
      bool closed = false;
      ClearCodes(reinterpret_cast<const uint8_t*>(b.data()) + layout.offsets[s], layout.counts[s],
                 &closed);
      EXPECT_TRUE(closed) << "width " << width << ", strip " << s;
    }
  }
}

TEST(WriteLzwTiffFile, Descriptions) {
  const char* texts[] = {nullptr, "", "abc", "abcd", "hello", "a description of 32 characters."};
  // These are the expected strip starts, from D: D of 4 or less starts at 8; "abcd" (5, padded)
  // and "hello" (6) start at 14; 32 bytes of text start at 40.
  const size_t starts[] = {8, 8, 8, 14, 14, 40};
  TempDir dir;
  for (size_t t = 0; t < sizeof texts / sizeof texts[0]; ++t) {
    SCOPED_TRACE(texts[t] == nullptr ? "null" : texts[t]);
    for (int height : {3, 20}) {  // one strip and many
      const Image image = MakeImage(1500, height, 16, unsigned(t));
      const std::string name = dir.file("text.tif");
      Write(name, image.width, image.height, 16,
                     image.rows.data(), texts[t]);
      ExpectDecodes(name, image, texts[t]);
      Layout layout;
      ExpectLayout(name, image, texts[t], &layout);
      EXPECT_EQ(layout.offsets[0], starts[t]);
    }
  }
}

TEST(WriteLzwTiffFile, KeepsTheLowBitsOfWideElements) {
  TempDir dir;
  const std::string name = dir.file("wide.tif");
  for (int bits : {4, 8, 12}) {
    Image image(6, 2, bits);
    // These values exceed the depths tested. Only their low bits are stored: at 12 bits 0x1234
    // becomes 0x234, and at 8 bits 300 becomes 44.
    const uint16_t values[] = {0xFFFF, 300, 0x1F, 0x1234, 0, 0x8001};
    for (int r = 0; r < 2; ++r)
      for (int x = 0; x < 6; ++x) image.rows[r][x] = values[x];
    Write(name, 6, 2, bits, image.rows.data(), nullptr);
    ExpectDecodes(name, image, nullptr);  // compares the low bits
  }
}

// A failure is one message on standard error and leaves the folder as it was.
TEST(WriteLzwTiffFile, FileThatCannotBeWritten) {
  TempDir dir;
  Image image = MakeImage(200, 40, 8, 3);
  const std::string missing = dir.file("missing/out.tif");
  // A folder that does not exist must give code 1 and exactly one message, on standard error.
  Status status = WriteLzwTiffFile(missing, 200, 40, 8, image.rows.data(), "text");
  EXPECT_EQ(status.code, 1);
  EXPECT_EQ(status.Text(), missing + " : file not stored.\n");
  ASSERT_EQ(status.messages.size(), 1u);
  EXPECT_EQ(status.messages[0].channel, Channel::kErr);

  const std::string full = dir.file("full.tif");
  {
    // The failing write must leave the folder empty, with neither a partial file nor a temporary.
    FileSizeLimit limit(1000);  // the image takes some 5 KiB
    status = WriteLzwTiffFile(full, 200, 40, 8, image.rows.data(), "text");
  }
  EXPECT_EQ(status.code, 1);
  EXPECT_EQ(status.Text(), full + " : file not stored.\n");
  EXPECT_TRUE(ListFolder(dir.path).empty());
}

TEST(WriteLzwTiffFile, RefusesSizesItCannotWrite) {
  TempDir dir;
  uint16_t row[4] = {1, 2, 3, 4};
  uint16_t* rows[1] = {row};
  // Zero or negative sizes and depths outside 1 to 32 are refused.
  const struct {
    int width, height, bits;
  } cases[] = {{0, 1, 8}, {-4, 1, 8}, {1, 0, 8}, {1, -1, 8}, {1, 1, 0}, {1, 1, -8}, {1, 1, 33}};
  for (const auto& c : cases) {
    const std::string name = dir.file("bad.tif");
    const Status status = WriteLzwTiffFile(name, c.width, c.height, c.bits, rows, nullptr);
    char expected[160];
    std::snprintf(expected, sizeof expected, "%s : cannot store %d x %d pixels of %d bits.\n",
                  name.c_str(), c.width, c.height, c.bits);
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(status.Text(), expected);
    // A refused size must create no file under the name.
    EXPECT_FALSE(FileExists(name));
  }
}

}  // namespace
