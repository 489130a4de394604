#pragma once
// Who is told of the retry rule's resends. A caller that judges a thread by
// how long it stays silent (a flash task's heartbeat) puts a RetryWatch on
// it: while the watch lives, each resend the retry rule makes on that
// thread, and on every library thread started from it meanwhile
// (Common::startThread), calls the watch's callback first. A device that
// keeps answering "not yet" is answering: the rule's budget bounds the
// wait, not the time the sends and answers take on the machine.
#include <functional>
#include <memory>

namespace Common {

class RetryWatch {
public:
    using Callback = std::shared_ptr<const std::function<void()>>;

    explicit RetryWatch(std::function<void()> onResend);
    // Puts a callback taken from another thread (current()) on this one; a
    // null one puts none.
    explicit RetryWatch(Callback callback);
    ~RetryWatch();
    RetryWatch(const RetryWatch&) = delete;
    RetryWatch& operator=(const RetryWatch&) = delete;

    // The calling thread's callback (null without a watch).
    static Callback current();
    // Calls the calling thread's callback, if any: for each resend, and
    // about once a second while the thread waits for what a thread that
    // waits on a device within a bound holds (DeviceWait). A callback must
    // not throw.
    static void resending();

private:
    Callback own_;
    const Callback* previous_;
};

// While one lives, the calling thread waits on a device within a bound: a
// request within its time-out, or the retry rule's wait before a resend.
// A thread that waits meanwhile for what such a thread holds (the
// framework's storage API) waits on that device too, not on a stuck one.
class DeviceWait {
public:
    DeviceWait();
    ~DeviceWait();
    DeviceWait(const DeviceWait&) = delete;
    DeviceWait& operator=(const DeviceWait&) = delete;

    // Whether some thread waits on a device now.
    static bool anyNow();
};

}  // namespace Common
