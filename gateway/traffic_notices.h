// The traffic notices that gateway workers give the window: a request went
// out to the gateway, an answer came back. The window implements it by
// posting to itself; the gateway link knows nothing of windows.
//
// Threads: called on gateway worker threads, any number at once, possibly
// after the interface has stopped; implementations must be thread-safe and
// must not block.
#ifndef KVT_GATEWAY_TRAFFIC_NOTICES_H_
#define KVT_GATEWAY_TRAFFIC_NOTICES_H_

namespace kvt {

class CTrafficNotices {
 public:
  virtual ~CTrafficNotices() = default;
  // "Sending Auth Request (IP) to BluePay." (WM_TRAFFIC_IP_SENT).
  virtual void PostTrafficSent() = 0;
  // "Auth Response Received (IP) from BluePay." (WM_TRAFFIC_IP_RECEIVED).
  virtual void PostTrafficReceived() = 0;
};

}  // namespace kvt

#endif  // KVT_GATEWAY_TRAFFIC_NOTICES_H_
