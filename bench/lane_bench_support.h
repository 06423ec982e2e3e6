// For the load drivers that play lanes with the test lane peer: the credit
// sale each lane sends and the login with the test pass phrase.
#ifndef KVT_BENCH_LANE_BENCH_SUPPORT_H_
#define KVT_BENCH_LANE_BENCH_SUPPORT_H_

#include <string>

#include "tests/peers/lane_session.h"
#include "tests/support/crypto_fixture.h"

namespace bench_support {

// A keyed credit sale whose invoice number names the lane and its n-th sale.
inline std::string SaleBody(const std::string& merchant, int lane, int n) {
  return lane_peer::JoinPairs(
      {"TStream=Transaction", "MerchantID=" + merchant, "ClientID=7", "TranType=Credit",
       "InvoiceNo=L" + std::to_string(lane) + "N" + std::to_string(n), "RefNo=R1", "TranCode=Sale",
       "AcctNo=4111111111111111", "ExpDate=1229", "Purchase=1.00"});
}

inline bool LogIn(lane_peer::LaneSession* lane, int port) {
  lane_peer::LoginPlan plan;
  plan.phrase = testing_support::kTestLoginPhrase;
  lane_peer::CmdResult answer;
  return lane->Connect(port) && lane->ReadGreeting(30000) && lane->Login(plan, &answer) &&
         answer.code == 2000;
}

}  // namespace bench_support

#endif  // KVT_BENCH_LANE_BENCH_SUPPORT_H_
