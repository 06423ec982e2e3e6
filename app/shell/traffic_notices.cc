#include "app/shell/traffic_notices.h"

#include <utility>

namespace kvt {

const char* TrafficNoticeText(TrafficNotice notice) {
  return notice == TrafficNotice::kSent ? "Sending Auth Request (IP) to BluePay."
                                        : "Auth Response Received (IP) from BluePay.";
}

void CTrafficNoticeBoard::Post(TrafficNotice notice) {
  platform::MutexLock lock(&mu_);
  if (!attached_ || pending_.size() >= kMaxPending) return;
  pending_.push_back(notice);
  if (pending_.size() == 1 && wake_) wake_();
}

void CTrafficNoticeBoard::Attach(std::function<void()> wake) {
  platform::MutexLock lock(&mu_);
  attached_ = true;
  wake_ = std::move(wake);
  pending_.clear();
}

void CTrafficNoticeBoard::Detach() {
  std::function<void()> old;
  {
    platform::MutexLock lock(&mu_);
    attached_ = false;
    old = std::move(wake_);
    wake_ = nullptr;
    pending_.clear();
  }
  // `old` (and what it captured) goes here, outside the lock.
}

bool CTrafficNoticeBoard::IsAttached() {
  platform::MutexLock lock(&mu_);
  return attached_;
}

std::vector<TrafficNotice> CTrafficNoticeBoard::TakePending() {
  platform::MutexLock lock(&mu_);
  std::vector<TrafficNotice> taken;
  taken.swap(pending_);
  return taken;
}

CTrafficNoticeBoard& TrafficViewBoard() {
  // Stays in app/, above globals/; never destroyed, so a gateway worker's late post
  // never meets a dead board.
  static CTrafficNoticeBoard* board = new CTrafficNoticeBoard();
  return *board;
}

void PostTrafficNotice(TrafficNotice notice) { TrafficViewBoard().Post(notice); }

}  // namespace kvt
