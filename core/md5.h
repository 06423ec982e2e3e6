// MD5 message digest (RFC 1321) of a byte string, given as 32 upper-case hex
// characters. It seals every gateway request.
//
// One object computes one digest: construct, UpdateDigest any number of times,
// FinalizeDigest once, read GetResultText. Not reset by FinalizeDigest. No shared
// state: each caller uses its own object on any thread.
#ifndef KVT_CORE_MD5_H_
#define KVT_CORE_MD5_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kvt {

class CMd5 {
 public:
  CMd5();
  virtual ~CMd5();
  CMd5(const CMd5&) = delete;
  CMd5& operator=(const CMd5&) = delete;

  void UpdateDigest(const uint8_t* data, uint32_t count);
  void FinalizeDigest();

  // Empty until FinalizeDigest.
  const std::string& GetResultText() const { return result_text_; }
  // The 16 digest bytes in RFC 1321 order; zero until FinalizeDigest.
  const uint8_t* digest() const { return digest_; }

 private:
  void Transform(const uint8_t block[64]);

  std::string result_text_;
  uint32_t state_[4];
  uint32_t count_[2];  // bits taken in, low half first
  uint8_t buffer_[64];
  uint8_t digest_[16];
};

// The upper-case hex MD5 of bytes.
std::string Md5Hex(std::string_view bytes);

}  // namespace kvt

#endif  // KVT_CORE_MD5_H_
