/*
 * Checks the download client without a network. The first tests call the framing, splitting and
 * log-encoding functions directly with tables of texts. The rest drive a CProvisionClient over a
 * scripted channel: a test queues the steps the channel will deliver, runs the client, then
 * compares its result, the channel's error text and the recorded sends. Tests that need working
 * encryption use the derived fixture, which brings a crypto service and test parameters.
 */
#include "provisioning/provision_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/http_reply.h"
#include "tests/support/crypto_fixture.h"
#include "tests/support/scripted_provision_channel.h"
#include "tests/support/settings_fixture.h"

namespace kvt {
namespace {

using testing_support::ScriptedProvisionChannel;

TEST(ProvisionFramingTest, IsMessageCompleteTable) {
  struct Case {
    const char* text;
    bool complete;
  };
  // The count must match exactly, so a body longer than promised is as incomplete as a shorter
  // one. Names match in either case, and a bare LF ends a line as CR LF does. With no length line,
  // or a length of 0, the empty line alone completes the message.
  const Case cases[] = {{"Content-Length: 5\r\n\r\nabcde", true},
                        {"Content-Length: 5\r\n\r\nabcd", false},
                        {"Content-Length: 5\r\n", false},
                        {"Content-Length: 5", false},
                        {"", false},
                        {"X-Other: 1\r\n\r\n", true},
                        {"\r\n", true},
                        {"content-length: 5\r\n\r\nabcde", true},
                        {"CONTENT-LENGTH: 5\n\nabcde", true},
                        // No blank after the colon: read from the second digit on.
                        {"Content-Length:5\r\n\r\nab", true},
                        {"Content-Length:12\r\n\r\nab", true},
                        {"Content-Length:12\r\n\r\nabc", false},
                        {"Content-Length: 0\r\n\r\n", true},
                        // The scan goes on past a blank line that does not end the message.
                        {"Content-Length: 3\r\n\r\nab\r\n\r\n", false},
                        {"Content-Length: 4\r\n\r\n\n\n\n\n", true}};
  // The text is streamed so that a failure names its row.
  for (const Case& c : cases) EXPECT_EQ(IsMessageComplete(c.text), c.complete) << c.text;
}

TEST(ProvisionFramingTest, ContentLengthLine) {
  EXPECT_TRUE(IsContentLengthLine("Content-Length: 12"));
  // The name with its colon is enough; a value is not needed for the line to be recognised.
  EXPECT_TRUE(IsContentLengthLine("cONTENT-lENGTH:"));
  EXPECT_FALSE(IsContentLengthLine("Content-Length 12"));
  EXPECT_FALSE(IsContentLengthLine(" Content-Length: 12"));
  EXPECT_FALSE(IsContentLengthLine("Content-Lengt"));
  EXPECT_EQ(GetContentLength("Content-Length: 12"), 12);
  EXPECT_EQ(GetContentLength("Content-Length: 12abc"), 12);
  EXPECT_EQ(GetContentLength("Content-Length: x"), 0);
  // Only one blank is skipped, so reading starts at the second blank and finds no digit.
  EXPECT_EQ(GetContentLength("Content-Length:  7"), 0);
  EXPECT_EQ(GetContentLength("Content-Length:"), 0);
  EXPECT_EQ(GetContentLength("Content-Length:345"), 45);
}

TEST(ProvisionFramingTest, IsBodyShort) {
  EXPECT_TRUE(IsBodyShort("Content-Length: 5\r\n\r\nabcd"));
  EXPECT_FALSE(IsBodyShort("Content-Length: 5\r\n\r\nabcde"));
  // Five characters are promised and none has come, but the headers are still open, so this is not
  // a short body.
  EXPECT_FALSE(IsBodyShort("Content-Length: 5\r\n"));
  EXPECT_FALSE(IsBodyShort("X: 1\r\n\r\nabcd"));
}

TEST(UrlEncodeForLogTest, KeepsLettersAndDigitsOnly) {
  // 0x1C is the item separator of the message bodies, and 0xFF shows that a byte above 127 still
  // gives two hex digits.
  EXPECT_EQ(UrlEncodeForLog("Az09 x\x1C-\xFF\r\n"), "Az09+x%1c%2d%ff%0d%0a");
  EXPECT_EQ(UrlEncodeForLog(""), "");
}

TEST(ProvisionReplyTest, ParseTable) {
  struct Case {
    const char* text;
    bool parsed;
    const char* payload;
    size_t headers;
  };
  // The second row parses without a Content-Length line, because ParseMessage leaves the count to
  // the receiving side. A CR inside the body survives. A text that begins with the empty line has
  // no header lines and is refused even though a body follows.
  const Case cases[] = {{"Content-Length: 4\r\n\r\nab\rc", true, "ab\rc", 1},
                        {"A: 1\r\nB: 2\r\n\r\nbody\r\n", true, "body\r\n", 2},
                        {"\r\nbody", false, "", 0},
                        {"Content-Length: 4\r\n\r\n", false, "", 1},
                        {"only a header line", false, "", 1}};
  for (const Case& c : cases) {
    std::vector<std::string> headers;
    std::string body;
    EXPECT_EQ(CProvisionReply::SplitHeaderAndBody(c.text, &headers, &body), c.headers) << c.text;
    CProvisionReply reply;
    EXPECT_EQ(reply.ParseMessage(c.text), c.parsed) << c.text;
    EXPECT_EQ(reply.payload(), c.payload) << c.text;
    // A refused text leaves a fresh reply at status 0 with an empty payload.
    EXPECT_EQ(reply.status(), c.parsed ? 200 : 0) << c.text;
  }
}

class ProvisionClientFakeTest : public ::testing::Test {
 protected:
  ProvisionClientFakeTest() {
    auto channel = std::make_unique<ScriptedProvisionChannel>();
    // Taken before the move below. The client owns the channel from then on, so this pointer is
    // valid only as long as client_ lives.
    fake_ = channel.get();
    CProvisionClient::Options options;
    options.primary = {"primary.test", 4431};
    options.secondary = {"secondary.test", 4432};
    options.dev_id = "0123456789ABCDEF0123456789ABCDEF";
    options.machine_id = "machine-7";
    // Kept short so that a scripted step of 250 can outlast it.
    options.receive_budget_ms = 200;
    client_ = std::make_unique<CProvisionClient>(std::move(channel), options);
  }

  ScriptedProvisionChannel* fake_;
  std::unique_ptr<CProvisionClient> client_;
};

TEST_F(ProvisionClientFakeTest, ReceiveMessageTable) {
  using Step = ScriptedProvisionChannel::Step;
  // The first number of a step is the result the channel reports, the second its data; an optional
  // third one is a delay.
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int result;
    const char* text;  // the last error text afterwards ("" when untouched)
  };
  const std::string whole = "Content-Length: 5\r\n\r\nabcde";
  // The whole message is 17 + 4 + 5 = 26 characters. When the budget ends, a body with 3 of 5
  // characters gives 0 and a reason, while a lone header line gives its own 19 characters, since
  // no body has begun. A close that brings the complete message is a success, and one that brings
  // nothing gives 0 without a text of the client's own.
  const Case cases[] = {
      {"OneRecord", {{0, whole}}, static_cast<int>(whole.size()), ""},
      {"BodyOverTwoRecords",
       {{0, "Content-Length: 5\r\n\r\nab"}, {0, "cde"}},
       static_cast<int>(whole.size()),
       ""},
      {"FourOfFiveThenNothing",
       {{0, "Content-Length: 5\r\n\r\nabcd"}},
       0,
       "Timeout Waiting for Verifiable Packet from server  (ReceiveAndDecrypt)"},
      {"CloseNotifyWithTheMessage", {{4, whole}}, static_cast<int>(whole.size()), ""},
      {"CloseNotifyAlone", {{4, ""}}, 0, ""},
      {"ShortBodyThenCloseNotify",
       {{4, "Content-Length: 5\r\n\r\nabc"}},
       0,
       "Message shorter than its Content-Length (ReceiveMessage)"},
      {"ShortBodyWhenTheBudgetEnds",
       {{0, "Content-Length: 5\r\n\r\nabc", 250}},
       0,
       "Message shorter than its Content-Length (ReceiveMessage)"},
      {"HeaderOnlyWhenTheBudgetEnds",
       {{0, "Content-Length: 5\r\n", 250}},
       static_cast<int>(std::string("Content-Length: 5\r\n").size()),
       ""},
      {"ReadFailure", {{2, "Content"}}, -1, ""},
      {"DecryptFailure", {{6, ""}}, -1, ""}};
  for (const Case& c : cases) {
    fake_->steps.assign(c.steps.begin(), c.steps.end());
    // One client serves all rows, so the previous row's reason has to go before "" can mean
    // "untouched".
    fake_->text.clear();
    EXPECT_EQ(client_->ReceiveMessage(), c.result) << c.name;
    EXPECT_EQ(fake_->text, c.text) << c.name;
  }
}

TEST_F(ProvisionClientFakeTest, OversizedMessageIsRefused) {
  // The header and empty line add 27 characters to a body that alone fills the limit, so the total
  // is just over it.
  fake_->steps.push_back(
      {0, "Content-Length: 2000000\r\n\r\n" + std::string(kMaxProvisionMessage, 'x')});
  EXPECT_EQ(client_->ReceiveMessage(), -1);
  EXPECT_EQ(fake_->text, "Message too large (ReceiveMessage)");
}

TEST_F(ProvisionClientFakeTest, FramedMessages) {
  EXPECT_FALSE(client_->BuildFramedMessage("O"));
  EXPECT_EQ(client_->outgoing_text(), "");
  ASSERT_TRUE(client_->BuildFramedMessage("OK"));
  EXPECT_EQ(client_->outgoing_text(), "Content-Length: 2\r\n\r\nOK");
  // The frame for "OK" is still in the outgoing text, and the refusal must not send it.
  EXPECT_FALSE(client_->SendFramed(""));
  EXPECT_TRUE(fake_->record->sent.empty());
}

TEST_F(ProvisionClientFakeTest, RequestBody) {
  ASSERT_TRUE(client_->BuildParamsRequest("CCHEX", "CRHEX"));
  const std::string& out = client_->outgoing_text();
  // The four characters of CR LF CR LF are skipped, so the body starts right after the empty line.
  const size_t body_at = out.find("\r\n\r\n") + 4;
  const std::string body = out.substr(body_at);
  EXPECT_EQ(out.substr(0, body_at), "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  // Compared as one text, so the order of the items and the separator after each are checked along
  // with the values.
  const std::string prefix =
      "REQ=VORN_PARAMETERS\x1C"
      "AVER=5.10\x1C"
      "CC=CCHEX\x1C"
      "CR=CRHEX\x1C"
      "DEVID=0123456789ABCDEF0123456789ABCDEF\x1C"
      "MACHINE_ID=machine-7\x1C"
      "PVER=2\x1C"
      "PHVER=1\x1C"
      "SDT=";
  ASSERT_EQ(body.substr(0, prefix.size()), prefix);
  const std::string stamp = body.substr(prefix.size());
  // Fourteen digits of date and time and the closing separator make 15.
  ASSERT_EQ(stamp.size(), 15u);
  EXPECT_EQ(stamp.back(), '\x1C');
  for (size_t i = 0; i < 14; ++i) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp[i])));
}

class ProvisionExchangeFakeTest : public ProvisionClientFakeTest {
 protected:
  // An assertion that fails in SetUp keeps the test body from running without a crypto service.
  void SetUp() override {
    ASSERT_TRUE(crypto_.started());
    testing_support::UseTestParams();
  }
  testing_support::ScopedTestCrypto crypto_;
};

TEST_F(ProvisionExchangeFakeTest, FirstWaitFailureIsSentAtOnceAndAgainAtTheEnd) {
  // No step is queued, so the first wait times out.
  EXPECT_FALSE(client_->RetrieveParams());
  const std::string text =
      "Wait Message 1 Failed - Timeout Waiting for Verifiable Packet from server  "
      "(ReceiveAndDecrypt)9999";
  EXPECT_EQ(client_->GetSocketErrorText(), text);
  const std::string framed = "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
  // ExchangeParams sends the text at once and RetrieveParams sends it again, hence two equal
  // frames. The primary accepted the connection, so the secondary is not tried.
  EXPECT_EQ(fake_->record->sent, (std::vector<std::string>{framed, framed}));
  EXPECT_EQ(fake_->record->connects, std::vector<std::string>{"primary.test:4431"});
  EXPECT_GE(fake_->record->disconnects, 1);
}

TEST_F(ProvisionExchangeFakeTest, RequestSendFailureKeepsItsReason) {
  fake_->steps.push_back({0, "Content-Length: 4\r\n\r\nA1B2"});
  // The request and the final message both fail to go out; the text must still name the request,
  // followed by its code 3003.
  fake_->send_ok = false;
  EXPECT_FALSE(client_->RetrieveParams());
  EXPECT_EQ(client_->GetSocketErrorText(),
            "Send Message 1 Failed - Socket Error 32 sending to Host3003");
}

TEST_F(ProvisionExchangeFakeTest, UnparsableFirstMessageIsShownUrlEncoded) {
  // A length of 0 makes this a complete message, so receiving succeeds and it is the empty body
  // that ParseMessage refuses.
  fake_->steps.push_back({0, "Content-Length: 0\r\n\r\n"});
  EXPECT_FALSE(client_->RetrieveParams());
  EXPECT_EQ(client_->GetSocketErrorText(), "Unable to Parse 1 - Content%2dLength%3a+0%0d%0a%0d%0a");
}

TEST_F(ProvisionClientFakeTest, NoServiceKeyRefusesInsteadOfAnsweringInTheClear) {
  // The crypto service is not started: neither challenge can be encrypted.
  testing_support::UseTestParams();
  // The even challenge fails when it is to be encrypted itself. The odd one skips that step and
  // fails at the client's own challenge, with the same text.
  for (const char* challenge : {"A1B2", "A1B"}) {
    fake_->steps.push_back({0, std::string("Content-Length: ") +
                                   std::to_string(std::string(challenge).size()) + "\r\n\r\n" +
                                   challenge});
    EXPECT_FALSE(client_->RetrieveParams());
    EXPECT_EQ(client_->GetSocketErrorText(), "Parms: Challenge Generation Failed!") << challenge;
  }
  // Only the two final messages went out, never a request.
  ASSERT_EQ(fake_->record->sent.size(), 2u);
  EXPECT_EQ(fake_->record->sent[0].find("REQ="), std::string::npos);
}

TEST(ProvisionOptionsTest, FromHostConfig) {
  auto options = CProvisionClient::OptionsFromConfig(
      platform::HostConfig::FromValues({{platform::kCfgDeployHostPrimary, "a.example"},
                                        {platform::kCfgDeployHostSecondary, "b.example"},
                                        {platform::kCfgDeployPort, "8443"}}),
      "dev", "machine");
  EXPECT_EQ(options.primary.host, "a.example");
  EXPECT_EQ(options.secondary.host, "b.example");
  EXPECT_EQ(options.primary.port, 8443);
  EXPECT_EQ(options.secondary.port, 8443);
  EXPECT_EQ(options.receive_budget_ms, 10000u);
  EXPECT_EQ(options.connect_timeout_ms, 10000u);
  // With nothing configured the port falls back to its default.
  options = CProvisionClient::OptionsFromConfig(platform::HostConfig::FromValues({}), "", "");
  EXPECT_EQ(options.primary.port, 443);
}

}  // namespace
}  // namespace kvt
