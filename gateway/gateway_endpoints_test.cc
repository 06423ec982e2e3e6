#include "gateway/gateway_endpoints.h"

#include <gtest/gtest.h>

namespace kvt {
namespace {

TEST(GatewayEndpointsTest, ConfiguredHostAndPort) {
  CGatewayEndpoints list;
  EXPECT_EQ(list.GetCurrentEndpoint().GetHostName(), "0.0.0.0");
  EXPECT_EQ(list.GetCurrentEndpoint().GetPortText(), "0");
  list.Configure("gw.example", 443);
  EXPECT_EQ(list.GetCurrentEndpoint(), CGatewayEndpoint("gw.example", "443"));
  list.Configure("gw.example", 8443);
  EXPECT_EQ(list.GetCurrentEndpoint().GetPortNumber(), 8443);
}

TEST(GatewayEndpointsTest, EqualEndpointsSwitchOnEveryReport) {
  CGatewayEndpoints list;
  list.Configure("gw", 443);
  CGatewayEndpoint gw("gw", "443");
  EXPECT_EQ(list.ReportEndpointFailure(gw), gw);  // now the backup
  EXPECT_EQ(list.ReportEndpointFailure(gw), gw);  // the primary again
  list.ResetEndpoints();
  EXPECT_EQ(list.GetCurrentEndpoint(), gw);
}

TEST(GatewayEndpointsTest, OnlyTheActiveEndpointSwitches) {
  CGatewayEndpoints list;
  CGatewayEndpoint primary("p", "1"), backup("b", "2");
  list.SetEndpoints(primary, backup);
  // A report naming the backup while the primary is active changes nothing.
  EXPECT_EQ(list.ReportEndpointFailure(backup), primary);
  EXPECT_EQ(list.ReportEndpointFailure(CGatewayEndpoint("p", "01")), primary);
  // The first of two workers that failed on the primary switches ...
  EXPECT_EQ(list.ReportEndpointFailure(primary), backup);
  // ... the second names the primary, no longer active: nothing changes.
  EXPECT_EQ(list.ReportEndpointFailure(primary), backup);
  EXPECT_EQ(list.ReportEndpointFailure(backup), primary);
  list.ReportEndpointFailure(primary);
  list.ResetEndpoints();
  EXPECT_EQ(list.GetCurrentEndpoint(), primary);
}

}  // namespace
}  // namespace kvt
