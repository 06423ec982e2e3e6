// The endpoint list under workers that fail and report at the same moment,
// while a new start of the interface resets it.
#include "gateway/gateway_endpoints.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kvt {
namespace {

TEST(GatewayEndpointsThreadedTest, ReportsAtOnceAlwaysLeaveOneConfiguredEndpointActive) {
  // Long names, so that every copy of an endpoint is a copy from the heap.
  const CGatewayEndpoint primary("primary.gateway.example.test.with-a-name-beyond-any-buffer",
                                 "8443");
  const CGatewayEndpoint backup("backup.gateway.example.test.with-a-name-beyond-any-buffer-too",
                                "9443");
  CGatewayEndpoints list;
  list.SetEndpoints(primary, backup);
  auto configured = [&](const CGatewayEndpoint& e) { return e == primary || e == backup; };

  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread starts([&] {
    while (!stop) list.ResetEndpoints();
  });
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        // A worker's connect: the active endpoint, and after its failure the
        // one to try next.
        const CGatewayEndpoint used = list.GetCurrentEndpoint();
        if (!configured(used)) ++wrong;
        if (!configured(list.ReportEndpointFailure(used))) ++wrong;
      }
    });
  }
  for (std::thread& t : workers) t.join();
  stop = true;
  starts.join();
  EXPECT_EQ(wrong.load(), 0) << "a worker was given the neutral or a torn endpoint";
  EXPECT_TRUE(configured(list.GetCurrentEndpoint()));
}

}  // namespace
}  // namespace kvt
