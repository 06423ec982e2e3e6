/*
 * Checks the defaults of a new record, both lookups of the code table, and that CTransaction
 * behaves as a plain value when copied and assigned. Codes and names are mostly expected as
 * literals, so a changed constant or table row fails here instead of moving along with the test.
 * FilledRecord takes its EMV lists from SampleLists, and each call builds a fresh, equal value;
 * tests can therefore change one side and still compare the other with a rebuilt original.
 */
#include "transactions/transaction.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

namespace kvt {
namespace {

TEST(TransactionTest, NewRecordDefaults) {
  CTransaction tran;
  EXPECT_EQ(tran.ReturnCode, 1000);
  // 2 is kIntakeError: a record counts as refused until something sets another intake state.
  EXPECT_EQ(tran.IntakeState, 2);
  EXPECT_EQ(tran.ProcessingState, 0);
  EXPECT_EQ(tran.TranCode, 0);
  EXPECT_EQ(tran.TranName, "INVALID");
  EXPECT_EQ(tran.RequestKind, 0);
  EXPECT_EQ(tran.SequenceNumber, -1);
  EXPECT_EQ(tran.ListeningPort, -1);
  EXPECT_FALSE(tran.SwipedFlag);
  EXPECT_FALSE(tran.HostReply.ApprovedFlag);
  EXPECT_TRUE(tran.HostReply.EmvParamLists.CaKeys.empty());
  EXPECT_TRUE(tran.HostReply.EmvParamLists.ParamSets.empty());
}

// The whole code table, written out from the code list rather than from our table.
TEST(TransactionTest, TranCodeNameCoversTableAndGaps) {
  // clang-format off
  const std::map<int, std::string> names = {
      {1, "Sale"}, {2, "Return"}, {3, "VoidSale"}, {4, "VoidReturn"}, {5, "VoiceAuth"},
      {6, "PreAuth"}, {7, "PreAuthCapture"}, {8, "Adjust"}, {9, "ZeroAuth"},
      {10, "VoidSaleByRecordNo"}, {11, "VoidReturnByRecordNo"}, {12, "AdjustByRecordNo"},
      {13, "Sale"}, {14, "Return"}, {21, "EMVParamDownload"}, {23, "EMVSale"},
      {24, "EMVReturn"}, {25, "EMVVoidSale"}, {26, "EMVVoidReturn"}, {27, "EMVVoiceAuth"},
      {28, "EMVAdjust"}, {29, "EMVZeroAuth"}, {31, "EMVOfflineDeclinedSale"},
      {32, "EMVChipOverrideSale"}, {33, "EMVTimeoutReversal"}, {37, "ServerVersion"},
      {38, "GetHalvoraParms"}, {39, "Sale"}, {40, "VoidSale"}};
  // clang-format on
  for (int code = -2; code <= 45; ++code) {
    // The loop runs past both ends of the table, so -2, 0, the gap at 15 and 45 all miss the map
    // and must give "INVALID". The streamed code tells which number failed.
    auto it = names.find(code);
    EXPECT_EQ(TranCodeName(code), it == names.end() ? "INVALID" : it->second) << code;
  }
  EXPECT_EQ(TranCodeName(1000000), "INVALID");
}

// "Sale" gives 1, 13 or 39 depending on the type alone. The misses differ in cause: "sale" has the
// wrong case, "VoidSale" exists but not under "Debit", and "EMVOfflineApprovedSale" is in no row.
TEST(TransactionTest, TranCodeForSelectsByTypeAndExactText) {
  EXPECT_EQ(TranCodeFor("Credit", "Sale"), 1);
  EXPECT_EQ(TranCodeFor("Debit", "Sale"), 13);
  EXPECT_EQ(TranCodeFor("ECheck", "Sale"), 39);
  EXPECT_EQ(TranCodeFor("ECheck", "VoidSale"), 40);
  EXPECT_EQ(TranCodeFor("Admin", "ServerVersion"), 37);
  EXPECT_EQ(TranCodeFor("EMVCredit", "EMVTimeoutReversal"), 33);
  EXPECT_EQ(TranCodeFor("Credit", "sale"), 0);
  EXPECT_EQ(TranCodeFor("Debit", "VoidSale"), 0);
  EXPECT_EQ(TranCodeFor("EMVCredit", "EMVOfflineApprovedSale"), 0);
  EXPECT_EQ(TranCodeFor("", ""), 0);
}

CEmvParamLists SampleLists() {
  CEmvParamLists lists;
  CEmvCaKey key;
  key.Rid = "A000000003";
  key.KeyIndex = "07";
  key.Exponent = "03";
  lists.CaKeys.push_back(key);
  // push_back stored a copy, so reusing key leaves the first entry at "07" and adds a second that
  // differs only in its index.
  key.KeyIndex = "08";
  lists.CaKeys.push_back(key);
  CEmvParamSet set;
  set.EMVParamsRid = "A000000003";
  set.TACDefault = "DC4000A800";
  lists.ParamSets.push_back(set);
  return lists;
}

CTransaction FilledRecord() {
  CTransaction tran;
  tran.RequestKey = "ABCD";
  tran.AcctNo = "4111111111111111";
  tran.Total = "170";
  tran.TranCode = kTranCreditSale;
  tran.TranName = "Sale";
  tran.IntakeState = kIntakeParsed;
  tran.SequenceNumber = 7;
  tran.HostReply.AuthCode = "123456";
  tran.HostReply.EmvParamLists = SampleLists();
  return tran;
}

TEST(TransactionTest, CopyIsIndependentOfSource) {
  CTransaction source = FilledRecord();
  CTransaction copy(source);
  CTransaction assigned;
  assigned = source;
  EXPECT_EQ(copy, source);
  EXPECT_EQ(assigned, source);

  // The changes hit a direct text member, a whole list and a text inside a list element, so
  // storage shared at any of these depths would show in the checks below.
  source.AcctNo.clear();
  source.HostReply.EmvParamLists.CaKeys.clear();
  source.HostReply.EmvParamLists.ParamSets[0].TACDefault = "changed";

  for (const CTransaction* t : {&copy, &assigned}) {
    EXPECT_EQ(t->AcctNo, "4111111111111111");
    EXPECT_EQ(t->HostReply.EmvParamLists, SampleLists());
  }
}

TEST(TransactionTest, AssignmentReplacesTargetLists) {
  CTransaction target = FilledRecord();
  // The target starts with five keys and the source with none, so leftover keys would reveal an
  // assignment that merged lists instead of replacing them.
  target.HostReply.EmvParamLists.CaKeys.resize(5);
  CTransaction source;
  source.HostReply.EmvParamLists.ParamSets.resize(1);
  target = source;
  EXPECT_TRUE(target.HostReply.EmvParamLists.CaKeys.empty());
  EXPECT_EQ(target.HostReply.EmvParamLists.ParamSets.size(), 1u);
}

TEST(TransactionTest, SelfAssignmentKeepsEverything) {
  CTransaction tran = FilledRecord();
  // The reference names the same object, and avoids the compiler warning that a literal tran =
  // tran can draw.
  CTransaction& alias = tran;
  tran = alias;
  EXPECT_EQ(tran, FilledRecord());
}

// A worker changes its copy and the queue writes it back over its own.
TEST(TransactionTest, WrittenBackCopyCarriesReplyAndState) {
  CTransaction queued = FilledRecord();
  CTransaction worker = queued;
  worker.ProcessingState = kProcReplyIn;
  worker.ReturnCode = 0;
  worker.HostReply.ApprovedFlag = true;
  worker.HostReply.CapturedFlag = true;
  worker.HostReply.RawReply = "https://x/?Result=APPROVED";
  worker.HostReply.TextResponse = "Approved";
  worker.HostReply.RecordNo = "100200300";
  worker.Total = "150";
  queued = worker;
  EXPECT_EQ(queued, worker);
  // Equality alone would also hold if both records shared their texts; clearing the worker's text
  // afterwards shows that the queued record owns its own.
  worker.HostReply.TextResponse.clear();
  EXPECT_EQ(queued.HostReply.TextResponse, "Approved");
}

TEST(TransactionTest, RequestKeyAccessors) {
  CTransaction tran;
  tran.SetRequestKey("0102");
  EXPECT_EQ(tran.GetRequestKey(), "0102");
  tran.ClientLabel = "10.0.0.1:0001";
  tran.Response = "answer";
  tran.RequestBody = "body";
  EXPECT_EQ(tran.GetClientAddress(), "10.0.0.1:0001");
  EXPECT_EQ(tran.GetResponse(), "answer");
  EXPECT_EQ(tran.GetRequestBody(), "body");
}

TEST(EmvTypesTest, ResetEmptiesEveryField) {
  CEmvParamSet set;
  set.EMVParamsRid = "A000000004";
  set.CtlsAdditionalCapabilities = "x";
  set.DefaultTDOL = "NotUsed";
  set.Reset();
  EXPECT_EQ(set, CEmvParamSet());
}

}  // namespace
}  // namespace kvt
