// The words of the lane request vocabulary: request key names and the values
// that intake and the parsers compare with. Every comparison is exact and
// case-sensitive. Only the words that some module reads are defined here.
#ifndef KVT_CORE_CONSTANTS_H_
#define KVT_CORE_CONSTANTS_H_

#include <cstdint>
#include <string_view>

namespace kvt {

using Word = std::string_view;

// The control characters of the lane's messages (also the item separator of
// the parameter download and the lane description file).
inline constexpr char kStx = '\x02';
inline constexpr char kEtx = '\x03';
inline constexpr char kDc1 = '\x11';  // starts the session key text
inline constexpr char kDc2 = '\x12';  // ends it
inline constexpr char kFs = '\x1c';
inline constexpr char kRs = '\x1e';
inline constexpr char kUs = '\x1f';

// The host's version label: the About box, the tray icon's tip, the start-up
// log line, the ServerVersion answer and (its last four characters) the
// parameter download request.
inline constexpr Word kVersionLabel = "QX 5.10";

// Card types derived from the account number.
inline constexpr Word kCardAmex = "AMEX";
inline constexpr Word kCardVisa = "VISA";
inline constexpr Word kCardMasterCard = "M/C";
inline constexpr Word kCardDiscover = "DCVR";
inline constexpr Word kCardOther = "OTHER";

// Card-type words of other tenders.
inline constexpr Word kCardDebit = "Debit";
inline constexpr Word kCardPersonalCheck = "PersonalCheck";

// TStream values.
inline constexpr Word kTStreamTransaction = "Transaction";
inline constexpr Word kTStreamAdmin = "Admin";

// Request key names.
inline constexpr Word kKeyTStream = "TStream";
inline constexpr Word kKeyCardType = "CardType";
inline constexpr Word kKeyTrack2 = "Track2";
inline constexpr Word kKeyAcctNo = "AcctNo";
inline constexpr Word kKeyExpDate = "ExpDate";
inline constexpr Word kKeyDriversLicense = "DriversLicense";
inline constexpr Word kKeyStateCode = "StateCode";
inline constexpr Word kKeyMICR = "MICR";
inline constexpr Word kKeyRawTOAD = "RawTOAD";
inline constexpr Word kKeyTranCode = "TranCode";
inline constexpr Word kKeyOriginalTranCode = "OriginalTranCode";
inline constexpr Word kKeyTranType = "TranType";
inline constexpr Word kKeyPurchase = "Purchase";
inline constexpr Word kKeyCashBack = "CashBack";
inline constexpr Word kKeyTax = "Tax";
inline constexpr Word kKeyCustomerCode = "CustomerCode";
inline constexpr Word kKeyAuthorize = "Authorize";
inline constexpr Word kKeyOriginalAuthorized = "OriginalAuthorized";
inline constexpr Word kKeyGratuity = "Gratuity";
inline constexpr Word kKeyAccountSource = "AccountSource";
inline constexpr Word kKeyDuplicate = "Duplicate";
inline constexpr Word kKeyPartialAuth = "PartialAuth";
inline constexpr Word kKeyRecordNo = "RecordNo";
inline constexpr Word kKeyEMVData = "EMVData";
inline constexpr Word kKeyEMVEntrySource = "EMVEntrySource";
inline constexpr Word kKeyPINBlock = "PINBlock";
inline constexpr Word kKeyDervdKey = "DervdKey";
inline constexpr Word kKeyPinPadSerialNo = "PinPadSerialNo";
inline constexpr Word kKeyAuthCode = "AuthCode";
inline constexpr Word kKeyRefNo = "RefNo";
inline constexpr Word kKeyInvoiceNo = "InvoiceNo";
inline constexpr Word kKeyAddress = "Address";
inline constexpr Word kKeyZip = "Zip";
inline constexpr Word kKeyShiftID = "ShiftID";
inline constexpr Word kKeyTerminalName = "TerminalName";
inline constexpr Word kKeyMerchantID = "MerchantID";
inline constexpr Word kKeyOperatorID = "OperatorID";
inline constexpr Word kKeyMemo = "Memo";
inline constexpr Word kKeyAcqRefData = "AcqRefData";
inline constexpr Word kKeyCVVData = "CVVData";
inline constexpr Word kKeyCVVResult = "CVVResult";
inline constexpr Word kKeyAVSResult = "AVSResult";
inline constexpr Word kKeyName = "Name";
inline constexpr Word kKeyClientID = "ClientID";

// TranType values.
inline constexpr Word kTranTypeCredit = "Credit";
inline constexpr Word kTranTypeEMVCredit = "EMVCredit";
inline constexpr Word kTranTypeDebit = "Debit";
inline constexpr Word kTranTypeECheck = "ECheck";

// Entry sources.
inline constexpr Word kEntryReader = "Reader";
inline constexpr Word kEntryContactless = "Contactless";
inline constexpr Word kEntrySwiped = "Swiped";
inline constexpr Word kEntryManual = "Manual";
inline constexpr Word kEntryKeyed = "Keyed";

// Encrypted card data: keys, reader formats, option value.
inline constexpr Word kKeyEncryptedFormat = "EncryptedFormat";
inline constexpr Word kKeyEncryptedBlock = "EncryptedBlock";
inline constexpr Word kKeyEncryptedKey = "EncryptedKey";
inline constexpr Word kFormatUniMagII = "UniMagIIKvt";
inline constexpr Word kFormatUniMagSecureMag = "UniMagSecureMagKvt";
inline constexpr Word kFormatInfinite = "InfiniteKvt";
inline constexpr Word kFormatBluePay = "BluePay";
inline constexpr Word kPartialAuthAllow = "Allow";

// TranCode values ("Override" is the Duplicate value that asks the gateway to
// accept a duplicate).
inline constexpr Word kTranCodeSale = "Sale";
inline constexpr Word kTranCodeReturn = "Return";
inline constexpr Word kTranCodeVoidSale = "VoidSale";
inline constexpr Word kTranCodeVoidReturn = "VoidReturn";
inline constexpr Word kTranCodePreAuth = "PreAuth";
inline constexpr Word kTranCodeVoiceAuth = "VoiceAuth";
inline constexpr Word kTranCodePreAuthCapture = "PreAuthCapture";
inline constexpr Word kTranCodeZeroAuth = "ZeroAuth";
inline constexpr Word kDuplicateOverride = "Override";
inline constexpr Word kTranCodeAdjust = "Adjust";
inline constexpr Word kTranCodeVoidSaleByRecordNo = "VoidSaleByRecordNo";
inline constexpr Word kTranCodeVoidReturnByRecordNo = "VoidReturnByRecordNo";
inline constexpr Word kTranCodeAdjustByRecordNo = "AdjustByRecordNo";
inline constexpr Word kTranCodeServerVersion = "ServerVersion";
inline constexpr Word kTranCodeGetHalvoraParms = "GetHalvoraParms";
inline constexpr Word kTranCodeEMVParamDownload = "EMVParamDownload";

// EMV entry source compared by the gateway request builder.
inline constexpr Word kEmvEntryChipFallBackMag = "ChipFallBackMag";

// EMV request key names.
inline constexpr Word kKeyEMVAppID = "EMVAppID";
inline constexpr Word kKeyEMVTSCounter = "EMVTSCounter";
inline constexpr Word kKeyEMVPANSeqNo = "EMVPANSeqNo";

// EMV TranCode values.
inline constexpr Word kTranCodeEMVSale = "EMVSale";
inline constexpr Word kTranCodeEMVReturn = "EMVReturn";
inline constexpr Word kTranCodeEMVVoidSale = "EMVVoidSale";
inline constexpr Word kTranCodeEMVVoidReturn = "EMVVoidReturn";
inline constexpr Word kTranCodeEMVVoiceAuth = "EMVVoiceAuth";
inline constexpr Word kTranCodeEMVAdjust = "EMVAdjust";
inline constexpr Word kTranCodeEMVZeroAuth = "EMVZeroAuth";
inline constexpr Word kTranCodeEMVOfflineApprovedSale = "EMVOfflineApprovedSale";
inline constexpr Word kTranCodeEMVOfflineDeclinedSale = "EMVOfflineDeclinedSale";
inline constexpr Word kTranCodeEMVChipOverrideSale = "EMVChipOverrideSale";
inline constexpr Word kTranCodeEMVTimeoutReversal = "EMVTimeoutReversal";

// Merchant parameter type codes.
inline constexpr Word kParamTypeDigits = "NS1";
inline constexpr Word kParamTypeYesNo = "YN1";
inline constexpr Word kParamTypeAlnum = "AN1";
inline constexpr Word kParamTypePrintable = "AN2";

// Lowest and highest merchant parameter number (17 parameters).
inline constexpr int32_t PARAM_FIRST_NUMBER = 0;
inline constexpr int32_t PARAM_LAST_NUMBER = 16;

}  // namespace kvt

#endif  // KVT_CORE_CONSTANTS_H_
