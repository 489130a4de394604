// The library's hold on the system's thread for the console's end, as that
// thread lives it (the test calls the watch's handler as the system would,
// on a thread of its own): a close, logoff or shutdown calls the notice and
// holds the thread while the watch lasts; when the watch ends the thread
// goes on to the process's next handler, out of the library's code. Without
// a watch, and for Ctrl+C and Ctrl+Break, it passes at once.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <thread>

#include "platform/signals.h"

namespace {

std::atomic<int> notices{0};
std::atomic<int> noticedSignal{0};

void notice(int signal) {
    noticedSignal.store(signal);
    notices.fetch_add(1);
}

// The system's thread for one event: what the handler answered, once it has.
std::future<int> deliver(DWORD event, std::thread& thread) {
    auto answer = std::make_shared<std::promise<int>>();
    std::future<int> answered = answer->get_future();
    thread = std::thread([event, answer] { answer->set_value(platform::consoleEventForTesting(event)); });
    return answered;
}

TEST(ConsoleEnd, TheSystemsThreadIsHeldUntilTheWatchEndsThenGoesOn) {
    for (const DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
        SCOPED_TRACE(event);
        notices.store(0);
        platform::watchConsoleEnd(&notice);
        std::thread system;
        std::future<int> answered = deliver(event, system);
        while (notices.load() == 0) std::this_thread::yield();
        EXPECT_EQ(noticedSignal.load(), SIGINT);
        platform::unwatchConsoleEnd();
        // A thread still held would never come back: the bound only keeps a
        // failing test from hanging.
        if (answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            system.detach();
            FAIL() << "the system's thread is still held after the watch ended";
        }
        // Not handled here: the process's next handler takes the event.
        EXPECT_EQ(answered.get(), FALSE);
        system.join();
        EXPECT_EQ(notices.load(), 1);
    }
}

TEST(ConsoleEnd, WithoutAWatchOrForCtrlCTheSystemsThreadPassesAtOnce) {
    notices.store(0);
    for (const DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT, CTRL_C_EVENT})
        EXPECT_EQ(platform::consoleEventForTesting(event), FALSE) << event;
    platform::watchConsoleEnd(&notice);
    // Ctrl+C and Ctrl+Break are the C runtime's signals.
    for (const DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT})
        EXPECT_EQ(platform::consoleEventForTesting(event), FALSE) << event;
    platform::unwatchConsoleEnd();
    for (const DWORD event : {CTRL_CLOSE_EVENT, CTRL_SHUTDOWN_EVENT})
        EXPECT_EQ(platform::consoleEventForTesting(event), FALSE) << event;
    EXPECT_EQ(notices.load(), 0);
}

}  // namespace
