// A session's request keys: the parsed request's key lives only until its
// request is answered at once or kept for its record, a kept key serves only
// its own record's answer and goes with it, and nothing is left after a drop.
#include "transactions/request_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/rc4.h"

namespace kvt {
namespace {

CCryptoService::SessionKey Key(uint8_t byte) {
  const uint8_t bytes[16] = {byte};
  CCryptoService::SessionKey key;
  key.key = std::make_unique<platform::Rc4Key>(bytes, sizeof bytes);
  key.generation = byte;
  return key;
}

// The generation of the key an answer with this key text would use; 0 for none.
uint64_t AnswerKey(const CRequestKeys& keys, const std::string& text) {
  const CCryptoService::SessionKey* key = keys.FindForAnswer(text);
  return key == nullptr ? 0 : key->generation;
}

TEST(RequestKeysTest, TheParsedKeyLivesUntilItsRequestIsAnsweredOrKept) {
  CRequestKeys keys;
  keys.SetParsed("AA", Key(1));
  EXPECT_EQ(AnswerKey(keys, "AA"), 1u) << "an answer given at once";
  EXPECT_EQ(AnswerKey(keys, "BB"), 0u) << "a record with another key text";
  keys.SetParsed("BB", Key(2));
  EXPECT_EQ(AnswerKey(keys, "AA"), 0u) << "replaced by the next request's";
  keys.DropParsed();
  EXPECT_EQ(AnswerKey(keys, "BB"), 0u) << "answered at once or refused";
  keys.KeepParsedFor(7);
  EXPECT_EQ(keys.kept_count(), 0u) << "nothing parsed, nothing kept";

  keys.SetParsed("CC", Key(3));
  keys.KeepParsedFor(7);
  EXPECT_EQ(keys.kept_count(), 1u);
  EXPECT_EQ(AnswerKey(keys, "CC"), 0u) << "kept for the record, no longer the parsed one";
  keys.DropParsed();
  EXPECT_EQ(keys.kept_count(), 1u) << "a kept key is not the parsed one";
}

TEST(RequestKeysTest, AKeptKeyServesOnlyItsRecordsAnswerAndGoesWithIt) {
  CRequestKeys keys;
  keys.SetParsed("AA", Key(1));
  keys.KeepParsedFor(7);
  keys.SetParsed("BB", Key(2));
  keys.KeepParsedFor(8);
  {
    CRequestKeys::Answering answering(&keys, 7);
    EXPECT_EQ(AnswerKey(keys, "AA"), 1u);
    EXPECT_EQ(AnswerKey(keys, "BB"), 0u) << "another record's key";
    // Dropped once its answer is sent, while still answering.
    keys.Drop(7);
    EXPECT_EQ(AnswerKey(keys, "AA"), 0u);
  }
  EXPECT_EQ(keys.kept_count(), 1u);
  {
    CRequestKeys::Answering answering(&keys, 8);
    EXPECT_EQ(AnswerKey(keys, "BB"), 2u);
  }
  EXPECT_EQ(AnswerKey(keys, "BB"), 0u) << "only while its record is answered";
  {
    CRequestKeys::Answering answering(&keys, 7);
    EXPECT_EQ(AnswerKey(keys, "AA"), 0u) << "a dropped record has no key";
  }

  // A session's end, or its dropped records: no key at all.
  keys.SetParsed("CC", Key(3));
  CRequestKeys::Answering answering(&keys, 8);
  keys.DropAll();
  EXPECT_EQ(keys.kept_count(), 0u);
  EXPECT_EQ(AnswerKey(keys, "BB"), 0u);
  EXPECT_EQ(AnswerKey(keys, "CC"), 0u);
}

TEST(RequestKeysTest, KeysAreFoundOnlyOnTheThreadThatInstalledThem) {
  EXPECT_EQ(ThreadRequestKeys(), nullptr);
  CRequestKeys outer;
  CRequestKeys inner;
  {
    ScopedRequestKeys installed(&outer);
    EXPECT_EQ(ThreadRequestKeys(), &outer);
    {
      ScopedRequestKeys nested(&inner);
      EXPECT_EQ(ThreadRequestKeys(), &inner);
    }
    EXPECT_EQ(ThreadRequestKeys(), &outer);
    CRequestKeys* seen = &outer;
    std::thread([&] { seen = ThreadRequestKeys(); }).join();
    EXPECT_EQ(seen, nullptr);
  }
  EXPECT_EQ(ThreadRequestKeys(), nullptr);
}

}  // namespace
}  // namespace kvt
