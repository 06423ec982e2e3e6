/*
 * Turns one raw lane message into a transaction record that is ready for the queue, an abort, or
 * marked for an error answer. ParseRequest stores the text, PreprocessRequest checks the framing
 * and swaps RequestBody for the decrypted body, and ProcessRequest sends it on to a parser. The
 * steps pass their results through the record: dispatch runs only while IntakeState is
 * kIntakeParsed, and Fail leaves that state and sets the return code in one go. The request key
 * stays in the record afterwards, because EncryptWithRequestKey needs it for the answer.
 */
#include "transactions/intake.h"

#include <atomic>
#include <utility>
#include <vector>

#include "core/amount.h"
#include "core/constants.h"
#include "core/crypto_service.h"
#include "core/hex_codec.h"
#include "core/params.h"
#include "core/settings_store.h"
#include "core/text_split.h"
#include "core/text_util.h"
#include "transactions/request_keys.h"

namespace kvt {

void SetCreditListeningPort(int32_t port) { g_CreditListeningPort.store(port); }

int32_t GetCreditListeningPort() { return g_CreditListeningPort.load(); }

namespace {

// Longer values are cut, not refused. OperatorID and Memo keep their first characters, InvoiceNo
// and RefNo their last ones.
constexpr size_t kMaxOperatorIdLength = 20;
constexpr size_t kMaxMemoLength = 40;
constexpr size_t kMaxInvoiceNoLength = 25;
constexpr size_t kMaxRefNoLength = 16;

void Fail(CTransaction* tran, int32_t code) {
  tran->IntakeState = kIntakeError;
  tran->ReturnCode = code;
}

// The request key as blob bytes; false for an empty or odd-length key.
bool RequestKeyBytes(const CTransaction& tran, std::vector<uint8_t>* blob) {
  const std::string& key = tran.RequestKey;
  if (key.empty() || key.size() % 2 != 0) return false;
  // Two hex digits make one byte, so "0A0B" needs a buffer of 2. The buffer must have its full
  // size before the codec writes through the raw pointer.
  blob->assign(key.size() / 2, 0);
  CHexCodec codec;
  size_t count = 0;
  if (!codec.TranslateHexStringToByteArray(key, blob->data(), &count)) return false;
  blob->resize(count);
  return !blob->empty();
}

// The track 2 data between the first ';' and the first '?' after it, with
// sentinels removed; false when the reader's text has no such span.
bool TrackFromReaderText(const std::string& clear, std::string* track) {
  size_t start = clear.find(';');
  if (start == std::string::npos) return false;
  // The search starts behind the ';', so the '?' that closes an earlier track is passed over.
  size_t end = clear.find('?', start + 1);
  if (end == std::string::npos) return false;
  track->clear();
  for (size_t i = start + 1; i < end; ++i) {
    if (clear[i] != ';' && clear[i] != '?') track->push_back(clear[i]);
  }
  return true;
}

// Card data from an encrypting reader: either decrypted here into a Track2
// pair, or (the gateway's own format) kept encrypted for the gateway.
bool HandleEncryptedCardData(CTransaction* tran, CRequestMap* map) {
  const std::string* format = FindValue(*map, kKeyEncryptedFormat);
  // A request without an encrypted format is no error: its card data, if it has some, goes to the
  // parser as it came.
  if (format == nullptr) return true;
  const bool reader_format =
      *format == kFormatUniMagII || *format == kFormatUniMagSecureMag || *format == kFormatInfinite;
  if (!reader_format && *format != kFormatBluePay) {
    Fail(tran, kRcEncryptedFormatBad);
    return false;
  }
  const std::string* block = FindValue(*map, kKeyEncryptedBlock);
  if (block == nullptr) {
    Fail(tran, kRcEncryptedBlockMissing);
    return false;
  }
  const std::string* key = FindValue(*map, kKeyEncryptedKey);
  if (key == nullptr) {
    Fail(tran, kRcEncryptedKeyMissing);
    return false;
  }

  // format, block and key still point into the map during the erases and the decryption below, so
  // the map type must keep the other entries in place when one is erased.
  if (reader_format) {
    // Card data in clear beside the reader's block is never trusted.
    map->erase(std::string(kKeyAcctNo));
    map->erase(std::string(kKeyExpDate));
    map->erase(std::string(kKeyTrack2));
    std::string clear;
    int code = 0;
    if (!g_CryptoService.DecryptCardData(*format, *block, *key, &clear, &code)) {
      // A refusal without a code of its own still needs an error code for the answer, hence the
      // fallback.
      Fail(tran, code != 0 ? code : kRcEncryptedBlockMissing);
      return false;
    }
    std::string track;
    // Text without a track is not refused here. The map then holds no Track2, AcctNo or ExpDate,
    // and the parser decides what a request without a card gets.
    if (TrackFromReaderText(clear, &track)) (*map)[std::string(kKeyTrack2)] = track;
    return true;
  }

  // A missing AccountSource becomes empty text and is refused below like an unknown one.
  const std::string source = [&] {
    const std::string* s = FindValue(*map, kKeyAccountSource);
    return s == nullptr ? std::string() : *s;
  }();
  if (source != kEntryContactless && source != kEntrySwiped && source != kEntryManual &&
      source != kEntryKeyed) {
    Fail(tran, kRcAccountSourceBad);
    return false;
  }
  tran->EncryptedBlock = *block;
  CTokenMap pieces;
  SplitByChar('|', *key, &pieces);
  // The serial number is the part before the first '|': "FFFF9876543210E00001|extra" gives
  // "FFFF9876543210E00001", and "|x" gives an empty one.
  tran->KeySerialNumber = GetToken(pieces, 1);
  tran->GatewayEncryptedFlag = true;
  return true;
}

}  // namespace

void ParseRequest(CTransaction* tran, const std::string& text) {
  tran->RequestBody = text;
  PreprocessRequest(tran);
  ProcessRequest(tran);
}

void PreprocessRequest(CTransaction* tran) {
  // Preset for the plain returns below, which set no state; they count on a new record starting in
  // the error state. An abort keeps this code as well.
  tran->ReturnCode = kRcBadFraming;
  const std::string& body = tran->RequestBody;
  const size_t fs = body.find(kFs);
  if (fs == std::string::npos) {
    tran->TraceText = body;
    return;
  }
  tran->TraceText = body.substr(0, fs);
  const size_t stx = body.find(kStx);
  if (stx == std::string::npos) {
    tran->TraceText = body;
    return;
  }
  // At least one character must follow the mode character.
  if (body.size() < stx + 1 || body.size() < fs + 3) return;

  // The mode character directly follows the first FS. Only '2' and 'M' go on to decryption; the
  // comparison is case-sensitive, so 'm' is bad framing.
  switch (body[fs + 1]) {
    case '0': Fail(tran, kRcClearTextRequest); return;
    case '1': Fail(tran, kRcOldClient); return;
    case 'E': Fail(tran, kRcWeakEncryption); return;
    case 'A': tran->IntakeState = kIntakeAbort; return;
    case '2':
    case 'M': break;
    default: Fail(tran, kRcBadFraming); return;
  }

  tran->IntakeState = kIntakeParsed;
  std::string text = tran->RequestBody;
  if (!ExtractRequestKey(tran, &text)) {
    tran->RequestBody = text;
    Fail(tran, kRcBadRequestKey);
    return;
  }
  tran->RequestBody = text;
  // stx was found before the key block was cut out, so it fits the shortened text only when that
  // block lies behind STX. With nothing left after STX the hex is empty.
  const std::string hex = stx + 1 < text.size() ? text.substr(stx + 1) : std::string();
  std::string clear;
  if (!DecryptWithRequestKey(*tran, hex, &clear)) {
    Fail(tran, kRcBadRequestKey);
    return;
  }
  // Replaced only after a successful decryption; until then RequestBody holds the framed text
  // without its key block.
  tran->RequestBody = clear;
}

void ProcessRequest(CTransaction* tran) {
  if (tran->IntakeState != kIntakeParsed) return;
  DispatchRequest(tran);
  // Catches a parser that ends without naming a transaction, whatever return code it left.
  if (tran->TranCode == kTranNone) tran->IntakeState = kIntakeError;
}

CRequestMap SplitRequestPairs(const std::string& body) {
  CRequestMap map;
  size_t start = 0;
  // The limit includes body.size(), so the piece behind a trailing FS is looked at too; it is
  // empty, has no '=' and is dropped.
  while (start <= body.size()) {
    size_t end = body.find(kFs, start);
    if (end == std::string::npos) end = body.size();
    const std::string_view pair(body.data() + start, end - start);
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos) {
      map[std::string(pair.substr(0, eq))] = std::string(pair.substr(eq + 1));
    }
    start = end + 1;
  }
  return map;
}

void DispatchRequest(CTransaction* tran) {
  // Success is assumed first and Fail overwrites it, so the parsers need not set a code for an
  // accepted request.
  tran->ReturnCode = kRcAccepted;
  CRequestMap map = SplitRequestPairs(tran->RequestBody);

  const std::string* tstream = FindValue(map, kKeyTStream);
  if (tstream == nullptr) return Fail(tran, kRcTStreamMissing);
  if (*tstream != kTStreamTransaction && *tstream != kTStreamAdmin) {
    return Fail(tran, kRcTStreamBad);
  }
  tran->TStream = *tstream;

  if (FindValue(map, kKeyMerchantID) == nullptr) return Fail(tran, kRcMerchantIdMissing);
  // The merchant is the host's own, whatever the lane claims.
  tran->MerchantID = g_SettingsStore.GetParamValue(kParamMerchantId);

  if (const std::string* v = FindValue(map, kKeyOperatorID)) {
    tran->OperatorID = v->substr(0, kMaxOperatorIdLength);
  }
  if (const std::string* v = FindValue(map, kKeyMemo)) tran->Memo = v->substr(0, kMaxMemoLength);
  if (const std::string* v = FindValue(map, kKeyDuplicate)) {
    tran->DuplicateOverrideFlag = *v == kDuplicateOverride;
  }
  if (const std::string* v = FindValue(map, kKeyAccountSource)) {
    tran->ContactlessFlag = *v == kEntryContactless;
  }
  if (const std::string* v = FindValue(map, kKeyPartialAuth)) {
    tran->PartialApprovalFlag = *v == kPartialAuthAllow;
  }
  if (FindValue(map, kKeyClientID) == nullptr) return Fail(tran, kRcClientIdMissing);

  if (tran->TStream == kTStreamAdmin) {
    ParseAdminTran(tran, map);
    return;
  }

  const std::string* tran_type = FindValue(map, kKeyTranType);
  if (tran_type == nullptr) return Fail(tran, kRcTranTypeBad);
  // A copy, so the comparisons below do not depend on the map, which HandleEncryptedCardData may
  // change in between.
  const std::string type = *tran_type;
  const std::string* invoice = FindValue(map, kKeyInvoiceNo);
  if (invoice == nullptr) return Fail(tran, kRcInvoiceNoMissing);
  tran->InvoiceNo = SafeRight(*invoice, kMaxInvoiceNoLength);
  const std::string* ref = FindValue(map, kKeyRefNo);
  if (ref == nullptr) return Fail(tran, kRcRefNoMissing);
  tran->RefNo = SafeRight(*ref, kMaxRefNoLength);
  // Only checked here, not stored. "1.00" passes, while "1.0" is refused.
  if (const std::string* v = FindValue(map, kKeyOriginalAuthorized)) {
    if (!IsValidAmountText(*v)) return Fail(tran, kRcOriginalAuthorizedBad);
  }

  // Must run before the parsers, since it puts the decrypted Track2 into the map they read. On
  // false the error is already recorded.
  if (!HandleEncryptedCardData(tran, &map)) return;

  if (type == kTranTypeCredit) {
    if (tran->ListeningPort != GetCreditListeningPort()) return Fail(tran, kRcCreditWrongPort);
    ParseCreditTran(tran, map);
  } else if (type == kTranTypeEMVCredit) {
    if (ParseEmvFields(tran, map)) ParseEmvTran(tran, map);
  } else if (type == kTranTypeDebit) {
    ParseDebitTran(tran, map);
  } else if (type == kTranTypeECheck) {
    ParseCheckTran(tran, map);
  } else {
    Fail(tran, kRcTranTypeBad);
  }
}

bool ExtractRequestKey(CTransaction* tran, std::string* text) {
  tran->RequestKey.clear();
  const size_t dc1 = text->find(kDc1);
  if (dc1 == std::string::npos) return false;
  const size_t dc2 = text->find(kDc2, dc1 + 1);
  if (dc2 == std::string::npos) return false;
  tran->RequestKey = text->substr(dc1 + 1, dc2 - dc1 - 1);
  // Both markers go with the key. In STX DC1 "0A0B" DC2 "CAFE", dc1 is 1 and dc2 is 6: the key is
  // 4 characters from index 2, and 6 characters are cut from index 1.
  text->erase(dc1, dc2 - dc1 + 1);
  return true;
}

bool DecryptWithRequestKey(const CTransaction& tran, const std::string& hex, std::string* out) {
  std::vector<uint8_t> blob;
  if (!RequestKeyBytes(tran, &blob)) return false;
  CRequestKeys* keys = ThreadRequestKeys();
  if (keys == nullptr) {
    return g_CryptoService.DecryptRequest(blob.data(), static_cast<uint32_t>(blob.size()), hex,
                                          out);
  }
  CCryptoService::SessionKey key;
  if (!g_CryptoService.DecryptRequest(blob.data(), static_cast<uint32_t>(blob.size()), hex, out,
                                      &key)) {
    return false;
  }
  // Kept under the request key's text, so EncryptWithRequestKey can find the session key without
  // opening the blob again. Reached only when the body decrypted.
  keys->SetParsed(tran.RequestKey, std::move(key));
  return true;
}

bool EncryptWithRequestKey(const CTransaction& tran, std::string* out_hex,
                           const std::string& plain) {
  if (const CRequestKeys* keys = ThreadRequestKeys()) {
    const CCryptoService::SessionKey* kept = keys->FindForAnswer(tran.RequestKey);
    // The kept key is a shortcut: when there is none, or encrypting with it fails, the blob in the
    // record is used instead.
    if (kept != nullptr && g_CryptoService.EncryptReply(*kept, out_hex, plain)) return true;
  }
  std::vector<uint8_t> blob;
  if (!RequestKeyBytes(tran, &blob)) return false;
  return g_CryptoService.EncryptReply(blob.data(), static_cast<uint32_t>(blob.size()), out_hex,
                                      plain);
}

}  // namespace kvt
