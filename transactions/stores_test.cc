/*
 * Checks the request queue, the recent-approval cache and the worker ticket list through their
 * public methods, on a single thread. Queue and cache tests build their stores as locals, and the
 * ticket tests get a new list with each fixture object, so numbering starts at 1 and literal
 * numbers can be expected. Records are recognised by invoice number or by answer text, after a
 * snapshot, a collect or a duplicate hit has copied them out. The shutdown event is the one piece
 * of state shared between tests, so the ticket fixture resets it.
 */
#include "transactions/stores.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvt {
namespace {

CTransaction Tran(const std::string& invoice) {
  CTransaction t;
  t.InvoiceNo = invoice;
  return t;
}

// Keeps order and repeats, so a single comparison checks which records came back, in what order
// and how many times.
std::vector<std::string> Invoices(const std::list<CTransaction>& list) {
  std::vector<std::string> out;
  for (const CTransaction& t : list) out.push_back(t.InvoiceNo);
  return out;
}

// Enqueues `n` records named i1, i2, ... and returns their numbers.
std::vector<int32_t> Fill(CRequestQueue& q, int n) {
  std::vector<int32_t> seqs;
  // Counting from 1 makes names and numbers agree on a new queue: Fill(q, 3) leaves i1, i2 and i3
  // under numbers 1, 2 and 3, which the tests below rely on.
  for (int i = 1; i <= n; ++i) {
    CTransaction t = Tran("i" + std::to_string(i));
    q.Enqueue(t);
    seqs.push_back(t.SequenceNumber);
  }
  return seqs;
}

TEST(RequestQueueTest, NumbersStartAtOneAndAreWrittenIntoTheCallersRecord) {
  CRequestQueue q;
  CTransaction a = Tran("a");
  q.Enqueue(a);
  EXPECT_EQ(a.SequenceNumber, 1);
  CTransaction b = Tran("b");
  q.Enqueue(b);
  EXPECT_EQ(b.SequenceNumber, 2);
  EXPECT_EQ(q.GetQueuedCount(), 2);

  // The list starts with a leftover record to show that the snapshot replaces its contents;
  // appending would give stale, a, b.
  std::list<CTransaction> snap{Tran("stale")};
  q.SnapshotAll(snap);
  ASSERT_EQ(Invoices(snap), (std::vector<std::string>{"a", "b"}));
  // The number is also in the stored copy, not just in the caller's record: Enqueue sets it on the
  // copy before appending it.
  EXPECT_EQ(snap.front().SequenceNumber, 1);
  // A snapshot is a copy: changing it leaves the queue alone.
  snap.front().InvoiceNo = "changed";
  q.SnapshotAll(snap);
  EXPECT_EQ(snap.front().InvoiceNo, "a");
}

TEST(RequestQueueTest, WrapsAfter999999AndSkipsNumbersStillInUse) {
  CRequestQueue q;
  CTransaction first = Tran("first");
  q.Enqueue(first);  // holds number 1 throughout
  CTransaction second = Tran("second");
  q.Enqueue(second);  // number 2, removed before the wrap
  ASSERT_TRUE(q.RemoveBySeq(2));
  // Uses up 3 to 999999. Removing each record at once leaves only "first" queued, so the in-use
  // scan stays one entry long over almost a million calls.
  for (int32_t n = 3; n <= kMaxStoreNumber; ++n) {
    CTransaction t;
    q.Enqueue(t);
    ASSERT_TRUE(q.RemoveBySeq(t.SequenceNumber));
  }
  CTransaction wrapped = Tran("wrapped");
  // The number after 999999 is 1, which "first" still holds, so the search moves on to 2, free
  // since its removal.
  q.Enqueue(wrapped);
  EXPECT_EQ(wrapped.SequenceNumber, 2);  // 1 is still queued
  CTransaction next = Tran("next");
  q.Enqueue(next);
  EXPECT_EQ(next.SequenceNumber, 3);

  std::list<CTransaction> got;
  const int32_t one[] = {1};
  // Number 1 still leads to the original record after the wrap.
  q.CollectBySeq(one, got);
  EXPECT_EQ(Invoices(got), std::vector<std::string>{"first"});
}

TEST(RequestQueueTest, ClearQueueKeepsTheCounter) {
  CRequestQueue q;
  Fill(q, 3);
  // Only the entries and the count go; the last number stays at 3, so the next record gets 4.
  // Starting again at 1 would let a late write-back for a dropped record overwrite a new one.
  q.ClearQueue();
  EXPECT_EQ(q.GetQueuedCount(), 0);
  std::list<CTransaction> snap;
  q.SnapshotAll(snap);
  EXPECT_TRUE(snap.empty());
  CTransaction t;
  q.Enqueue(t);
  EXPECT_EQ(t.SequenceNumber, 4);
  // A worker writing back a record the clear dropped changes nothing.
  EXPECT_FALSE(q.UpdateBySeq(2, Tran("late")));
  // Still just the record numbered 4: an update that finds no entry does not append one.
  EXPECT_EQ(q.GetQueuedCount(), 1);
}

TEST(RequestQueueTest, CollectBySeqGivesQueueOrderAndSkipsUnknownNumbers) {
  CRequestQueue q;
  Fill(q, 5);  // numbers 1..5
  std::list<CTransaction> got{Tran("stale")};
  // The output is cleared before the early return for an empty array, so the stale record must go
  // here too.
  q.CollectBySeq({}, got);
  EXPECT_TRUE(got.empty());

  const int32_t some[] = {4, 99, 2};
  // The walk follows the queue, so 2 is met before 4. As 99 is never found, the limit of three is
  // not reached and the walk runs to the end.
  q.CollectBySeq(some, got);
  EXPECT_EQ(Invoices(got), (std::vector<std::string>{"i2", "i4"}));

  const int32_t none[] = {7, 8};
  q.CollectBySeq(none, got);
  EXPECT_TRUE(got.empty());
}

TEST(RequestQueueTest, SnapshotIfCopiesOnlyTheKeptEntriesInQueueOrder) {
  CRequestQueue q;
  Fill(q, 5);
  std::list<CTransaction> got{Tran("stale")};
  // The filter is a plain function pointer, so only a lambda without captures can be passed.
  q.SnapshotIf(got,
               [](const CTransaction& t) { return t.InvoiceNo != "i2" && t.InvoiceNo != "i5"; });
  EXPECT_EQ(Invoices(got), (std::vector<std::string>{"i1", "i3", "i4"}));
  q.SnapshotIf(got, [](const CTransaction&) { return false; });
  EXPECT_TRUE(got.empty());
}

TEST(RequestQueueTest, CollectBySeqCountsEveryEqualArrayElement) {
  CRequestQueue q;
  Fill(q, 4);
  const int32_t three[] = {3, 1, 2};
  std::list<CTransaction> got;
  // Entries 1, 2 and 3 fill the limit of three, so the walk ends before entry 4, whatever the
  // order of the array.
  q.CollectBySeq(three, got);
  EXPECT_EQ(Invoices(got), (std::vector<std::string>{"i1", "i2", "i3"}));

  // A number given twice counts twice.
  const int32_t twice[] = {2, 2};
  // Entry 2 is compared with both array elements and added for each, which reaches the limit of
  // two within that one entry.
  q.CollectBySeq(twice, got);
  EXPECT_EQ(Invoices(got), (std::vector<std::string>{"i2", "i2"}));
}

TEST(RequestQueueTest, RemoveBySeqIfRemovesOnlyTheListedRecordsItMatches) {
  CRequestQueue q;
  Fill(q, 5);
  for (int32_t seq : {2, 3, 5}) {
    // An update replaces the record whole, so the replacement has to carry the invoice name again
    // for the final check to recognise it.
    CTransaction answered = Tran("i" + std::to_string(seq));
    answered.ProcessingState = kProcAnswered;
    ASSERT_TRUE(q.UpdateBySeq(seq, answered));
  }
  const auto is_answered = [](const CTransaction& t) { return t.ProcessingState == kProcAnswered; };
  // 3 answered but not listed, 4 listed but not answered, 9 unknown; the
  // array's order is not the queue's.
  const int32_t listed[] = {5, 4, 9, 2};
  // The leftover 42 shows that the output is cleared before numbers are added.
  std::vector<int32_t> removed = {42};
  // Entry 1 stays, 2 goes, 3 and 4 move down one place, and 5 goes. The numbers therefore come out
  // as 2, 5 although the array lists 5 first.
  q.RemoveBySeqIf(listed, is_answered, &removed);
  EXPECT_EQ(removed, (std::vector<int32_t>{2, 5}));
  EXPECT_EQ(q.GetQueuedCount(), 3);
  std::list<CTransaction> got;
  q.SnapshotAll(got);
  EXPECT_EQ(Invoices(got), (std::vector<std::string>{"i1", "i3", "i4"}));

  // An empty array returns before the queue is touched, yet still clears the output.
  q.RemoveBySeqIf({}, is_answered, &removed);
  EXPECT_TRUE(removed.empty());
  EXPECT_EQ(q.GetQueuedCount(), 3);
}

TEST(RequestQueueTest, UpdateAndRemoveBySeq) {
  CRequestQueue q;
  std::vector<int32_t> seqs = Fill(q, 3);
  CTransaction changed = Tran("changed");
  changed.ProcessingState = kProcReplyIn;
  changed.HostReply.ApprovedFlag = true;
  changed.SequenceNumber = 77;  // a foreign number does not move the entry
  EXPECT_TRUE(q.UpdateBySeq(seqs[1], changed));

  std::list<CTransaction> got;
  const int32_t two[] = {2};
  q.CollectBySeq(two, got);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.front().InvoiceNo, "changed");
  EXPECT_EQ(got.front().ProcessingState, kProcReplyIn);
  EXPECT_TRUE(got.front().HostReply.ApprovedFlag);
  // The update overwrites the foreign 77 with 2 in its copy, so the record and the slot it sits in
  // agree on the number.
  EXPECT_EQ(got.front().SequenceNumber, 2);

  EXPECT_TRUE(q.RemoveBySeq(2));
  EXPECT_EQ(q.GetQueuedCount(), 2);
  EXPECT_FALSE(q.RemoveBySeq(2));
  EXPECT_FALSE(q.UpdateBySeq(2, changed));  // not added back
  q.SnapshotAll(got);
  EXPECT_EQ(Invoices(got), (std::vector<std::string>{"i1", "i3"}));
}

// ---- recent approvals -------------------------------------------------------

CTransaction Approval(const std::string& invoice, const std::string& total = "1000") {
  // Merchant, account, tran code, invoice and total are compared for a duplicate. The key, answer,
  // trace and client label are not; they carry values that show which record a result came from.
  CTransaction t;
  t.MerchantID = "100200300400";
  t.AcctNo = "4111111111111111";
  t.TranCode = kTranCreditSale;
  t.InvoiceNo = invoice;
  t.Total = total;
  t.RequestKey = "KEY-" + invoice;
  t.Response = "answer " + invoice;
  t.TraceText = "trace " + invoice;
  t.ClientLabel = "10.0.0.1:0001";
  t.HostReply.ApprovedFlag = true;
  return t;
}

TEST(RecentTranCacheTest, MatchReplaysTheCachedRecordUnderTheNewKey) {
  CRecentTranCache cache;
  cache.AddTransaction(Approval("INV1"));
  CTransaction repeat = Approval("INV1");
  repeat.RequestKey = "NEW-KEY";
  // Cleared so that the answer found afterwards can only have come from the cache.
  repeat.Response.clear();
  repeat.TraceText = "other trace";
  repeat.ClientLabel = "10.0.0.2:0002";
  ASSERT_TRUE(cache.FindDuplicate(repeat));
  // A hit assigns the cached record whole and then puts back the caller's own key; the trace and
  // client label below are therefore the first request's.
  EXPECT_EQ(repeat.RequestKey, "NEW-KEY");
  EXPECT_EQ(repeat.Response, "answer INV1");
  EXPECT_EQ(repeat.TraceText, "trace INV1");
  EXPECT_EQ(repeat.ClientLabel, "10.0.0.1:0001");
  EXPECT_TRUE(repeat.HostReply.ApprovedFlag);
}

TEST(RecentTranCacheTest, EachMatchFieldMustBeEqualExactly) {
  CRecentTranCache cache;
  cache.AddTransaction(Approval("Inv1"));
  // Each case changes one compared field, so a miss can be put down to that field. The total
  // "01000" equals "1000" as a number but not as text, and text is what is compared.
  const struct {
    const char* what;
    void (*change)(CTransaction&);
  } cases[] = {{"invoice case", [](CTransaction& t) { t.InvoiceNo = "INV1"; }},
               {"merchant", [](CTransaction& t) { t.MerchantID = "100200300401"; }},
               {"account", [](CTransaction& t) { t.AcctNo = "4111111111111112"; }},
               {"tran code", [](CTransaction& t) { t.TranCode = kTranCreditReturn; }},
               {"total", [](CTransaction& t) { t.Total = "01000"; }}};
  for (const auto& c : cases) {
    CTransaction r = Approval("Inv1");
    c.change(r);
    // A miss must leave the caller's record untouched, since it goes on as a new request.
    const CTransaction before = r;
    EXPECT_FALSE(cache.FindDuplicate(r)) << c.what;
    EXPECT_EQ(r, before) << c.what;
  }
}

TEST(RecentTranCacheTest, EmptyAccountNumbersMatch) {
  CRecentTranCache cache;
  CTransaction check = Approval("CHK1");
  check.AcctNo.clear();
  check.TranCode = kTranCheckSale;
  cache.AddTransaction(check);
  // With no account number, the match rests on the other fields and on the check data, which is
  // the same in both records.
  CTransaction repeat = check;
  repeat.Response.clear();
  EXPECT_TRUE(cache.FindDuplicate(repeat));
  EXPECT_EQ(repeat.Response, "answer CHK1");
}

// A request without a card number names what it acts on by reference (the
// record it voids or adjusts, the check, the check sale it voids): another
// reference is another request, however equal the rest. A sale whose card
// is encrypted for the gateway names it by the block.
TEST(RecentTranCacheTest, CardlessRequestsMatchOnlyTheSameReference) {
  // The table below keeps a pointer into this string, so it must stay alive and unchanged until
  // the loop ends.
  const std::string micr = "t123456780t1234567890o1001";
  // Clears the account number for each code, so a mismatch has to be caught by what names the
  // target instead: the MICR line, the encrypted block or the record number.
  auto approval = [&](int32_t code) {
    CTransaction t = Approval("SAME");
    t.TranCode = code;
    t.RefNo = "R1";
    if (code == kTranCheckSale || code == kTranCheckVoidSale) {
      t.AcctNo.clear();
      t.RawTOAD = micr;
    } else if (code == kTranCreditSale) {
      t.AcctNo.clear();
      t.GatewayEncryptedFlag = true;
      t.EncryptedBlock = "B1";
    } else {
      t.AcctNo.clear();
      t.RecordNo = "111111";
    }
    return t;
  };
  const struct {
    const char* what;
    int32_t code;
    // A pointer to member lets one table change a different field in each case; the matching rows
    // mostly write back the value already there.
    std::string CTransaction::*field;
    const char* value;  // the new request's
    bool match;
  } cases[] = {
      {"void sale, other record", kTranCreditVoidSaleByRecordNo, &CTransaction::RecordNo, "222222",
       false},
      {"void sale, same record", kTranCreditVoidSaleByRecordNo, &CTransaction::RecordNo, "111111",
       true},
      {"void return, other record", kTranCreditVoidReturnByRecordNo, &CTransaction::RecordNo,
       "222222", false},
      {"adjust, other record", kTranCreditAdjustByRecordNo, &CTransaction::RecordNo, "222222",
       false},
      {"adjust, same record", kTranCreditAdjustByRecordNo, &CTransaction::RecordNo, "111111", true},
      {"check, other MICR", kTranCheckSale, &CTransaction::RawTOAD, "t123456780t1234567891o1001",
       false},
      {"check, same MICR", kTranCheckSale, &CTransaction::RawTOAD, micr.c_str(), true},
      {"check, no MICR", kTranCheckSale, &CTransaction::RawTOAD, "", false},
      {"check void, other MICR", kTranCheckVoidSale, &CTransaction::RawTOAD, "t1t2o3", false},
      {"check void, other sale", kTranCheckVoidSale, &CTransaction::RefNo, "R2", false},
      {"check void, same", kTranCheckVoidSale, &CTransaction::RefNo, "R1", true},
      {"gateway-encrypted sale, other card", kTranCreditSale, &CTransaction::EncryptedBlock, "B2",
       false},
      {"gateway-encrypted sale, same card", kTranCreditSale, &CTransaction::EncryptedBlock, "B1",
       true},
      // A card request names its card; the lane's own reference is not compared.
      {"sale, other lane reference", kTranCreditSale, &CTransaction::RefNo, "R2", true}};
  for (const auto& c : cases) {
    CRecentTranCache cache;
    cache.AddTransaction(approval(c.code));
    CTransaction r = approval(c.code);
    r.*c.field = c.value;
    r.Response.clear();
    const CTransaction before = r;
    // The reference number counts only for a check void: "R2" makes that case miss, while the sale
    // with "R2" still hits.
    EXPECT_EQ(cache.FindDuplicate(r), c.match) << c.what;
    if (c.match) {
      EXPECT_EQ(r.Response, "answer SAME") << c.what;
    } else {
      EXPECT_EQ(r, before) << c.what;
    }
  }
}

// The MICR line holds the routing and account numbers (and a read check's
// track); neither matching nor the replayed answer needs it.
TEST(RecentTranCacheTest, CachedCheckCopiesHoldNoMicrLine) {
  CRecentTranCache cache;
  CTransaction check = Approval("CHK2");
  check.AcctNo.clear();
  check.TranCode = kTranCheckSale;
  check.RawTOAD = "t123456780t1234567890o1001";
  cache.AddTransaction(check);
  CTransaction repeat = Approval("CHK2");
  repeat.AcctNo.clear();
  repeat.TranCode = kTranCheckSale;
  repeat.RawTOAD = "t123456780t1234567890o1001";
  // The MICR line is needed to reach the hit, through its digest, but the hit then replaces the
  // record with the cached copy, whose line is blank.
  ASSERT_TRUE(cache.FindDuplicate(repeat));
  EXPECT_EQ(repeat.RawTOAD, "");
  EXPECT_EQ(repeat.Response, "answer CHK2");
}

TEST(RecentTranCacheTest, NewestMatchWinsAndThe21stEvictsTheOldest) {
  CRecentTranCache cache;
  CTransaction older = Approval("SAME");
  older.Response = "older";
  CTransaction newer = Approval("SAME");
  newer.Response = "newer";
  cache.AddTransaction(older);
  cache.AddTransaction(newer);
  CTransaction r = Approval("SAME");
  // Both records match, as the answer text is not compared; the search runs from the newest end
  // and stops at the first match.
  ASSERT_TRUE(cache.FindDuplicate(r));
  EXPECT_EQ(r.Response, "newer");

  CRecentTranCache full;
  // The 21st insertion finds 20 records and drops N1 first, leaving N2 to N21.
  for (int i = 1; i <= 21; ++i) full.AddTransaction(Approval("N" + std::to_string(i)));
  EXPECT_EQ(full.GetCount(), 20u);
  CTransaction first = Approval("N1");
  EXPECT_FALSE(full.FindDuplicate(first));
  // The oldest and the newest survivor, the two ends of what must remain.
  for (int i : {2, 21}) {
    CTransaction kept = Approval("N" + std::to_string(i));
    EXPECT_TRUE(full.FindDuplicate(kept)) << i;
  }
}

TEST(RecentTranCacheTest, CachedCopiesHoldNoCardSecretsOrRawBodies) {
  CRecentTranCache cache;
  CTransaction t = Approval("SEC");
  t.Track2 = "4111111111111111=2512101";
  t.CVVData = "123";
  t.PINBlock = "0123456789ABCDEF";
  t.RequestBody = "AcctNo=4111111111111111&CVVData=123";
  t.HostReply.GatewayRequestBody = "PAYMENT_ACCOUNT=4111111111111111";
  cache.AddTransaction(t);
  CTransaction r = Approval("SEC");
  // The repeat carries no track, CVV or PIN block and still hits, because none of them takes part
  // in the match.
  ASSERT_TRUE(cache.FindDuplicate(r));
  EXPECT_EQ(r.Track2, "");
  EXPECT_EQ(r.CVVData, "");
  EXPECT_EQ(r.PINBlock, "");
  EXPECT_EQ(r.RequestBody, "");
  EXPECT_EQ(r.HostReply.GatewayRequestBody, "");
  EXPECT_EQ(r.Response, "answer SEC");
  // The caller's record is left as it was.
  EXPECT_EQ(t.CVVData, "123");
}

// Chip data carries the track-2 equivalent and the card number (tags 57, 5A),
// and a reader's block for the gateway is the track itself, encrypted.
TEST(RecentTranCacheTest, CachedCopiesHoldNoChipOrReaderTrackData) {
  CRecentTranCache cache;
  CTransaction t = Approval("EMV");
  t.TranCode = kTranEmvSale;
  t.EMVData = "57:4111111111111111D2512101|5A:4111111111111111|9F26:0102030405060708";
  // The digest is taken from this block before the cached copy is blanked, so a repeat can match
  // although the block itself is not kept.
  t.EncryptedBlock = "0123456789ABCDEF0123456789ABCDEF";
  t.KeySerialNumber = "FFFF9876543210E00001";
  cache.AddTransaction(t);
  CTransaction r = Approval("EMV");
  r.TranCode = kTranEmvSale;
  r.EncryptedBlock = t.EncryptedBlock;  // the repeat names the same card
  ASSERT_TRUE(cache.FindDuplicate(r));
  EXPECT_EQ(r.EMVData, "");
  EXPECT_EQ(r.EncryptedBlock, "");
  EXPECT_EQ(r.Response, "answer EMV");
}

// ---- worker tickets ---------------------------------------------------------

class WorkerTicketTest : public ::testing::Test {
 protected:
  // The event is global and stays set until reset. This runs even when an assertion ends a test
  // early; otherwise later tests would get ticket 0.
  void TearDown() override { g_ShutdownEvent.Reset(); }
  CWorkerTicketList tickets_;
};

TEST_F(WorkerTicketTest, RefusedUnderShutdownWithoutLosingTheCount) {
  EXPECT_EQ(tickets_.AllocTicket(), 1u);
  g_ShutdownEvent.Set();
  // The refusal comes before the counter moves, so ticket 1 stays counted and the next one is 2.
  // Zero cannot be mistaken for a ticket, as numbering starts at 1.
  EXPECT_EQ(tickets_.AllocTicket(), 0u);
  EXPECT_EQ(tickets_.GetTicketCount(), 1);
  g_ShutdownEvent.Reset();
  EXPECT_EQ(tickets_.AllocTicket(), 2u);
}

TEST_F(WorkerTicketTest, ReleaseAndClear) {
  uint32_t a = tickets_.AllocTicket();
  uint32_t b = tickets_.AllocTicket();
  EXPECT_TRUE(tickets_.ReleaseTicket(a));
  EXPECT_FALSE(tickets_.ReleaseTicket(a));
  EXPECT_EQ(tickets_.GetTicketCount(), 1);
  tickets_.ClearTickets();
  EXPECT_EQ(tickets_.GetTicketCount(), 0);
  EXPECT_FALSE(tickets_.ReleaseTicket(b));
  // Clearing keeps the last number, 2, so a late release of b returns false instead of giving back
  // a newer worker's ticket.
  EXPECT_EQ(tickets_.AllocTicket(), 3u);
}

TEST_F(WorkerTicketTest, WrapsAfter999999AndSkipsTicketsInUse) {
  ASSERT_EQ(tickets_.AllocTicket(), 1u);  // stays in use
  for (uint32_t n = 2; n <= static_cast<uint32_t>(kMaxStoreNumber); ++n) {
    uint32_t t = tickets_.AllocTicket();
    ASSERT_EQ(t, n);
    ASSERT_TRUE(tickets_.ReleaseTicket(t));
  }
  // After 999999 the search tries 1, still in use, and settles on 2; both are then counted.
  EXPECT_EQ(tickets_.AllocTicket(), 2u);
  EXPECT_EQ(tickets_.GetTicketCount(), 2);
}

}  // namespace
}  // namespace kvt
