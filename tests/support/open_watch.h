#pragma once
// Watches a folder for the opens of its files (Linux's inotify) while a run
// goes on: counts every open of each file and can act, on its own thread,
// right after the first open of one of them (the opener already holds it).
#if defined(__linux__)
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace testsupport {

class OpenWatch {
public:
    explicit OpenWatch(const std::filesystem::path& folder) {
        watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch_ < 0 || ::inotify_add_watch(watch_, folder.c_str(), IN_OPEN) < 0 || ::pipe(stop_) != 0) return;
        thread_ = std::thread([this] { watch(); });
    }
    ~OpenWatch() { stop(); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool watching() const { return thread_.joinable(); }
    // Runs action right after the first open of the file named name.
    void onFirstOpen(const std::string& name, std::function<void()> action) {
        std::lock_guard<std::mutex> lock(mutex_);
        trigger_ = name;
        action_ = std::move(action);
    }
    // Ends the watch, taking every open reported so far, and answers the
    // opens of each file.
    std::map<std::string, int> stop() {
        if (thread_.joinable()) {
            const char byte = 0;
            if (::write(stop_[1], &byte, 1) == 1) thread_.join();
        }
        for (int* fd : {&watch_, &stop_[0], &stop_[1]}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return opens_;
    }

private:
    void watch() {
        for (;;) {
            pollfd waits[2] = {{watch_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) return;
            take();
            if (waits[1].revents != 0) return;
        }
    }
    // Every open reported by now.
    void take() {
        alignas(inotify_event) char buffer[16384];
        for (ssize_t n; (n = ::read(watch_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len == 0 || (event->mask & IN_ISDIR) != 0) continue;
                const std::string name = event->name;
                std::function<void()> action;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (++opens_[name] == 1 && name == trigger_) action = std::move(action_);
                }
                if (action) action();
            }
        }
    }

    int watch_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, int> opens_;
    std::string trigger_;
    std::function<void()> action_;
};

}  // namespace testsupport
#endif
