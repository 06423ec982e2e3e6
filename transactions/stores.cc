#include "transactions/stores.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace kvt {
namespace {

// The number after `last` in 1..kMaxStoreNumber.
int32_t NextNumber(int32_t last) { return (last >= kMaxStoreNumber || last < 0) ? 1 : last + 1; }

}  // namespace

// ---- CRequestQueue ----------------------------------------------------------

bool CRequestQueue::InUse(int32_t seq) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [seq](const Slot& e) { return e.seq == seq; });
}

std::vector<CRequestQueue::Slot>::iterator CRequestQueue::Find(int32_t seq) {
  return std::find_if(entries_.begin(), entries_.end(),
                      [seq](const Slot& e) { return e.seq == seq; });
}

void CRequestQueue::Enqueue(CTransaction& tran) {
  auto copy = std::make_shared<CTransaction>(tran);
  int32_t seq;
  {
    platform::MutexLock lock(&mu_);
    seq = NextNumber(last_seq_);
    // Bounded: with every number in use (never in practice) the plain next
    // number is taken rather than looping for ever.
    for (int32_t tries = 1; tries < kMaxStoreNumber && InUse(seq); ++tries) {
      seq = NextNumber(seq);
    }
    last_seq_ = seq;
    copy->SequenceNumber = seq;
    entries_.push_back({seq, std::move(copy)});
    queued_count_.store(static_cast<int>(entries_.size()), std::memory_order_relaxed);
  }
  tran.SequenceNumber = seq;
}

void CRequestQueue::SnapshotAll(std::list<CTransaction>& out) {
  out.clear();
  std::vector<Entry> view;
  {
    platform::MutexLock lock(&mu_);
    view.reserve(entries_.size());
    for (const Slot& e : entries_) view.push_back(e.tran);
  }
  for (const Entry& e : view) out.push_back(*e);
}

void CRequestQueue::SnapshotIf(std::list<CTransaction>& out, bool (*keep)(const CTransaction&)) {
  out.clear();
  std::vector<Entry> view;
  {
    platform::MutexLock lock(&mu_);
    for (const Slot& e : entries_) {
      if (keep(*e.tran)) view.push_back(e.tran);
    }
  }
  for (const Entry& e : view) out.push_back(*e);
}

void CRequestQueue::CollectBySeq(std::span<const int32_t> seqs, std::list<CTransaction>& out) {
  out.clear();
  if (seqs.empty()) return;
  std::vector<Entry> found;
  {
    platform::MutexLock lock(&mu_);
    for (auto it = entries_.begin(); it != entries_.end() && found.size() < seqs.size(); ++it) {
      for (int32_t seq : seqs) {
        if (it->seq != seq) continue;
        found.push_back(it->tran);
        if (found.size() >= seqs.size()) break;
      }
    }
  }
  for (const Entry& e : found) out.push_back(*e);
}

bool CRequestQueue::UpdateBySeq(int32_t seq, const CTransaction& tran) {
  auto copy = std::make_shared<CTransaction>(tran);
  // A written-back record with another number must not make two entries share
  // one, nor lose this one.
  copy->SequenceNumber = seq;
  Entry old;  // released outside the lock
  platform::MutexLock lock(&mu_);
  auto it = Find(seq);
  if (it == entries_.end()) return false;
  old = std::move(it->tran);
  it->tran = std::move(copy);
  return true;
}

bool CRequestQueue::RemoveBySeq(int32_t seq) {
  Entry old;  // released outside the lock
  platform::MutexLock lock(&mu_);
  auto it = Find(seq);
  if (it == entries_.end()) return false;
  old = std::move(it->tran);
  entries_.erase(it);
  queued_count_.store(static_cast<int>(entries_.size()), std::memory_order_relaxed);
  return true;
}

void CRequestQueue::RemoveBySeqIf(std::span<const int32_t> seqs,
                                  bool (*remove)(const CTransaction&),
                                  std::vector<int32_t>* removed) {
  removed->clear();
  if (seqs.empty()) return;
  std::vector<Entry> old;  // released outside the lock
  platform::MutexLock lock(&mu_);
  auto kept = entries_.begin();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (std::find(seqs.begin(), seqs.end(), it->seq) != seqs.end() && remove(*it->tran)) {
      removed->push_back(it->seq);
      old.push_back(std::move(it->tran));
      continue;
    }
    if (kept != it) *kept = std::move(*it);
    ++kept;
  }
  entries_.erase(kept, entries_.end());
  queued_count_.store(static_cast<int>(entries_.size()), std::memory_order_relaxed);
}

void CRequestQueue::ClearQueue() {
  std::vector<Slot> old;  // released outside the lock
  platform::MutexLock lock(&mu_);
  old.swap(entries_);
  queued_count_.store(0, std::memory_order_relaxed);
}

// ---- CRecentTranCache -------------------------------------------------------

CRecentTranCache::CRecentTranCache() {
  // Without randomness the digest is still one: matching works, only guessing
  // gets easier.
  if (RAND_bytes(digest_key_, sizeof digest_key_) != 1) {
    std::memset(digest_key_, 0, sizeof digest_key_);
  }
}

CRecentTranCache::~CRecentTranCache() { OPENSSL_cleanse(digest_key_, sizeof digest_key_); }

bool CRecentTranCache::CardDataDigest(const CTransaction& tran, std::string* digest) const {
  digest->clear();
  if (tran.RawTOAD.empty() && tran.EncryptedBlock.empty()) return true;
  // The separator keeps a MICR line from passing for a reader's block.
  const std::string text = tran.RawTOAD + '\x1c' + tran.EncryptedBlock;
  uint8_t md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  if (HMAC(EVP_sha256(), digest_key_, sizeof digest_key_,
           reinterpret_cast<const uint8_t*>(text.data()), text.size(), md, &md_len) == nullptr) {
    return false;
  }
  digest->assign(reinterpret_cast<const char*>(md), md_len);
  return true;
}

void CRecentTranCache::AddTransaction(const CTransaction& tran) {
  Entry entry{tran, {}};
  // A check or encrypted card that cannot be told from another's is not kept.
  if (!CardDataDigest(tran, &entry.card_data_digest)) return;
  CTransaction& kept = entry.tran;
  kept.Track2.clear();
  kept.EMVData.clear();         // chip data holds the track-2 equivalent
  kept.EncryptedBlock.clear();  // the reader's track, for the gateway
  kept.CVVData.clear();
  kept.PINBlock.clear();
  kept.RawTOAD.clear();  // the check's MICR line: routing and account numbers
  kept.RequestBody.clear();
  kept.HostReply.GatewayRequestBody.clear();

  platform::MutexLock lock(&mu_);
  while (entries_.size() >= kRecentTranCapacity) entries_.pop_front();
  entries_.push_back(std::move(entry));
}

bool CRecentTranCache::FindDuplicate(CTransaction& tran) {
  std::string card_data_digest;
  if (!CardDataDigest(tran, &card_data_digest)) return false;
  platform::MutexLock lock(&mu_);
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    const CTransaction& cached = it->tran;
    if (cached.MerchantID != tran.MerchantID || cached.AcctNo != tran.AcctNo ||
        cached.InvoiceNo != tran.InvoiceNo || cached.Total != tran.Total ||
        cached.TranCode != tran.TranCode) {
      continue;
    }
    // A request without a card number in clear names what it acts on: the
    // record it voids or adjusts, the check (for a check void also the sale it
    // reverses), the card in the block encrypted for the gateway.
    if (cached.RecordNo != tran.RecordNo || it->card_data_digest != card_data_digest ||
        (tran.TranCode == kTranCheckVoidSale && cached.RefNo != tran.RefNo)) {
      continue;
    }
    std::string own_key = tran.GetRequestKey();
    tran = cached;
    tran.SetRequestKey(own_key);
    return true;
  }
  return false;
}

size_t CRecentTranCache::GetCount() {
  platform::MutexLock lock(&mu_);
  return entries_.size();
}

// ---- CWorkerTicketList ------------------------------------------------------

bool CWorkerTicketList::InUse(uint32_t ticket) const {
  return std::find(tickets_.begin(), tickets_.end(), ticket) != tickets_.end();
}

uint32_t CWorkerTicketList::AllocTicket() {
  platform::MutexLock lock(&mu_);
  if (g_ShutdownEvent.IsSet()) return 0;
  uint32_t ticket = static_cast<uint32_t>(NextNumber(static_cast<int32_t>(last_ticket_)));
  for (int32_t tries = 1; tries < kMaxStoreNumber && InUse(ticket); ++tries) {
    ticket = static_cast<uint32_t>(NextNumber(static_cast<int32_t>(ticket)));
  }
  last_ticket_ = ticket;
  tickets_.push_back(ticket);
  return ticket;
}

bool CWorkerTicketList::ReleaseTicket(uint32_t ticket) {
  platform::MutexLock lock(&mu_);
  auto it = std::find(tickets_.begin(), tickets_.end(), ticket);
  if (it == tickets_.end()) return false;
  tickets_.erase(it);
  return true;
}

int CWorkerTicketList::GetTicketCount() {
  platform::MutexLock lock(&mu_);
  return static_cast<int>(tickets_.size());
}

void CWorkerTicketList::ClearTickets() {
  platform::MutexLock lock(&mu_);
  tickets_.clear();
}

}  // namespace kvt
