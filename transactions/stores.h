// The three small stores through which the connection threads, the gateway
// processing thread, its workers and the user-interface thread hand
// transactions to each other. Every store holds whole CTransaction values and
// hands out only copies: no caller ever keeps a pointer into a store.
//
// Thread-safe: each store takes its own lock for the whole of every operation
// (the request queue makes its deep copies outside it, from records that no
// one changes; see below) and calls nothing that takes another store's lock,
// so no thread ever holds two of them.
#ifndef KVT_TRANSACTIONS_STORES_H_
#define KVT_TRANSACTIONS_STORES_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "transactions/transaction.h"

namespace kvt {

// Sequence numbers and worker tickets run 1..kMaxStoreNumber and wrap to 1.
inline constexpr int32_t kMaxStoreNumber = 999999;

// The requests in flight, oldest first, each known by the sequence number the
// queue gave it. Callers: the connection threads (enqueue, collect, write back,
// remove), the gateway processing thread and its workers (snapshot, write
// back), the user-interface thread (count, clear at every interface start).
//
// The dispatcher snapshots its records every 50 ms, so the lock must not
// be held while thousands of records are copied: the queue keeps each record
// as an immutable shared copy, an operation takes or swaps those under the
// lock (one consistent view, in one lock hold), and the deep copies into and
// out of the caller's records are made outside it.
class CRequestQueue {
 public:
  CRequestQueue() = default;
  CRequestQueue(const CRequestQueue&) = delete;
  CRequestQueue& operator=(const CRequestQueue&) = delete;
  virtual ~CRequestQueue() = default;

  // Gives `tran` the next free sequence number (written into the caller's
  // record) and appends a copy. A number still held by a queued entry is
  // skipped: two entries with one number would hand one lane's answer to
  // another.
  void Enqueue(CTransaction& tran) LOCKS_EXCLUDED(mu_);

  // Replaces `out` by copies of every entry, oldest first.
  void SnapshotAll(std::list<CTransaction>& out) LOCKS_EXCLUDED(mu_);
  // The same, of only the entries for which `keep` is true (called under the
  // lock: it must only look at the record).
  void SnapshotIf(std::list<CTransaction>& out, bool (*keep)(const CTransaction&))
      LOCKS_EXCLUDED(mu_);

  // Replaces `out` by copies of the entries whose numbers are in `seqs`, in
  // queue order (not the array's); the walk stops as soon as `out` holds as
  // many records as `seqs` has numbers. Unknown numbers are skipped.
  void CollectBySeq(std::span<const int32_t> seqs, std::list<CTransaction>& out)
      LOCKS_EXCLUDED(mu_);

  // Replaces the entry with number `seq` by a copy of `tran`, whole; the entry
  // keeps the number it is known by. False when no entry has it.
  bool UpdateBySeq(int32_t seq, const CTransaction& tran) LOCKS_EXCLUDED(mu_);

  // Removes the entry with number `seq`. False when no entry has it.
  bool RemoveBySeq(int32_t seq) LOCKS_EXCLUDED(mu_);
  // Removes, in one lock hold, the entries whose numbers are in `seqs` and for
  // which `remove` is true (called under the lock: it must only look at the
  // record); `removed` becomes their numbers, in queue order. No record is
  // copied.
  void RemoveBySeqIf(std::span<const int32_t> seqs, bool (*remove)(const CTransaction&),
                     std::vector<int32_t>* removed) LOCKS_EXCLUDED(mu_);

  // A momentary count for display and the acknowledgement; takes no lock.
  int GetQueuedCount() const { return queued_count_.load(std::memory_order_relaxed); }

  // Drops every entry; numbering goes on from the last number handed out.
  void ClearQueue() LOCKS_EXCLUDED(mu_);

 private:
  using Entry = std::shared_ptr<const CTransaction>;
  // The number beside the record, so that a lookup walks one array instead of
  // touching every record.
  struct Slot {
    int32_t seq;
    Entry tran;
  };

  bool InUse(int32_t seq) const EXCLUSIVE_LOCKS_REQUIRED(mu_);
  std::vector<Slot>::iterator Find(int32_t seq) EXCLUSIVE_LOCKS_REQUIRED(mu_);

  platform::Mutex mu_;
  // Oldest first. A stored record is never changed: a write-back replaces it.
  std::vector<Slot> entries_ GUARDED_BY(mu_);
  int32_t last_seq_ GUARDED_BY(mu_) = 0;
  // Changed only under mu_, read without it by GetQueuedCount.
  std::atomic<int> queued_count_{0};
};

// The last kRecentTranCapacity approved gateway transactions with their
// answers, for the local duplicate check. Callers: the connection threads.
class CRecentTranCache {
 public:
  static constexpr size_t kRecentTranCapacity = 20;

  CRecentTranCache();
  CRecentTranCache(const CRecentTranCache&) = delete;
  CRecentTranCache& operator=(const CRecentTranCache&) = delete;
  virtual ~CRecentTranCache();

  // Keeps a copy of an approved transaction, pushing out the oldest beyond the
  // capacity. The copy holds no track data (chip data and the reader's block
  // included), CVV, PIN block, MICR line, request body or gateway body: the
  // replayed answer needs none of them, and the match keeps only a keyed
  // digest of the MICR line and of the block encrypted for the gateway.
  void AddTransaction(const CTransaction& tran) LOCKS_EXCLUDED(mu_);

  // On a hit (newest first: same MerchantID, AcctNo, InvoiceNo and total as
  // exact text, same tran code, and the same reference for a request without a
  // card number) `tran` becomes a copy of the cached record but keeps its own
  // request key, so the answer is encrypted for the new request.
  bool FindDuplicate(CTransaction& tran) LOCKS_EXCLUDED(mu_);

  // The number of cached records (for tests and display).
  size_t GetCount() LOCKS_EXCLUDED(mu_);

 private:
  struct Entry {
    CTransaction tran;
    // Of the MICR line and the block encrypted for the gateway; empty without
    // either.
    std::string card_data_digest;
  };

  // False when the digest could not be made.
  bool CardDataDigest(const CTransaction& tran, std::string* digest) const;

  // Random, set once by the constructor: a digest of a MICR line cannot be
  // tried against guessed lines.
  uint8_t digest_key_[32];
  platform::Mutex mu_;
  std::deque<Entry> entries_ GUARDED_BY(mu_);  // oldest first
};

// One ticket per gateway worker in flight, so that stopping the gateway link
// can wait until every worker has written its result back. Owned by the
// gateway processing interface; called from its processing thread, its
// workers and the user-interface thread.
class CWorkerTicketList {
 public:
  CWorkerTicketList() = default;
  CWorkerTicketList(const CWorkerTicketList&) = delete;
  CWorkerTicketList& operator=(const CWorkerTicketList&) = delete;
  virtual ~CWorkerTicketList() = default;

  // The next free ticket, recorded as in use; 0, with nothing changed, while
  // g_ShutdownEvent is set. Tickets still in use are skipped at the wrap.
  uint32_t AllocTicket() LOCKS_EXCLUDED(mu_);

  // False when the ticket was not in use (for example after ClearTickets).
  // Virtual so that tests can watch when a worker gives its ticket back.
  virtual bool ReleaseTicket(uint32_t ticket) LOCKS_EXCLUDED(mu_);

  int GetTicketCount() LOCKS_EXCLUDED(mu_);

  // Forgets every ticket; numbering goes on from the last ticket handed out.
  void ClearTickets() LOCKS_EXCLUDED(mu_);

 private:
  bool InUse(uint32_t ticket) const EXCLUSIVE_LOCKS_REQUIRED(mu_);

  platform::Mutex mu_;
  uint32_t last_ticket_ GUARDED_BY(mu_) = 0;
  std::vector<uint32_t> tickets_ GUARDED_BY(mu_);  // in the order handed out
};

extern CRequestQueue g_RequestQueue;
extern CRecentTranCache g_RecentTranCache;
// Set when the host stops; manual reset.
extern platform::Event g_ShutdownEvent;

}  // namespace kvt

#endif  // KVT_TRANSACTIONS_STORES_H_
