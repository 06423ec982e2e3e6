// A provisioning channel that plays back a script instead of talking TLS to a
// deployment server: each receive hands over the next step's bytes and
// result, connects and sends are recorded and can be refused. The parameter
// download's tests, the setup dialog's tests and the fuzz target share it.
//
//   auto channel = std::make_unique<ScriptedProvisionChannel>();
//   channel->steps.push_back({kvt::kProvisionReceiveOk, "Content-Length: 2\r\n\r\nhi"});
//   std::shared_ptr<ChannelRecord> record = channel->record;
//   kvt::CProvisionClient client(std::move(channel), options);
//
// Threads: one thread at a time, like the real channel; a test reads the
// record only after the download's worker has ended.
#ifndef KVT_TESTS_SUPPORT_SCRIPTED_PROVISION_CHANNEL_H_
#define KVT_TESTS_SUPPORT_SCRIPTED_PROVISION_CHANNEL_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "provisioning/provision_channel.h"

namespace testing_support {

// What the channel saw; shared, so that it can be read after the client that
// owned the channel is gone.
struct ChannelRecord {
  std::vector<std::string> connects;  // "host:port"
  std::vector<std::string> sent;
  int disconnects = 0;
};

class ScriptedProvisionChannel : public kvt::CProvisionChannel {
 public:
  struct Step {
    int result;  // a kvt::ProvisionReceiveResult
    std::string data;
    uint32_t delay_ms = 0;
  };

  // Records into `record`; several channels may share one.
  explicit ScriptedProvisionChannel(
      std::shared_ptr<ChannelRecord> record = std::make_shared<ChannelRecord>());

  // The message cut into steps of kProvisionReceiveOk, `size` bytes each.
  static std::deque<Step> InRecords(const std::string& message, size_t size);

  bool Connect(const std::string& host, int port, uint32_t timeout_ms) override;
  void Disconnect() override;
  bool EncryptSend(const char* data, size_t length) override;
  // The next step; past the last one, `at_end` (a time-out sets the channel's
  // time-out text).
  int ReceiveAndDecrypt(uint32_t* count, std::string* text, uint32_t budget_ms) override;
  int32_t GetSocketErrorCode() const override { return code; }
  std::string GetSocketErrorText() const override { return text; }
  void SetSocketErrorText(const std::string& t) override { text = t; }
  void RestoreSocketError(int32_t c, const std::string& t) override {
    code = c;
    text = t;
  }

  // The script.
  std::deque<Step> steps;
  // When set, every send replaces the steps with the next of `replies` (none
  // left: no steps), as a server that answers each message.
  bool each_send_replaces_steps = false;
  std::deque<std::deque<Step>> replies;
  int at_end = kvt::kProvisionReceiveTimeout;
  // A refused connect sets this code and text.
  bool connect_ok = true;
  int32_t refuse_code = 10061;
  std::string refuse_text = "Socket Error Trying to Connect BluePay Error 10061";
  // A refused send sets code 3003 and the send error text.
  bool send_ok = true;

  // The last error, as the real channel keeps it.
  int32_t code = 9999;
  std::string text;

  const std::shared_ptr<ChannelRecord> record;
};

}  // namespace testing_support

#endif  // KVT_TESTS_SUPPORT_SCRIPTED_PROVISION_CHANNEL_H_
