// A loopback port that was free a moment ago: bound (port 0) and let go again,
// so nothing listens there until a test starts something on it.
#ifndef KVT_TESTS_SUPPORT_FREE_PORT_H_
#define KVT_TESTS_SUPPORT_FREE_PORT_H_

namespace testing_support {

int FreeLoopbackPort();

}  // namespace testing_support

#endif  // KVT_TESTS_SUPPORT_FREE_PORT_H_
