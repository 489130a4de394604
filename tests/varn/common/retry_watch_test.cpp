#include "varn/common/retry_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "varn/common/thread_runner.h"

namespace {

struct Body : Common::Synchronization::Threadable {
    std::function<void()> run;
    void operator()() override { run(); }
};

// Each resend is told to the innermost watch of its thread, and to the
// watch of the thread that started a library thread; a watch ends with its
// scope, and a thread without one tells no one.
TEST(RetryWatch, EachResendIsToldToTheWatchOfItsThread) {
    std::atomic<int> told{0};
    Common::RetryWatch::resending();  // no watch: nothing happens
    {
        Common::RetryWatch watch([&told] { ++told; });
        Common::RetryWatch::resending();
        EXPECT_EQ(told.load(), 1);
        {
            std::atomic<int> inner{0};
            Common::RetryWatch nested([&inner] { ++inner; });
            Common::RetryWatch::resending();
            EXPECT_EQ(inner.load(), 1);
        }
        EXPECT_EQ(told.load(), 1);
        Common::RetryWatch::resending();
        EXPECT_EQ(told.load(), 2);

        Body body;
        body.run = [] {
            Common::RetryWatch::resending();
            Common::RetryWatch::resending();
        };
        Common::ThreadHandle* thread = Common::startThread(body);
        ASSERT_NE(thread, nullptr);
        Common::ThreadHandle::join(thread);
        EXPECT_EQ(told.load(), 4);
    }
    Common::RetryWatch::resending();
    EXPECT_EQ(told.load(), 4);
    EXPECT_EQ(Common::RetryWatch::current(), nullptr);

    // A thread started without a watch has none.
    Body alone;
    bool watched = true;
    alone.run = [&watched] { watched = Common::RetryWatch::current() != nullptr; };
    Common::ThreadHandle* thread = Common::startThread(alone);
    ASSERT_NE(thread, nullptr);
    Common::ThreadHandle::join(thread);
    EXPECT_FALSE(watched);
}

}  // namespace
