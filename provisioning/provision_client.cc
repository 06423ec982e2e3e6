/*
 * Carries one parameter download from connection to stored set. RetrieveParams picks a server,
 * lets ExchangeParams run the messages, reports the outcome to the server and disconnects.
 * Incoming bytes collect in received_, which CProvisionReply splits into headers and payload;
 * outgoing ones are framed into outgoing_ and then encrypted by the channel. A failure is kept as
 * the channel's error text, which serves both the caller and the final message, so each step must
 * read the old text before replacing it. ExchangeParams and the send and receive methods need a
 * connected channel.
 */
#include "provisioning/provision_client.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/constants.h"
#include "core/crypto_service.h"
#include "core/date_time.h"
#include "core/hex_codec.h"
#include "core/number_text.h"
#include "core/params.h"
#include "core/settings_store.h"
#include "net/http_reply.h"
#include "platform/tick_count.h"
#include "provisioning/param_importer.h"
#include "provisioning/text_format.h"

namespace kvt {
namespace {

constexpr size_t kChallengeBytes = 16;
constexpr std::string_view kContentLengthName = "CONTENT-LENGTH:";

}  // namespace

// ---- framing ----

int32_t GetContentLength(const std::string& line) {
  // The name is 15 characters long, so reading starts at index 16, past one assumed blank.
  // "Content-Length: 12" gives 12, but "Content-Length:345" loses its first digit and gives 45.
  const size_t start = kContentLengthName.size() + 1;
  if (line.size() <= start) return 0;
  // Capped before the narrowing, because a huge count that turned negative would look like "no
  // length given" to IsBodyShort.
  return static_cast<int32_t>(
      std::min<int64_t>(LeadingDigitsValue(std::string_view(line).substr(start)), INT32_MAX));
}

bool IsMessageComplete(const std::string& text) {
  return IsWholeAtEmptyLine(
      text, [](std::string_view line) -> long { return GetContentLength(std::string(line)); });
}

bool IsBodyShort(const std::string& text) {
  // The checks below see only incomplete text, so they merely have to tell a short body from
  // headers that have not ended.
  if (IsMessageComplete(text)) return false;
  int32_t expected = 0;
  bool shorter = false;
  ForEachLine(text, [&](const std::string& line, size_t end) {
    if (end == std::string_view::npos) return false;
    if (!line.empty()) {
      // With several Content-Length lines the last one before the empty line counts.
      if (IsContentLengthLine(line)) expected = GetContentLength(line);
      return true;
    }
    // Here end is the offset where the body starts. For "Content-Length: 5", CR LF, CR LF, "abcd"
    // the text has 25 characters and end is 21, so 4 < 5 and the body is short.
    shorter = expected > 0 && text.size() - end < static_cast<size_t>(expected);
    return false;
  });
  return shorter;
}

std::string UrlEncodeForLog(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, byte 0xFF would reach the format as a negative int and print as
    // ffffffff instead of ff.
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')) {
      out += c;
    } else if (u == ' ') {
      out += '+';
    } else {
      out += StringPrintf("%%%02x", u);
    }
  }
  return out;
}

size_t CProvisionReply::SplitHeaderAndBody(const std::string& text,
                                           std::vector<std::string>* headers, std::string* body) {
  return static_cast<size_t>(CHttpReply::SplitReplyLines(text, headers, body));
}

bool CProvisionReply::ParseMessage(const std::string& text) {
  std::vector<std::string> headers;
  std::string body;
  if (SplitHeaderAndBody(text, &headers, &body) == 0 || body.empty()) return false;
  // The framing has no status line, so 200 is set here and not read from the text; it marks a
  // reply that parsed, and 0 one that did not.
  status_ = 200;
  payload_ = std::move(body);
  return true;
}

// ---- the client ----

bool LoadDeployPort(const platform::HostConfig& config, int32_t* port, std::string* error) {
  long value = kDefaultDeployPort;
  // The range check comes before the narrowing below, and on failure the caller's port is left as
  // it was.
  if (!config.GetNumber(platform::kCfgDeployPort, 1, 65535, &value, error)) return false;
  *port = static_cast<int32_t>(value);
  return true;
}

CProvisionClient::Options CProvisionClient::OptionsFromConfig(const platform::HostConfig& config,
                                                              std::string dev_id,
                                                              std::string machine_id) {
  Options options;
  // The start has refused a bad deploy_port already (LoadDeployPort).
  int32_t port = kDefaultDeployPort;
  std::string ignored;
  if (!LoadDeployPort(config, &port, &ignored)) port = kDefaultDeployPort;
  // Both servers share the one port, and a host that is not configured becomes an empty name.
  options.primary = {config.GetOr(platform::kCfgDeployHostPrimary, ""), port};
  options.secondary = {config.GetOr(platform::kCfgDeployHostSecondary, ""), port};
  options.dev_id = std::move(dev_id);
  options.machine_id = std::move(machine_id);
  return options;
}

CProvisionClient::CProvisionClient(std::unique_ptr<CProvisionChannel> channel, Options options)
    : channel_(std::move(channel)), options_(std::move(options)) {}

CProvisionClient::~CProvisionClient() {
  // The outgoing and received texts of message 3 carry the secret values.
  OPENSSL_cleanse(received_.data(), received_.size());
  // RetrieveParams has disconnected by now; this covers a client whose steps were called one by
  // one.
  if (channel_) channel_->Disconnect();
}

// Returns false so that a failing step can set its reason and leave in one statement.
bool CProvisionClient::Fail(const std::string& text) {
  channel_->SetSocketErrorText(text);
  return false;
}

// Evaluated as an argument of Fail, so the channel's own reason is copied into the new text before
// that text replaces it.
std::string CProvisionClient::ErrorTextAndCode() const {
  return channel_->GetSocketErrorText() + std::to_string(channel_->GetSocketErrorCode());
}

void CProvisionClient::SendFinal(const std::string& body) {
  // Code and text are copied before sending, because a failing send puts its own error into the
  // channel.
  const int32_t code = channel_->GetSocketErrorCode();
  const std::string text = channel_->GetSocketErrorText();
  if (!SendFramed(body)) channel_->RestoreSocketError(code, text);
}

bool CProvisionClient::RetrieveParams() {
  // The secondary is tried only when connecting to the primary fails. An exchange that fails later
  // is not repeated there, and when neither connects no final message is sent.
  if (!channel_->Connect(options_.primary.host, options_.primary.port,
                         options_.connect_timeout_ms) &&
      !channel_->Connect(options_.secondary.host, options_.secondary.port,
                         options_.connect_timeout_ms)) {
    return false;
  }
  const bool ok = ExchangeParams();
  SendFinal(ok ? std::string("OK") : channel_->GetSocketErrorText());
  channel_->Disconnect();
  return ok;
}

bool CProvisionClient::ExchangeParams() {
  // Message 1: the server's challenge.
  if (ReceiveMessage() <= 0) {
    Fail("Wait Message 1 Failed - " + ErrorTextAndCode());
    // RetrieveParams sends this text again when it ends, so the server gets it twice for this
    // failure, and once for the later ones.
    SendFinal(channel_->GetSocketErrorText());
    return false;
  }
  CProvisionReply first;
  if (!first.ParseMessage(received_)) {
    // Masking works on the raw text and so must come before the encoding, which rewrites
    // separators as "%xx". The result goes to the server as well as to the caller.
    return Fail("Unable to Parse 1 - " + UrlEncodeForLog(MaskSecretItems(received_)));
  }

  CHexCodec codec;
  const std::string& challenge = first.payload();
  std::string cc;
  // An odd number of hex digits cannot form bytes: cc stays empty, the request still goes out with
  // a bare "CC=", and the server judges it. "A1B2" becomes two bytes and a four-digit answer.
  if (challenge.size() % 2 == 0) {
    std::vector<uint8_t> bytes(challenge.size() / 2);
    codec.HexPairsToBytes(challenge, bytes.data());
    uint32_t length = static_cast<uint32_t>(bytes.size());
    // An answer left unencrypted would tell the server nothing and give the
    // next step a challenge anyone can answer: refuse instead.
    if (!bytes.empty() && !g_CryptoService.EncryptWithServiceKey(bytes.data(), &length, length)) {
      return Fail("Parms: Challenge Generation Failed!");
    }
    cc = codec.BytesToHex(bytes.size(), bytes.data());
  }

  uint8_t ours[kChallengeBytes];
  uint32_t length = kChallengeBytes;
  if (!g_CryptoService.GenRandom(kChallengeBytes, ours)) {
    return Fail("Parms: Challenge Generation Failed!");
  }
  // The plain challenge must be turned into hex now, since the next call encrypts ours in place.
  // After it the same 16 bytes hold the answer the server has to return, 32 hex digits.
  const std::string cr = codec.BytesToHex(kChallengeBytes, ours);
  if (!g_CryptoService.EncryptWithServiceKey(ours, &length, kChallengeBytes)) {
    return Fail("Parms: Challenge Generation Failed!");
  }
  const std::string expected = codec.BytesToHex(kChallengeBytes, ours);

  // The result needs no check: the fixed items alone make the body longer than the two characters
  // framing asks for.
  BuildParamsRequest(cc, cr);
  if (!SendBuffered()) return Fail("Send Message 1 Failed - " + ErrorTextAndCode());

  // Message 3: the parameter list and the answer to our challenge.
  if (ReceiveMessage() < 1) return Fail("Wait Message 2 Failed - " + ErrorTextAndCode());
  CProvisionReply third;
  if (!third.ParseMessage(received_)) {
    return Fail("Unable to Parse 2 - " + UrlEncodeForLog(MaskSecretItems(received_)));
  }

  CParamImporter importer;
  CParamTable table;
  const bool imported = importer.ImportParamSet(third.payload(), &table);
  // Judged before the service error and the import result, so a sender without the service key
  // gets this reason whatever else its list contains. A missing answer fails here too.
  if (importer.GetChallengeAnswer() != expected) {
    return Fail("Parms: Challenge Verification Failed!");
  }
  if (!importer.GetServiceErrorText().empty()) {
    return Fail("Error(QRNS): " + importer.GetServiceErrorText());
  }
  if (!imported) return Fail("Parameter Parsing Error: " + importer.GetErrorText());

  CParamSettings settings;
  settings.SetParamTable(table);
  // Reached only after every check has passed; until here the new values live in locals and the
  // stored set is untouched.
  if (!g_SettingsStore.StoreParams(settings)) return Fail("Unable to Store Param Settings!");
  return true;
}

bool CProvisionClient::BuildParamsRequest(const std::string& cc, const std::string& cr) {
  const std::string stamp = CDateTime().FormatTimestamp();
  const std::string version(kVersionLabel);
  const std::string items[] = {
      "REQ=VORN_PARAMETERS",
      "AVER=" + version.substr(version.size() - 4),
      "CC=" + cc,
      "CR=" + cr,
      "DEVID=" + options_.dev_id,
      "MACHINE_ID=" + options_.machine_id,
      "PVER=2",
      "PHVER=1",
      "SDT=" + stamp,
  };
  std::string body;
  for (const std::string& item : items) {
    body += item;
    // The separator ends each item, the last one included.
    body += kFs;
  }
  return BuildFramedMessage(body);
}

int CProvisionClient::ReceiveMessage() {
  received_.clear();
  int64_t budget = options_.receive_budget_ms;
  uint32_t noted = platform::GetTickCount();
  while (budget > 0) {
    uint32_t added = 0;
    const int result =
        channel_->ReceiveAndDecrypt(&added, &received_, static_cast<uint32_t>(budget));
    if (result == kProvisionReceiveTimeout) return 0;
    if (result == kProvisionReceiveClosed) {
      // Data that came together with the close may complete the message, so it goes on to the
      // length check; a close without data ends the wait with 0.
      if (added > 0) break;
      return 0;
    }
    if (result != kProvisionReceiveOk) return -1;
    // Checked after each read and before completeness, so even a complete message over the limit
    // is refused.
    if (received_.size() > kMaxProvisionMessage) {
      channel_->SetSocketErrorText("Message too large (ReceiveMessage)");
      return -1;
    }
    const bool complete = IsMessageComplete();
    const uint32_t now = platform::GetTickCount();
    // Charged only after completeness was tested, so a message whose last part arrives late still
    // counts. A 250 ms read against a budget of 200 leaves -50 and ends the loop.
    budget -= platform::ElapsedTicks(noted, now);
    noted = now;
    if (complete) break;
  }
  // A body cut short is never taken for the whole message.
  if (IsBodyShort(received_)) {
    channel_->SetSocketErrorText("Message shorter than its Content-Length (ReceiveMessage)");
    return 0;
  }
  return static_cast<int>(received_.size());
}

bool CProvisionClient::BuildFramedMessage(const std::string& body) {
  if (body.size() < 2) return false;
  outgoing_ = StringPrintf("Content-Length: %d\r\n", static_cast<int>(body.size()));
  outgoing_ += "\r\n";
  outgoing_ += body;
  return true;
}

bool CProvisionClient::SendFramed(const std::string& body) {
  // A refused body stops here; otherwise the previous message, still in outgoing_, would be sent
  // again.
  return BuildFramedMessage(body) && SendBuffered();
}

bool CProvisionClient::SendBuffered() {
  return channel_->EncryptSend(outgoing_.data(), outgoing_.size());
}

}  // namespace kvt
