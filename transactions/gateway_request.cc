/*
 * Turns a transaction record into the form body sent to the gateway and stores it in
 * HostReply.GatewayRequestBody. BuildHostRequest chooses a builder by TranCode; the builder
 * creates one FormBody, adds fields in a fixed order and ends with Finish, which puts the seal in
 * front and the closing part behind. The values given to Finish must be the ones already placed in
 * the form, because the seal covers them. A parameter download gets a mark instead of a body, and
 * an unknown code returns false.
 */
#include "transactions/gateway_request.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/amount.h"
#include "core/md5.h"
#include "core/number_text.h"
#include "core/params.h"
#include "core/settings_store.h"
#include "core/text_util.h"
#include "transactions/emv_download.h"
#include "transactions/query_text.h"

namespace kvt {

namespace {

constexpr std::string_view kSealPrefix = "TAMPER_PROOF_SEAL=";
// The gateway answers with a redirect to one of these targets, which is why replies look like
// "nu?Result=..." and ParseHostReply starts reading after the '?'.
constexpr std::string_view kClosing = "&MISSING_URL=nu&APPROVED_URL=nu&DECLINED_URL=nu&";
constexpr std::string_view kChipFallBackMag = "ChipFallBackMag";

// The chip-data tags the gateway takes, in the order it takes them.
constexpr const char* kEmvTags[] = {"82",   "95",   "9A",   "9C",   "5F24", "5F2A", "5F34",
                                    "9F02", "9F03", "9F09", "9F1A", "9F1E", "9F26", "9F27",
                                    "9F33", "9F34", "9F35", "9F36", "9F37", "9F39", "9F41",
                                    "9F53", "84",   "9F10", "9F6E"};

// Plain ASCII ranges, so the locale has no say and bytes above 127 are always percent-encoded.
bool IsAsciiAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// True for an empty text, so a caller that needs digits has to check the length as well.
bool IsAllDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// One form body under construction. The seal is computed over the deciding
// values as sent, before form encoding.
class FormBody {
 public:
  // The form keeps a reference to the record, which must outlive it. The amount is worked out once
  // here, so a later change to Total would not reach the form.
  explicit FormBody(const CTransaction& tran) : tran_(tran) {
    // The values come back in the order asked for: merchant first, secret key second.
    std::vector<std::string> values =
        g_SettingsStore.GetParamValues({kParamMerchantId, kParamSecretKey});
    merchant_ = std::move(values[0]);
    secret_key_ = std::move(values[1]);
    amount_ = CentsTextToAmount(tran.Total);
  }

  const std::string& amount() const { return amount_; }
  const std::string& merchant() const { return merchant_; }

  // The prefix goes in as it stands and must be fixed text with its own '&' and '='. The value is
  // encoded, so "1&MODE=x" becomes "1%26MODE%3dx" and cannot add a field.
  void Field(std::string_view prefix, std::string_view value) {
    fields_.append(prefix);
    fields_.append(FormEncode(value));
  }
  // Nothing is encoded here, so record data must go through Field instead.
  void Fixed(std::string_view text) { fields_.append(text); }

  // MERCHANT, [payment type pieces], MODE, TRANSACTION_TYPE and the name piece.
  void Head(std::string_view type, std::string_view payment_pieces, std::string_view name) {
    Field("&MERCHANT=", merchant_);
    Fixed(payment_pieces);
    Field("&MODE=", kGatewayMode);
    // The same type has to be passed to Finish, or the seal would not match the field sent.
    Field("&TRANSACTION_TYPE=", type);
    Fixed(name);
  }

  void Tip() {
    // Judged by presence, not by value: a Gratuity of "0" is still sent, unlike a zero tax.
    if (!tran_.Gratuity.empty()) Field("&AMOUNT_TIP=", CentsTextToAmount(tran_.Gratuity));
  }
  void Tax() {
    if (tran_.TaxFlag && AtoiValue(tran_.Tax) != 0) {
      Field("&AMOUNT_TAX=", CentsTextToAmount(tran_.Tax));
    }
  }
  void Duplicate() {
    if (tran_.DuplicateOverrideFlag) Fixed("&DUPLICATE_OVERRIDE=1");
  }
  void Partial() {
    if (tran_.PartialApprovalFlag) Fixed("&PARTIAL_ALLOWED=1");
  }

  // Picks one card source: the encrypted block first, then the clear track, then the keyed number.
  // Swiped cards may carry the contactless or fallback mark, and the others may carry the card
  // code instead. The address check is added whichever source was used, and address and ZIP are
  // each left out when empty.
  void CardBlock(bool emv_form) {
    if (tran_.GatewayEncryptedFlag) {
      Swipe();
      if (tran_.SwipedFlag) {
        Contactless(emv_form);
      } else {
        Cvv();
      }
    } else if (tran_.SwipedFlag) {
      Field("&TRACK2=", tran_.Track2);
      Contactless(emv_form);
    } else {
      Field("&CC_NUM=", tran_.AcctNo);
      // Month is the first two characters and year the last two: "1227" gives 12 and 27.
      Field("&CC_EXPIRES_MONTH=", SafeMid(tran_.ExpDate, 0, 2));
      Field("&CC_EXPIRES_YEAR=", SafeRight(tran_.ExpDate, 2));
      Cvv();
    }
    if (tran_.AvsFlag) {
      if (!tran_.Address.empty()) Field("&ADDR1=", tran_.Address);
      if (!tran_.Zip.empty()) Field("&ZIPCODE=", tran_.Zip);
    }
  }

  // Debit has no keyed variant, so without an encrypted block the track is sent whether or not
  // SwipedFlag is set. No card code, address or fallback mark is added.
  void DebitCardBlock() {
    if (tran_.GatewayEncryptedFlag) {
      Swipe();
    } else {
      Field("&TRACK2=", tran_.Track2);
    }
    if (tran_.ContactlessFlag) Field("&CONTACTLESS=", "1");
  }

  void EmvBlock() {
    Field("&EMV_SERIAL=", tran_.PinPadSerialNo);
    Field("&EMV_VERSION=", kEmvVersion);
    // The field is sent even when the record has no chip data; its value is then empty.
    Field("&EMV_DATA=", BuildEmvTlv(tran_));
    // The PIN fields are optional for chip cards. BuildDebitRequest calls PinBlock without this
    // test.
    if (!tran_.PINBlock.empty()) PinBlock();
  }

  void PinBlock() {
    Field("&PIN_BLOCK=", tran_.PINBlock);
    Field("&SMID_ID=", tran_.DervdKey);
  }

  // Seals, closes and stores the body in the record.
  void Finish(CTransaction& tran, std::string_view type, std::string_view sealed_amount,
              std::string_view sealed_rrno) {
    // The order is fixed and there are no separators: secret key, merchant, type, amount,
    // reference, mode. An empty amount or reference adds nothing. The texts are joined unencoded,
    // so an amount is sealed as "25.00" although the form carries "25%2e00". The secret key enters
    // the hash but is not itself added to the body.
    std::string seal_input = secret_key_;
    seal_input.append(merchant_);
    seal_input.append(type);
    seal_input.append(sealed_amount);
    seal_input.append(sealed_rrno);
    seal_input.append(kGatewayMode);
    std::string body(kSealPrefix);
    body.append(FormEncode(Md5Hex(seal_input)));
    body.append(fields_);
    body.append(kClosing);
    // The record is first changed here, replacing any earlier body.
    tran.HostReply.GatewayRequestBody = std::move(body);
  }

 private:
  void Swipe() {
    // The three parts are joined before encoding, so the colons travel as "%3a".
    Field("&SWIPE=", "CORVANE:" + tran_.EncryptedBlock + ":" + tran_.KeySerialNumber);
  }
  void Contactless(bool emv_form) {
    // The two marks exclude each other and contactless wins. Fallback is reported just for the EMV
    // sale and zero authorisation, and only from the EMV payment form; a swiped EMV return gets no
    // mark.
    if (tran_.ContactlessFlag) {
      Field("&CONTACTLESS=", "1");
    } else if (emv_form && tran_.EMVEntrySource == kChipFallBackMag &&
               (tran_.TranCode == kTranEmvSale || tran_.TranCode == kTranEmvZeroAuth)) {
      Field("&EMV_FALLBACK=", "1");
    }
  }
  void Cvv() {
    const std::string& cvv = tran_.CVVData;
    // A code that is not three or four digits, such as "12" or "12a", is left out silently and the
    // request goes on without it.
    if (tran_.CvvFlag && (cvv.size() == 3 || cvv.size() == 4) && IsAllDigits(cvv)) {
      Field("&CVCCVV2=", cvv);
    }
  }

  const CTransaction& tran_;
  std::string merchant_;
  std::string secret_key_;
  std::string amount_;
  std::string fields_;
};

// The record a void, update or capture refers to.
std::string ReferenceFor(const CTransaction& tran) {
  // The by-record codes use RecordNo even when it is empty. The chip override prefers RecordNo and
  // falls back to RefNo.
  switch (tran.TranCode) {
    case kTranCreditVoidSaleByRecordNo:
    case kTranCreditVoidReturnByRecordNo:
    case kTranCreditAdjustByRecordNo: return tran.RecordNo;
    case kTranEmvChipOverrideSale: return tran.RecordNo.empty() ? tran.RefNo : tran.RecordNo;
    default: return tran.RefNo;
  }
}

bool IsVoiceAuth(int32_t code) { return code == kTranCreditVoiceAuth || code == kTranEmvVoiceAuth; }

}  // namespace

// Letters and digits pass, a space becomes '+', and every other byte becomes '%' with two
// lower-case hex digits: "a b.c" gives "a+b%2ec". Lower case matters to anyone comparing bodies as
// text.
std::string FormEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    // A plain char may be negative, and shifting it would then index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (IsAsciiAlnum(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

// Returns tag, length in bytes and value as hex text: tag 95 with "0000008000" is five bytes and
// gives "95050000008000". A missing, empty or odd-length value gives an empty text, so the tag is
// skipped and the tags after it stay readable.
std::string AppendEmvTag(const std::map<std::string, std::string>& pairs, const std::string& tag) {
  const auto found = pairs.find(tag);
  if (found == pairs.end()) return "";
  const std::string& value = found->second;
  if (value.empty() || value.size() % 2 != 0) return "";
  const size_t bytes = value.size() / 2;
  // A single length byte above 127 would read as a long-form marker and
  // corrupt every later tag; past 255 the value would need a second length
  // byte, and no tag of this list is ever that long.
  if (bytes > 255) return "";
  char length[8];
  // 127 bytes are written as "7F" and 128 as "8180". The longest result, "81FF", fits the buffer
  // with its terminator.
  std::snprintf(length, sizeof(length), bytes > 127 ? "81%02X" : "%02X",
                static_cast<unsigned>(bytes));
  return tag + length + value;
}

std::string BuildEmvTlv(const CTransaction& tran) {
  if (tran.EMVData.empty()) return "";
  std::map<std::string, std::string> pairs;
  SplitPairs(tran.EMVData, &pairs, ':', '|');
  std::string out;
  // The order comes from kEmvTags and not from the lane, and tags outside that list are dropped:
  // "9F27:80|95:0000008000" gives "950500000080009F270180".
  for (const char* tag : kEmvTags) out.append(AppendEmvTag(pairs, tag));
  return out;
}

// Cuts a raw check line at its 't' or 'T' marks: "T123456789T12 34d5o678" gives routing
// "123456789" and account "12345". Without a mark both numbers stay empty, and with a single mark
// everything after it is the routing number.
AchNumbers CutAchNumbers(std::string_view raw) {
  AchNumbers numbers;
  const size_t first = raw.find_first_of("tT");
  if (first == std::string_view::npos) return numbers;
  const size_t second = raw.find_first_of("tT", first + 1);
  if (second == std::string_view::npos) {
    numbers.routing = std::string(raw.substr(first + 1));
    return numbers;
  }
  numbers.routing = std::string(raw.substr(first + 1, second - first - 1));
  const size_t end = raw.find_first_of("oO", second + 1);
  // Without a closing 'o' or 'O' the account runs to the end. When the second mark is the last
  // character the start equals the size, which substr allows, and the account is empty.
  const std::string_view account = raw.substr(
      second + 1, end == std::string_view::npos ? std::string_view::npos : end - second - 1);
  for (char c : account) {
    // Lower-case 'd' and spaces are removed; any other character stays in the number.
    if (c != 'd' && c != ' ') numbers.account.push_back(c);
  }
  return numbers;
}

bool BuildCaptureRequest(CTransaction& tran, std::string_view type) {
  FormBody form(tran);
  form.Head(type, "", "&NAME=Cardholder");
  form.Field("&AMOUNT=", form.amount());
  form.Tip();
  form.Tax();
  form.Field("&INVOICE_ID=", tran.InvoiceNo);
  form.CardBlock(false);
  std::string rrno;
  // A voice authorisation has an authorisation code but no earlier gateway record, so rrno stays
  // empty and the seal is computed without it.
  if (IsVoiceAuth(tran.TranCode)) {
    form.Field("&AUTH_CODE=", tran.AuthCode);
  } else {
    rrno = ReferenceFor(tran);
    form.Field("&RRNO=", rrno);
  }
  form.Duplicate();
  form.Finish(tran, type, form.amount(), rrno);
  return true;
}

namespace {

// The void and update forms, and the EMV void (the void plus the chip data).
void BuildReferenceForm(CTransaction& tran, std::string_view type, bool emv) {
  FormBody form(tran);
  form.Head(type, "", "&NAME=Cardholder");
  form.Field("&INVOICE_ID=", tran.InvoiceNo);
  form.CardBlock(false);
  const std::string rrno = ReferenceFor(tran);
  form.Field("&RRNO=", rrno);
  form.Duplicate();
  if (emv) form.EmvBlock();
  // This form has no AMOUNT field, so the sealed amount must be empty too.
  form.Finish(tran, type, "", rrno);
}

// The TRANSACTION_TYPE of a sale, return or authorisation form.
std::string_view PaymentTypeOf(int32_t code) {
  // Debit and EMV returns share CREDIT with the card return. Zero authorisations go out as AUTH
  // like a pre-authorisation; ParseHostReply later keeps them from being marked as captured.
  switch (code) {
    case kTranCreditReturn:
    case kTranDebitReturn:
    case kTranEmvReturn: return "CREDIT";
    case kTranCreditPreAuth:
    case kTranCreditZeroAuth:
    case kTranEmvZeroAuth: return "AUTH";
    default: return "SALE";
  }
}

// The credit and EMV forms of a sale, return or authorisation.
bool BuildPaymentForm(CTransaction& tran, bool emv) {
  const std::string_view type = PaymentTypeOf(tran.TranCode);
  FormBody form(tran);
  form.Head(type, "", "&NAME=Cardholder");
  form.Field("&AMOUNT=", form.amount());
  form.Tip();
  form.Tax();
  form.Field("&INVOICE_ID=", tran.InvoiceNo);
  form.CardBlock(emv);
  form.Duplicate();
  // Chip data follows the card and duplicate fields and comes before the partial-approval mark.
  if (emv) form.EmvBlock();
  form.Partial();
  // A new payment refers to no earlier record, so the reference part of the seal is empty.
  form.Finish(tran, type, form.amount(), "");
  return true;
}

}  // namespace

bool BuildVoidRequest(CTransaction& tran, std::string_view type) {
  BuildReferenceForm(tran, type, false);
  return true;
}

bool BuildUpdateRequest(CTransaction& tran, std::string_view type) {
  BuildReferenceForm(tran, type, false);
  return true;
}

bool BuildEmvVoidRequest(CTransaction& tran) {
  BuildReferenceForm(tran, "VOID", true);
  return true;
}

bool BuildCreditRequest(CTransaction& tran) {
  // Relies on BuildHostRequest to pass credit codes only: any code not named here is built as a
  // payment, and PaymentTypeOf makes an unlisted one a SALE.
  switch (tran.TranCode) {
    case kTranCreditVoidSale:
    case kTranCreditVoidReturn:
    case kTranCreditVoidSaleByRecordNo:
    case kTranCreditVoidReturnByRecordNo: return BuildVoidRequest(tran, "VOID");
    case kTranCreditVoiceAuth:
    case kTranCreditPreAuthCapture: return BuildCaptureRequest(tran, "CAPTURE");
    case kTranCreditAdjust:
    case kTranCreditAdjustByRecordNo: return BuildUpdateRequest(tran, "UPDATE");
    default: return BuildPaymentForm(tran, false);
  }
}

bool BuildEmvCreditRequest(CTransaction& tran) {
  // These voids go out without chip data. The form with it, from BuildEmvVoidRequest, serves the
  // chip override sale.
  switch (tran.TranCode) {
    case kTranEmvVoidSale:
    case kTranEmvVoidReturn: return BuildVoidRequest(tran, "VOID");
    case kTranEmvVoiceAuth: return BuildCaptureRequest(tran, "CAPTURE");
    default: return BuildPaymentForm(tran, true);
  }
}

bool BuildDebitRequest(CTransaction& tran) {
  const std::string_view type = PaymentTypeOf(tran.TranCode);
  FormBody form(tran);
  form.Head(type, "&PAYMENT_TYPE=DEBIT", "&NAME=Cardholder");
  form.Field("&AMOUNT=", form.amount());
  form.Tip();
  if (!tran.CashBack.empty()) form.Field("&AMOUNT_CASHBACK=", CentsTextToAmount(tran.CashBack));
  form.Field("&INVOICE_ID=", tran.InvoiceNo);
  form.DebitCardBlock();
  form.PinBlock();
  form.Duplicate();
  form.Partial();
  form.Finish(tran, type, form.amount(), "");
  return true;
}

bool BuildAchRequest(CTransaction& tran) {
  // Voiding a check is sent as a REFUND that names the earlier record by RRNO and carries no
  // amount, while a sale carries an amount and no reference.
  const bool refund = tran.TranCode == kTranCheckVoidSale;
  const std::string_view type = refund ? "REFUND" : "SALE";
  const AchNumbers numbers = CutAchNumbers(tran.RawTOAD);
  FormBody form(tran);
  form.Head(type, "&PAYMENT_TYPE=ACH&DOC_TYPE=WEB", "&NAME=Checkholder");
  if (!refund) form.Field("&AMOUNT=", form.amount());
  form.Field("&INVOICE_ID=", tran.InvoiceNo);
  form.Field("&ACH_ROUTING=", numbers.routing);
  form.Field("&ACH_ACCOUNT=", numbers.account);
  if (refund) form.Field("&RRNO=", tran.RefNo);
  form.Duplicate();
  // Follows the same choice as the fields above, so the seal covers what was sent in either case.
  form.Finish(tran, type, refund ? "" : form.amount(), refund ? tran.RefNo : "");
  return true;
}

bool BuildHostRequest(CTransaction& tran) {
  // A new transaction code must be listed here to be sent at all, and also in the switch of its
  // own builder when it is not a plain payment.
  switch (tran.TranCode) {
    case kTranCreditSale:
    case kTranCreditReturn:
    case kTranCreditVoidSale:
    case kTranCreditVoidReturn:
    case kTranCreditVoiceAuth:
    case kTranCreditPreAuth:
    case kTranCreditPreAuthCapture:
    case kTranCreditAdjust:
    case kTranCreditZeroAuth:
    case kTranCreditVoidSaleByRecordNo:
    case kTranCreditVoidReturnByRecordNo:
    case kTranCreditAdjustByRecordNo: return BuildCreditRequest(tran);
    case kTranDebitSale:
    case kTranDebitReturn: return BuildDebitRequest(tran);
    case kTranEmvParamDownload: return MarkEmvParamDownload(tran);
    case kTranEmvSale:
    case kTranEmvReturn:
    case kTranEmvVoidSale:
    case kTranEmvVoidReturn:
    case kTranEmvVoiceAuth:
    case kTranEmvZeroAuth: return BuildEmvCreditRequest(tran);
    case kTranEmvChipOverrideSale: return BuildEmvVoidRequest(tran);
    case kTranCheckSale:
    case kTranCheckVoidSale: return BuildAchRequest(tran);
    // Nothing has been built at this point and the record is unchanged, so the caller must check
    // the result before using the body.
    default: return false;
  }
}

}  // namespace kvt
