/*
 * Plays a queue of prepared steps to its caller and writes connects, sends and disconnects to a
 * shared record. Receives consume steps from the front, and a send can swap in the next prepared
 * reply. The public fields are the script, so a test sets them before the calls they affect.
 */
#include "tests/support/scripted_provision_channel.h"

#include <chrono>
#include <thread>
#include <utility>

namespace testing_support {

ScriptedProvisionChannel::ScriptedProvisionChannel(std::shared_ptr<ChannelRecord> record)
    : record(std::move(record)) {}

std::deque<ScriptedProvisionChannel::Step> ScriptedProvisionChannel::InRecords(
    const std::string& message, size_t size) {
  std::deque<Step> pieces;
  for (size_t at = 0; at < message.size(); at += size) {
    // With size 2, "hello" becomes "he", "ll", "o". A size of 0 would never advance.
    pieces.push_back({kvt::kProvisionReceiveOk, message.substr(at, size)});
  }
  return pieces;
}

bool ScriptedProvisionChannel::Connect(const std::string& host, int port, uint32_t) {
  record->connects.push_back(host + ":" + std::to_string(port));
  if (!connect_ok) RestoreSocketError(refuse_code, refuse_text);
  return connect_ok;
}

void ScriptedProvisionChannel::Disconnect() { ++record->disconnects; }

bool ScriptedProvisionChannel::EncryptSend(const char* data, size_t length) {
  // Recorded, and the steps replaced, even when the send is then refused.
  record->sent.emplace_back(data, length);
  if (each_send_replaces_steps) {
    steps.clear();
    if (!replies.empty()) {
      steps = std::move(replies.front());
      replies.pop_front();
    }
  }
  if (!send_ok) {
    code = 3003;
    text = "Socket Error 32 sending to Host";
  }
  return send_ok;
}

int ScriptedProvisionChannel::ReceiveAndDecrypt(uint32_t* count, std::string* received, uint32_t) {
  *count = 0;
  if (steps.empty()) {
    if (at_end == kvt::kProvisionReceiveTimeout) {
      text = "Timeout Waiting for Verifiable Packet from server  (ReceiveAndDecrypt)";
    }
    return at_end;
  }
  Step step = std::move(steps.front());
  steps.pop_front();
  if (step.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.delay_ms));
  // Appends to what the caller already holds, while the count covers this step alone.
  received->append(step.data);
  *count = static_cast<uint32_t>(step.data.size());
  return step.result;
}

}  // namespace testing_support
