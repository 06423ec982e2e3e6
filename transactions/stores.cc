#include "transactions/stores.h"

#include <algorithm>

namespace kvt {
namespace {

// The number after `last` in 1..kMaxStoreNumber.
int32_t NextNumber(int32_t last) { return (last >= kMaxStoreNumber || last < 0) ? 1 : last + 1; }

}  // namespace

// ---- CRequestQueue ----------------------------------------------------------

bool CRequestQueue::InUse(int32_t seq) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [seq](const Entry& e) { return e->SequenceNumber == seq; });
}

std::list<CRequestQueue::Entry>::iterator CRequestQueue::Find(int32_t seq) {
  return std::find_if(entries_.begin(), entries_.end(),
                      [seq](const Entry& e) { return e->SequenceNumber == seq; });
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
    entries_.push_back(std::move(copy));
    queued_count_.store(static_cast<int>(entries_.size()), std::memory_order_relaxed);
  }
  tran.SequenceNumber = seq;
}

void CRequestQueue::SnapshotAll(std::list<CTransaction>& out) {
  out.clear();
  std::vector<Entry> view;
  {
    platform::MutexLock lock(&mu_);
    view.assign(entries_.begin(), entries_.end());
  }
  for (const Entry& e : view) out.push_back(*e);
}

void CRequestQueue::SnapshotIf(std::list<CTransaction>& out, bool (*keep)(const CTransaction&)) {
  out.clear();
  std::vector<Entry> view;
  {
    platform::MutexLock lock(&mu_);
    for (const Entry& e : entries_) {
      if (keep(*e)) view.push_back(e);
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
        if ((*it)->SequenceNumber != seq) continue;
        found.push_back(*it);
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
  old = std::move(*it);
  *it = std::move(copy);
  return true;
}

bool CRequestQueue::RemoveBySeq(int32_t seq) {
  Entry old;  // released outside the lock
  platform::MutexLock lock(&mu_);
  auto it = Find(seq);
  if (it == entries_.end()) return false;
  old = std::move(*it);
  entries_.erase(it);
  queued_count_.store(static_cast<int>(entries_.size()), std::memory_order_relaxed);
  return true;
}

void CRequestQueue::ClearQueue() {
  std::list<Entry> old;  // released outside the lock
  platform::MutexLock lock(&mu_);
  old.swap(entries_);
  queued_count_.store(0, std::memory_order_relaxed);
}

// ---- CRecentTranCache -------------------------------------------------------

void CRecentTranCache::AddTransaction(const CTransaction& tran) {
  CTransaction kept = tran;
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
  entries_.push_back(std::move(kept));
}

bool CRecentTranCache::FindDuplicate(CTransaction& tran) {
  platform::MutexLock lock(&mu_);
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    const CTransaction& cached = *it;
    if (cached.MerchantID == tran.MerchantID && cached.AcctNo == tran.AcctNo &&
        cached.InvoiceNo == tran.InvoiceNo && cached.Total == tran.Total &&
        cached.TranCode == tran.TranCode) {
      std::string own_key = tran.GetRequestKey();
      tran = cached;
      tran.SetRequestKey(own_key);
      return true;
    }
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
