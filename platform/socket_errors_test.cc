#include "platform/socket_errors.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>

namespace platform {
namespace {

TEST(WsaErrorTest, ErrnoMapsToTheWindowsSocketsNumbers) {
  struct Case {
    int err;
    int wsa;
  };
  // clang-format off
  const Case cases[] = {
      {ECONNREFUSED, 10061}, {ECONNRESET, 10054}, {EAGAIN, 10035},    {EINPROGRESS, 10036},
      {ETIMEDOUT, 10060},    {EINTR, 10004},      {ENOTSOCK, 10038},  {EPIPE, 10058},
      {ESHUTDOWN, 10058},    {EADDRINUSE, 10048}, {EHOSTDOWN, 10064}, {EHOSTUNREACH, 10065},
      // A closed descriptor reads as "not a socket", as on Windows.
      {EBADF, 10038},
      // Without a counterpart the errno value stays.
      {ENOENT, ENOENT},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(wsa::FromErrno(c.err), c.wsa) << c.err;
}

TEST(WsaErrorTest, ResolverResultsMapToTheWindowsSocketsNumbers) {
  EXPECT_EQ(wsa::FromResolverError(EAI_NONAME, 0), 11001);
  EXPECT_EQ(wsa::FromResolverError(EAI_AGAIN, 0), 11002);
  EXPECT_EQ(wsa::FromResolverError(EAI_NODATA, 0), 11004);
  EXPECT_EQ(wsa::FromResolverError(EAI_FAIL, 0), 11003);
  EXPECT_EQ(wsa::FromResolverError(EAI_SYSTEM, ECONNREFUSED), 10061);
}

}  // namespace
}  // namespace platform
