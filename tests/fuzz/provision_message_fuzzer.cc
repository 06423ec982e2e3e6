// The deployment service's messages as the host reads them: the framing
// helpers on the raw input, then a whole exchange against the test support's
// scripted channel, which hands the input over in records. The first input
// byte sets the record size (bits 0-3), whether the service closes after its last record (bit 4)
// and where the input is cut into message 1 and message 3 (bits 5-7 pick a
// 0xFF byte).
// The Content-Length line itself is the gateway's (http_reply_fuzzer).
// Properties, from the framing ("Content-Length: N" CR LF CR LF, N
// characters): a message is whole only once its last byte came; a message
// without any Content-Length line is whole at its first empty line; what the
// host sends is framed that way; and a service that cannot answer the host's
// random challenge never gets its parameters stored.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/memory_slot_medium.h"
#include "core/settings_store.h"
#include "provisioning/provision_client.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/crypto_fixture.h"
#include "tests/support/scripted_provision_channel.h"

namespace {

struct Setup {
  Setup() {
    fuzz_support::QuietLogger();
    fuzz_support::RequireSetUp(crypto.started(), "crypto set-up failed");
    fuzz_support::ParamsInMemory();
    stored = kvt::g_SettingsStore.GetParams().ToStorageText();
  }
  testing_support::ScopedTestCrypto crypto;
  std::string stored;
};

Setup& Ready() { return fuzz_support::KeptToTheEnd<Setup>(); }

// "Content-Length: N" CR LF CR LF and exactly N characters.
bool IsFramed(const std::string& message) {
  static constexpr char kName[] = "Content-Length: ";
  if (message.compare(0, sizeof kName - 1, kName) != 0) return false;
  const size_t end = message.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  const std::string number = message.substr(sizeof kName - 1, end - (sizeof kName - 1));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  return std::to_string(message.size() - end - 4) == number;
}

void CheckFraming(const std::string& text, uint8_t how) {
  int64_t length = 0;
  for (size_t i = 16; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    length = std::min<int64_t>(length * 10 + (text[i] - '0'), INT32_MAX);
  }
  FUZZ_CHECK(kvt::GetContentLength(text) == length);
  FUZZ_CHECK(!(kvt::IsMessageComplete(text) && kvt::IsBodyShort(text)));

  std::vector<std::string> headers;
  std::string body;
  kvt::CProvisionReply::SplitHeaderAndBody(text, &headers, &body);
  FUZZ_CHECK(body.size() <= text.size() &&
             text.compare(text.size() - body.size(), body.size(), body) == 0);
  for (const std::string& line : headers) {
    FUZZ_CHECK(!line.empty() && line.find_first_of("\r\n") == std::string::npos);
  }
  kvt::CProvisionReply reply;
  if (reply.ParseMessage(text)) {
    FUZZ_CHECK(reply.status() == 200 && reply.payload() == body && !body.empty());
  } else {
    FUZZ_CHECK(reply.status() == 0 && reply.payload().empty());
  }

  // Without a Content-Length line anywhere, whole at the first empty line.
  const int whole = fuzz_support::WholeWithoutLength(text);
  if (whole >= 0) FUZZ_CHECK(kvt::IsMessageComplete(text) == (whole == 1));

  // A framed message with the start of the input as its body (line-free):
  // whole with its last byte, short without it, and its body comes back.
  const std::string framed_body = text.substr(0, std::min<size_t>(text.size(), how));
  if (framed_body.size() >= 2 && framed_body.find('\n') == std::string::npos) {
    kvt::CProvisionClient client(nullptr, {});
    FUZZ_CHECK(client.BuildFramedMessage(framed_body));
    const std::string& framed = client.outgoing_text();
    FUZZ_CHECK(IsFramed(framed));
    FUZZ_CHECK(kvt::IsMessageComplete(framed));
    const std::string cut = framed.substr(0, framed.size() - 1);
    FUZZ_CHECK(!kvt::IsMessageComplete(cut) && kvt::IsBodyShort(cut));
    kvt::CProvisionReply framed_reply;
    FUZZ_CHECK(framed_reply.ParseMessage(framed) && framed_reply.payload() == framed_body);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Ready();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Setup& setup = Ready();
  const uint8_t how = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  CheckFraming(text, how);

  // Message 1 and message 3, cut at the chosen 0xFF byte (none: all is 1).
  size_t cut = std::string::npos;
  for (int n = how >> 5, at = -1; n >= 0; --n) {
    const size_t next = text.find('\xFF', static_cast<size_t>(at + 1));
    if (next == std::string::npos) break;
    cut = next;
    at = static_cast<int>(next);
  }
  std::vector<std::string> messages;
  messages.push_back(cut == std::string::npos ? text : text.substr(0, cut));
  messages.push_back(cut == std::string::npos ? "" : text.substr(cut + 1));
  // The input in records of a fixed size, message 3 after the host's first send.
  const size_t record = (how & 15) * 64 + 1;
  auto owned = std::make_unique<testing_support::ScriptedProvisionChannel>();
  owned->steps = testing_support::ScriptedProvisionChannel::InRecords(messages[0], record);
  owned->each_send_replaces_steps = true;
  owned->replies.push_back(
      testing_support::ScriptedProvisionChannel::InRecords(messages[1], record));
  if ((how & 16) != 0) owned->at_end = kvt::kProvisionReceiveClosed;
  testing_support::ScriptedProvisionChannel* channel = owned.get();
  kvt::CProvisionClient::Options options;
  options.primary = {"deploy-1.invalid", 443};
  options.secondary = {"deploy-2.invalid", 443};
  options.dev_id = "DEV";
  options.machine_id = "MACHINE";
  kvt::CProvisionClient client(std::move(owned), options);
  FUZZ_CHECK(!client.RetrieveParams());
  FUZZ_CHECK(!channel->GetSocketErrorText().empty());
  for (const std::string& message : channel->record->sent) FUZZ_CHECK(IsFramed(message));
  FUZZ_CHECK(kvt::g_SettingsStore.GetParams().ToStorageText() == setup.stored);
  return 0;
}
