#include "clients/request_log_mask.h"

#include <initializer_list>

#include "core/constants.h"
#include "core/log.h"
#include "transactions/intake.h"
#include "transactions/parsers.h"

namespace kvt {
namespace {

constexpr size_t kKeepLastFour = 4;
constexpr size_t kDervdKeyKept = 6;

void MaskRange(std::string* value, size_t begin, size_t end) {
  for (size_t i = begin; i < end && i < value->size(); ++i) (*value)[i] = 'X';
}

void MaskAllButLast(std::string* value, size_t keep) {
  if (value->size() > keep) MaskRange(value, 0, value->size() - keep);
}

// Every character but the four before the first '=' (the last four without
// one) and the '=' signs themselves.
void MaskTrack2(std::string* value) {
  const size_t eq = value->find('=');
  const size_t keep_end = eq == std::string::npos ? value->size() : eq;
  const size_t keep_begin = keep_end >= kKeepLastFour ? keep_end - kKeepLastFour : 0;
  for (size_t i = 0; i < value->size(); ++i) {
    if ((*value)[i] == '=') continue;
    if (i >= keep_begin && i < keep_end) continue;
    (*value)[i] = 'X';
  }
}

// EMVData is "tag:value|tag:value..."; the tags that carry the card number,
// track data, the holder's name or the expiry have their values masked.
void MaskEmvData(std::string* value) {
  static constexpr std::string_view kCardTags[] = {"57", "5A", "5F20", "5F24", "56", "9F6B"};
  size_t start = 0;
  while (start <= value->size()) {
    size_t end = value->find('|', start);
    if (end == std::string::npos) end = value->size();
    const size_t colon = value->find(':', start);
    if (colon != std::string::npos && colon < end) {
      const std::string_view tag = std::string_view(*value).substr(start, colon - start);
      for (std::string_view card_tag : kCardTags) {
        if (tag == card_tag) {
          MaskRange(value, colon + 1, end);
          break;
        }
      }
    }
    start = end + 1;
  }
}

// The MICR line's account number sits between its second transit mark ('t')
// and the on-us mark ('o'); all of it but the last four characters is masked.
void MaskRawToad(std::string* value) {
  const size_t first = value->find_first_of("tT");
  if (first == std::string::npos) return;
  const size_t second = value->find_first_of("tT", first + 1);
  if (second == std::string::npos) return;
  size_t end = value->find_first_of("oO", second + 1);
  if (end == std::string::npos) end = value->size();
  const size_t begin = second + 1;
  if (end - begin > kKeepLastFour) MaskRange(value, begin, end - kKeepLastFour);
}

// The masking rule of a key, applied to a copy of its value.
using MaskRule = void (*)(std::string* value);

void MaskAcctNo(std::string* value) { MaskAllButLast(value, kKeepLastFour); }
void MaskWhole(std::string* value) { MaskRange(value, 0, value->size()); }
void MaskDervdKey(std::string* value) { MaskRange(value, kDervdKeyKept, value->size()); }

struct MaskedKey {
  std::string_view key;
  MaskRule rule;
};

constexpr MaskedKey kMaskedKeys[] = {{kKeyTrack2, MaskTrack2},   {kKeyAcctNo, MaskAcctNo},
                                     {kKeyExpDate, MaskWhole},   {kKeyCVVData, MaskWhole},
                                     {kKeyPINBlock, MaskWhole},  {kKeyDervdKey, MaskDervdKey},
                                     {kKeyEMVData, MaskEmvData}, {kKeyRawTOAD, MaskRawToad}};

}  // namespace

// Every occurrence of "key=" counts, wherever it stands: at a pair's start,
// inside another pair's value, or right after the mode byte and STX of a body
// that was refused before it could be decrypted. Each rule reads the value as
// it was received and only ever adds 'X's, so overlapping values are masked
// by the union of their rules.
std::string MaskRequestForLog(std::string_view body) {
  std::string out(body);
  for (const MaskedKey& masked : kMaskedKeys) {
    std::string key(masked.key);
    key += '=';
    for (size_t at = body.find(key); at != std::string_view::npos; at = body.find(key, at + 1)) {
      const size_t begin = at + key.size();
      size_t end = body.find(kFs, begin);
      if (end == std::string_view::npos) end = body.size();
      std::string value(body.substr(begin, end - begin));
      masked.rule(&value);
      for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != body[begin + i]) out[begin + i] = 'X';
      }
    }
  }
  return out;
}

bool IsUnloggedRequest(const std::string& body) {
  const CRequestMap pairs = SplitRequestPairs(body);
  const auto it = pairs.find(kKeyTStream);
  return it != pairs.end() && IsUnloggedTStream(it->second);
}

}  // namespace kvt
