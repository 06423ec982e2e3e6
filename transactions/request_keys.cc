/*
 * Moves a session key from the parsed slot to a map entry under its record's number, and looks it
 * up by key text when an answer is built. An Answering object selects which kept entry may be
 * used, and a thread-local pointer leads callers to the installed instance.
 */
#include "transactions/request_keys.h"

#include <utility>

namespace kvt {
namespace {
thread_local CRequestKeys* t_keys = nullptr;
}  // namespace

void CRequestKeys::SetParsed(const std::string& request_key, CCryptoService::SessionKey key) {
  parsed_.reset();
  parsed_.emplace(Held{request_key, std::move(key)});
}

void CRequestKeys::KeepParsedFor(int32_t seq) {
  if (!parsed_) return;
  kept_.insert_or_assign(seq, std::move(*parsed_));
  // Moving from the optional's value leaves it engaged, so it must be reset here.
  parsed_.reset();
}

void CRequestKeys::Drop(int32_t seq) {
  auto it = kept_.find(seq);
  if (it == kept_.end()) return;
  // Cleared before the erase, or FindForAnswer would read a destroyed entry.
  if (answering_ == &it->second) answering_ = nullptr;
  kept_.erase(it);
}

void CRequestKeys::DropAll() {
  answering_ = nullptr;
  parsed_.reset();
  kept_.clear();
}

CRequestKeys::Answering::Answering(CRequestKeys* keys, int32_t seq) : keys_(keys) {
  auto it = keys_->kept_.find(seq);
  // The pointer survives changes to other records because std::map entries do not move.
  keys_->answering_ = it == keys_->kept_.end() ? nullptr : &it->second;
}

// Clears instead of restoring, so Answering objects must not be nested on one CRequestKeys.
CRequestKeys::Answering::~Answering() { keys_->answering_ = nullptr; }

const CCryptoService::SessionKey* CRequestKeys::FindForAnswer(
    const std::string& request_key) const {
  if (answering_ != nullptr && answering_->request_key == request_key) return &answering_->key;
  if (parsed_ && parsed_->request_key == request_key) return &parsed_->key;
  return nullptr;
}

ScopedRequestKeys::ScopedRequestKeys(CRequestKeys* keys) : previous_(t_keys) { t_keys = keys; }

// Scopes on a thread must end in reverse order for this to restore the right pointer.
ScopedRequestKeys::~ScopedRequestKeys() { t_keys = previous_; }

CRequestKeys* ThreadRequestKeys() { return t_keys; }

}  // namespace kvt
