/*
 * Damages copies of a generated test file in known ways and checks what DifferenceScan reports:
 * offsets, counts, kinds and the map. The tests go through scan_files, which keeps the order the
 * scanner needs: begin, feed to the end of the longer file, the prefix blocks if asked for, then
 * finish. The scanner's lookup tables are static and shared by its instances, so one scan is
 * finished before the next begins.
 */
#include "engine/difference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Random-looking bytes whose every 4 KiB block differs from every other.
Bytes test_file(std::size_t size) {
  Bytes b(size);
  // Must not start at 0: the shifts and xors would keep it 0 and make all blocks alike. The fixed
  // start gives the same bytes on each call.
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b[i] = static_cast<std::uint8_t>(x);
  }
  return b;
}

// The files go through the scan in reads of `chunk` bytes, as the compare reads them.
DifferenceSummary scan_files(const Bytes& source, const Bytes& dest, std::size_t chunk) {
  DifferenceScan scan;
  scan.begin(std::max(source.size(), dest.size()));
  // `chunk` must be a whole number of blocks: feed cuts blocks from the start of each read, so
  // after a read of 5000 bytes the later blocks would not begin at multiples of 4096.
  for (std::size_t at = 0; at < std::max(source.size(), dest.size()); at += chunk) {
    const std::size_t ns = at < source.size() ? std::min(chunk, source.size() - at) : 0;
    const std::size_t nd = at < dest.size() ? std::min(chunk, dest.size() - at) : 0;
    scan.feed(source.data() + at, ns, dest.data() + at, nd);
  }
  // Asked after the last feed but before finish, which empties the list of waiting blocks. The
  // prefix is whole blocks equal in both files, so these reads stay inside the source.
  if (scan.needs_prefix()) {
    for (std::size_t at = 0; at < scan.prefix_end(); at += DIFF_BLOCK)
      scan.add_prefix_block(source.data() + at, DIFF_BLOCK);
  }
  return scan.finish();
}

constexpr std::size_t MIB = 1 << 20;
constexpr std::size_t BLOCK = DIFF_BLOCK;

struct Case {
  const char* what;
  std::size_t dest_size;  // of a 1 MiB test file (256 blocks)
  std::function<void(Bytes&, const Bytes&)> damage;
  // `last` is inclusive. A `bytes` of 0 makes the test count the differing bytes itself, which
  // needs a destination no shorter than the source.
  std::uint64_t first, last, bytes, blocks;
  std::uint64_t kinds[BLOCK_KINDS];  // zeroes, flipped, misplaced, other
};

const std::string DOTS(64, '.');
std::string map_with(std::initializer_list<std::pair<int, char>> cells) {
  std::string m = DOTS;
  for (auto [cell, letter] : cells) m[static_cast<std::size_t>(cell)] = letter;
  return m;
}

TEST(DifferenceScan, PlacesCountsAndSortsEachKindOfDamage) {
  const Bytes source = test_file(MIB);
  const Case cases[] = {
      {
          "eight bits over two bytes in one block, one bit in another",
          MIB,
          [](Bytes& d, const Bytes&) {
            // 4 + 4 bits in block 244 (999424 = 244 * 4096) are just the 8 that still count as a
            // flip. The third byte, in block 10, is the first difference.
            d[999424] ^= 0xF0;
            d[999425] ^= 0x0F;
            d[4096 * 10 + 7] ^= 0x01;
          },
          4096 * 10 + 7,
          999425,
          3,
          2,
          {0, 2, 0, 0},
      },
      {
          "nine bits in one block are no longer a flip",
          MIB,
          [](Bytes& d, const Bytes&) {
            // 8 + 1 = 9 bits are past the limit, so the block's hash is looked up; no source block
            // has it.
            d[8192] ^= 0xFF;
            d[8193] ^= 0x01;
          },
          8192,
          8193,
          2,
          1,
          {0, 0, 0, 1},
      },
      {
          "a range of three blocks zeroed",
          MIB,
          [](Bytes& d, const Bytes&) { std::memset(d.data() + 4096 * 20, 0, 3 * 4096); },
          4096 * 20,
          4096 * 23 - 1,
          0,
          3,
          {3, 0, 0, 0},
      },
      {
          "a block overwritten by a later block of the file",
          MIB,
          [](Bytes& d, const Bytes& s) {
            // Block 200 is read after block 3, so the match is found only because block 3 waits
            // for finish, when the hash of block 200 is in the table.
            std::memcpy(d.data() + 4096 * 3, s.data() + 4096 * 200, BLOCK);
          },
          4096 * 3,
          4096 * 4 - 1,
          0,
          1,
          {0, 0, 1, 0},
      },
      {
          "a block overwritten by an earlier block, before the first difference",
          MIB,
          [](Bytes& d, const Bytes& s) {
            // Blocks before the first difference are not hashed while feeding, so block 2 is found
            // only through the prefix that needs_prefix asks for.
            std::memcpy(d.data() + 4096 * 100, s.data() + 4096 * 2, BLOCK);
          },
          4096 * 100,
          4096 * 101 - 1,
          0,
          1,
          {0, 0, 1, 0},
      },
      {
          "cut short at 512 KiB",
          MIB / 2,
          [](Bytes&, const Bytes&) {},
          MIB / 2,
          MIB - 1,
          MIB / 2,
          128,
          {0, 0, 0, 128},
      },
      {
          "longer by 100 zero bytes",
          MIB + 100,
          [](Bytes&, const Bytes&) {},
          MIB,
          MIB + 99,
          100,
          1,
          {1, 0, 0, 0},
      },
      {
          "longer by 100 bytes of data",
          MIB + 100,
          [](Bytes& d, const Bytes&) { std::memset(d.data() + MIB, 0x5A, 100); },
          MIB,
          MIB + 99,
          100,
          1,
          {0, 0, 0, 1},
      },
      {
          "garbage in the last block, both the same length",
          MIB,
          [](Bytes& d, const Bytes&) { std::memset(d.data() + MIB - 4096, 0x33, 4096); },
          MIB - 4096,
          MIB - 1,
          0,
          1,
          {0, 0, 0, 1},
      },
  };
  for (const Case& c : cases) {
    // Reads of whole blocks and of many blocks must give the same answer.
    for (std::size_t chunk : {BLOCK, 5 * BLOCK, std::size_t{256 * 1024}}) {
      SCOPED_TRACE(std::string(c.what) + ", reads of " + std::to_string(chunk));
      Bytes dest(c.dest_size, 0);
      std::memcpy(dest.data(), source.data(), std::min(source.size(), dest.size()));
      c.damage(dest, source);
      std::uint64_t bytes = c.bytes;
      if (bytes == 0) {  // damage that may keep some bytes by chance: counted here
        for (std::size_t i = 0; i < source.size(); ++i) bytes += source[i] != dest[i];
      }
      const DifferenceSummary d = scan_files(source, dest, chunk);
      EXPECT_TRUE(d.differs);
      // Where a range is overwritten, its end bytes must differ from the source's for these
      // offsets to hold; another generator in test_file could move them.
      EXPECT_EQ(d.first, c.first);
      EXPECT_EQ(d.last, c.last);
      EXPECT_EQ(d.bytes, bytes);
      EXPECT_EQ(d.blocks, c.blocks);
      EXPECT_EQ(d.source_length, source.size());
      EXPECT_EQ(d.dest_length, dest.size());
      for (int k = 0; k < BLOCK_KINDS; ++k) EXPECT_EQ(d.kinds[k], c.kinds[k]) << "kind " << k;
    }
  }
}

TEST(DifferenceScan, MapCellsFollowTheLongerLength) {
  const Bytes source = test_file(MIB);  // 64 cells of 4 blocks each
  Bytes dest = source;
  // Damage in block 0 leaves no prefix; block 40 is matched through block 41, fed after it. Its
  // cell is offset * 64 / length: 163840 * 64 / 1048576 = 10.
  dest[0] ^= 0x01;                                                        // cell 0: a flip
  std::memset(dest.data() + 4096 * 128, 0, 4096);                         // cell 32: zeroes
  std::memset(dest.data() + MIB - 4096, 0x77, 4096);                      // cell 63: other
  std::memcpy(dest.data() + 4096 * 40, source.data() + 4096 * 41, 4096);  // cell 10: misplaced
  const DifferenceSummary d = scan_files(source, dest, 256 * 1024);
  EXPECT_EQ(std::string(d.map), map_with({{0, 'F'}, {10, 'M'}, {32, 'Z'}, {63, 'X'}}));
  EXPECT_EQ(d.total_blocks(), 256u);

  // A file shorter than 64 blocks still has 64 cells: its one block covers them all.
  const Bytes small_source = test_file(1000);
  Bytes small_dest = small_source;
  // The block spans offsets 0 to 4095, and cell_of puts those at or past the length of 1000 in the
  // last cell, so cells 0 to 63 are marked.
  small_dest[500] ^= 0x80;
  const DifferenceSummary s = scan_files(small_source, small_dest, BLOCK);
  EXPECT_EQ(std::string(s.map), std::string(64, 'F'));
  EXPECT_EQ(s.total_blocks(), 1u);
}

// Inside the last block: the test file's bytes, then zeroes past its end.
TEST(DifferenceScan, ALongerDestinationPaddedWithZeroesIsZeroes) {
  const Bytes source = test_file(1000);
  Bytes dest = source;
  // The block as a whole is not zero; it counts as zeroes because the shared 1000 bytes are equal
  // and the 100 past them are all 0.
  dest.resize(1100, 0);
  DifferenceSummary d = scan_files(source, dest, BLOCK);
  EXPECT_EQ(d.kinds[static_cast<int>(BlockKind::zeroes)], 1u);
  EXPECT_EQ(d.first, 1000u);
  EXPECT_EQ(d.last, 1099u);
  EXPECT_EQ(d.bytes, 100u);
  dest[1050] = 1;
  d = scan_files(source, dest, BLOCK);
  EXPECT_EQ(d.kinds[static_cast<int>(BlockKind::other)], 1u);
}

TEST(DifferenceScan, EqualFilesDifferNowhere) {
  const Bytes source = test_file(300000);
  // Each read is equal as a whole, so feed never goes on to scan single blocks.
  const DifferenceSummary d = scan_files(source, source, 5 * BLOCK);
  EXPECT_FALSE(d.differs);
  EXPECT_EQ(d.blocks, 0u);
  EXPECT_EQ(std::string(d.map), DOTS);
}

// Every block of a 64 MiB file differs: counts stay exact past the bounded
// tables (the blocks beyond them are looked up at once, not dropped).
TEST(DifferenceScan, EveryBlockOfALargeFileDiffering) {
  const std::size_t size = 64 * MIB;
  const Bytes source = test_file(size);
  Bytes dest = source;
  for (std::size_t at = 0; at < size; at += BLOCK) dest[at + 17] ^= 0x3C;  // 4 bits a block
  // Bytes 100 to 163 now differ by far more than 8 bits, which turns these 8192 blocks from
  // flipped to other; byte 17 stays their first difference.
  for (std::size_t at = 0; at < size / 2; at += BLOCK)
    std::memset(dest.data() + at + 100, 0xEE, 64);
  const DifferenceSummary d = scan_files(source, dest, 256 * 1024);
  EXPECT_EQ(d.blocks, size / BLOCK);
  EXPECT_EQ(d.kinds[static_cast<int>(BlockKind::flipped)], size / BLOCK / 2);
  EXPECT_EQ(d.kinds[static_cast<int>(BlockKind::other)], size / BLOCK / 2);
  EXPECT_EQ(d.first, 17u);
  // The last block is in the second half, where only byte 17 was changed.
  EXPECT_EQ(d.last, size - BLOCK + 17);
}

}  // namespace
