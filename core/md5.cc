/*
 * Computes MD5 digests of data that may arrive in pieces. UpdateDigest collects input in a 64-byte
 * buffer and passes full blocks to Transform, which folds them into state_, while count_ holds the
 * length in bits, low word first. FinalizeDigest pads the rest and produces the binary and hex
 * results; it comes once, after the last update and before the result is read. Md5Hex does all
 * this for one string.
 */
#include "core/md5.h"

#include <openssl/crypto.h>

#include <cstring>

#include "core/hex_codec.h"

namespace kvt {
namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Transform uses one rotation per step, and each row serves one round of 16.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Needs n from 1 to 31, as a shift by 32 is undefined; kShift stays within 4 to 23.
uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

CMd5::CMd5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, count_{0, 0} {
  std::memset(buffer_, 0, sizeof buffer_);
  std::memset(digest_, 0, sizeof digest_);
}

// The digest of a pass phrase is a key: nothing of it outlives the object.
CMd5::~CMd5() {
  // A plain memset of memory about to be freed may be optimised away; OPENSSL_cleanse is not.
  OPENSSL_cleanse(buffer_, sizeof buffer_);
  OPENSSL_cleanse(state_, sizeof state_);
  OPENSSL_cleanse(digest_, sizeof digest_);
  OPENSSL_cleanse(result_text_.data(), result_text_.size());
}

void CMd5::Transform(const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    // Built byte by byte, low byte first, so host byte order does not matter: 01 02 03 04 gives
    // 0x04030201.
    x[i] = static_cast<uint32_t>(block[4 * i]) | static_cast<uint32_t>(block[4 * i + 1]) << 8 |
           static_cast<uint32_t>(block[4 * i + 2]) << 16 |
           static_cast<uint32_t>(block[4 * i + 3]) << 24;
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      // Each round reads the 16 words in another order; here steps 16 and 17 take words 1 and 6.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // Computed before the shuffle below because it needs the old a and b. The sums wrap modulo
    // 2^32, as MD5 requires.
    const uint32_t next = b + RotateLeft(a + f + kSine[i] + x[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  OPENSSL_cleanse(x, sizeof x);
}

void CMd5::UpdateDigest(const uint8_t* data, uint32_t count) {
  uint32_t index = (count_[0] >> 3) & 0x3F;
  const uint32_t bits_low = count << 3;
  count_[0] += bits_low;
  // A sum smaller than what was added has wrapped, so a carry goes to the high word.
  if (count_[0] < bits_low) ++count_[1];
  // Adds the three bits lost in count << 3: 0x20000000 bytes leave the low word unchanged and add
  // 1 here.
  count_[1] += count >> 29;

  const uint32_t room = 64 - index;
  uint32_t i = 0;
  // With 60 bytes buffered and 70 arriving, 4 complete the block, 64 are transformed straight from
  // data and 2 are kept.
  if (count >= room) {
    std::memcpy(&buffer_[index], data, room);
    Transform(buffer_);
    for (i = room; i + 63 < count; i += 64) Transform(&data[i]);
    index = 0;
  }
  if (count > i) std::memcpy(&buffer_[index], &data[i], count - i);
}

void CMd5::FinalizeDigest() {
  uint8_t length[8];
  for (int i = 0; i < 4; ++i) {
    length[i] = static_cast<uint8_t>(count_[0] >> (8 * i));
    length[4 + i] = static_cast<uint8_t>(count_[1] >> (8 * i));
  }
  uint32_t index = (count_[0] >> 3) & 0x3F;
  buffer_[index++] = 0x80;
  // The length needs bytes 56 to 63. With 55 bytes buffered it still fits; with 56 the index is 57
  // and an extra block is needed.
  if (index > 56) {
    std::memset(&buffer_[index], 0, 64 - index);
    Transform(buffer_);
    index = 0;
  }
  std::memset(&buffer_[index], 0, 56 - index);
  std::memcpy(&buffer_[56], length, 8);
  Transform(buffer_);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest_[4 * i + j] = static_cast<uint8_t>(state_[i] >> (8 * j));
  result_text_ = CHexCodec().BytesToHex(sizeof digest_, digest_);
}

std::string Md5Hex(std::string_view bytes) {
  CMd5 md5;
  // Fed in pieces so that a text longer than 4 GiB still fits the 32-bit count.
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t left = bytes.size();
  while (left > 0) {
    // Full pieces are 2^30 bytes, a multiple of 64, so they leave nothing in the buffer.
    const uint32_t piece = left > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(left);
    md5.UpdateDigest(data, piece);
    data += piece;
    left -= piece;
  }
  md5.FinalizeDigest();
  return md5.GetResultText();
}

}  // namespace kvt
