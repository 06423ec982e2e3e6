// The session keys a lane's session unwrapped for its own requests, so that
// each answer is encrypted under the key its request was decrypted with
// instead of unwrapping the blob a second time (the key stream starts afresh
// for every answer, so the bytes are the same). A key is kept from the
// request's intake until its answer is sent or its record is dropped, and
// wiped then; keys never go into the request queue.
//
// The intake and the answer builders find the keys through the thread they
// run on: a session installs its CRequestKeys on its own thread for its whole
// life (ScopedRequestKeys). Without one, or for a record whose key text does
// not match, the blob is unwrapped as before.
//
// Threads: one session thread; nothing here is shared.
#ifndef KVT_TRANSACTIONS_REQUEST_KEYS_H_
#define KVT_TRANSACTIONS_REQUEST_KEYS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/crypto_service.h"

namespace kvt {

class CRequestKeys {
 public:
  CRequestKeys() = default;
  CRequestKeys(const CRequestKeys&) = delete;
  CRequestKeys& operator=(const CRequestKeys&) = delete;

  // The key the intake just unwrapped for the request whose key text is
  // `request_key`; replaces (wipes) the one before.
  void SetParsed(const std::string& request_key, CCryptoService::SessionKey key);
  // The parsed request's key now belongs to its queued record `seq`.
  void KeepParsedFor(int32_t seq);
  // Wipes the parsed request's key unless it was kept.
  void DropParsed() { parsed_.reset(); }
  void Drop(int32_t seq);
  void DropAll();
  size_t kept_count() const { return kept_.size(); }
  bool has_parsed() const { return parsed_.has_value(); }

  // While one lives, answers of record `seq` use its kept key.
  class Answering {
   public:
    Answering(CRequestKeys* keys, int32_t seq);
    ~Answering();
    Answering(const Answering&) = delete;
    Answering& operator=(const Answering&) = delete;

   private:
    CRequestKeys* const keys_;
  };

  // The key for an answer to a record with this key text: the parsed
  // request's or the one being answered; null when neither matches.
  const CCryptoService::SessionKey* FindForAnswer(const std::string& request_key) const;

 private:
  struct Held {
    std::string request_key;
    CCryptoService::SessionKey key;
  };
  std::optional<Held> parsed_;
  std::map<int32_t, Held> kept_;
  const Held* answering_ = nullptr;
};

// Installs a session's keys on the calling thread until it goes.
class ScopedRequestKeys {
 public:
  explicit ScopedRequestKeys(CRequestKeys* keys);
  ~ScopedRequestKeys();
  ScopedRequestKeys(const ScopedRequestKeys&) = delete;
  ScopedRequestKeys& operator=(const ScopedRequestKeys&) = delete;

 private:
  CRequestKeys* const previous_;
};

// The keys installed on this thread; null when none are.
CRequestKeys* ThreadRequestKeys();

}  // namespace kvt

#endif  // KVT_TRANSACTIONS_REQUEST_KEYS_H_
