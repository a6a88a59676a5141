#include "pkgs/xoqarc/ustar_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace xoq::xoqarc {
namespace {

// The checksum as the format defines it, one byte at a time.
uint64_t ByteByByte(const std::string& b) {
  uint64_t sum = 0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    sum += (i >= 148 && i < 156) ? uint64_t{' '} : static_cast<uint8_t>(b[i]);
  }
  return sum;
}

TEST(BlockChecksum, SumsEveryByteButTheFieldAsUnsigned) {
  std::vector<std::string> blocks;
  blocks.push_back(std::string(512, '\0'));
  blocks.push_back(std::string(512, '\xff'));
  // Bytes just around the checksum field, where the summing masks it out.
  for (std::size_t at : {143, 144, 147, 148, 155, 156, 159, 160, 0, 511}) {
    std::string b(512, '\0');
    b[at] = '\x80';
    blocks.push_back(b);
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 50; ++i) {
    std::string b(512, '\0');
    for (char& c : b) c = static_cast<char>(rng());
    blocks.push_back(b);
  }
  for (const std::string& b : blocks) EXPECT_EQ(BlockChecksum(b), ByteByByte(b));
  EXPECT_EQ(BlockChecksum(std::string(512, '\0')), 256u);
  EXPECT_EQ(BlockChecksum(std::string(512, '\xff')), 504u * 255 + 256);
}

TEST(BlockChecksum, TheFieldItselfDoesNotCount) {
  std::string b(512, 'a');
  const uint64_t sum = BlockChecksum(b);
  for (std::size_t i = 148; i < 156; ++i) b[i] = '\xff';
  EXPECT_EQ(BlockChecksum(b), sum);
}

}  // namespace
}  // namespace xoq::xoqarc
