/*
 * Keeps a per-thread pointer to the innermost watch's callback and a process-wide count of device
 * waits. Each watch saves the pointer it finds and restores it when destroyed, so watches must end
 * in reverse order, on the thread that made them.
 */
#include "varn/common/retry_watch.h"

#include <atomic>

namespace Common {
namespace {

std::atomic<int> deviceWaits{0};

// The innermost watch's callback on this thread (null: none).
thread_local const RetryWatch::Callback* watching = nullptr;

}  // namespace

RetryWatch::RetryWatch(std::function<void()> onResend)
    : RetryWatch(std::make_shared<const std::function<void()>>(std::move(onResend))) {}

RetryWatch::RetryWatch(Callback callback) : own_(std::move(callback)), previous_(watching) { watching = &own_; }

RetryWatch::~RetryWatch() { watching = previous_; }

RetryWatch::Callback RetryWatch::current() { return watching ? *watching : nullptr; }

void RetryWatch::resending() {
    // Covers no watch, a null callback, and an empty function, whose call would throw.
    if (watching != nullptr && *watching && **watching) (**watching)();
}

DeviceWait::DeviceWait() { ++deviceWaits; }

DeviceWait::~DeviceWait() { --deviceWaits; }

bool DeviceWait::anyNow() { return deviceWaits.load() > 0; }

}  // namespace Common
