#include "platform/thread.h"

#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace platform {

bool ConditionVariable::waitFor(RecursiveMutex& mutex, std::uint32_t ms) {
    double real = static_cast<double>(ms) / timeScale();
    return cv_.wait_for(mutex, std::chrono::microseconds(static_cast<std::int64_t>(real * 1000.0))) ==
           std::cv_status::no_timeout;
}

std::uint64_t currentThreadId() {
    return static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

namespace {

// The state of the Thread running on this thread; null on a thread that no
// Thread started. Its body holds the state for as long as it runs.
thread_local std::shared_ptr<Thread::State>* runningState = nullptr;

}  // namespace

// Shared by the Thread object and its running body, so that an abandoned
// thread keeps what it reaches alive after the Thread object is gone.
struct Thread::State {
    // The state of the Thread that started this one, when one did.
    std::shared_ptr<State> parent;
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;   // resumed (or started running)
    bool finished = false;
    std::atomic<bool> abandoned{false};
    std::atomic<std::uint64_t> id{0};
    std::function<void()> body;
    std::thread thread;
};

bool currentThreadAbandoned() {
    if (runningState == nullptr) return false;
    for (const Thread::State* state = runningState->get(); state != nullptr; state = state->parent.get())
        if (state->abandoned) return true;
    return false;
}

Thread::Thread() = default;

Thread::~Thread() {
    if (!state_ || !state_->thread.joinable()) return;
    if (state_->abandoned) {
        state_->thread.detach();
        return;
    }
    resume();
    state_->thread.join();
}

bool Thread::start(std::function<void()> body, bool suspended) {
    if (state_) return false;
    auto state = std::make_shared<State>();
    if (runningState != nullptr) state->parent = *runningState;
    state->body = std::move(body);
    state->released = !suspended;
    try {
        state->thread = std::thread([state]() mutable {
            runningState = &state;
            state->id = currentThreadId();
            {
                std::unique_lock<std::mutex> lock(state->mutex);
                state->cv.wait(lock, [&] { return state->released; });
            }
            state->body();
            std::lock_guard<std::mutex> lock(state->mutex);
            state->finished = true;
            state->cv.notify_all();
            runningState = nullptr;
        });
    } catch (...) {
        return false;
    }
    // The id is known once start() returns, whatever the thread has done.
    state->id = static_cast<std::uint64_t>(std::hash<std::thread::id>{}(state->thread.get_id()));
    state_ = std::move(state);
    return true;
}

void Thread::resume() {
    if (!state_) return;
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->released = true;
    state_->cv.notify_all();
}

bool Thread::join(std::uint32_t ms) {
    if (!state_) return true;
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        if (ms == UINT32_MAX) {
            state_->cv.wait(lock, [&] { return state_->finished; });
        } else {
            double real = static_cast<double>(ms) / timeScale();
            if (!state_->cv.wait_for(lock, std::chrono::microseconds(static_cast<std::int64_t>(real * 1000.0)),
                                     [&] { return state_->finished; }))
                return false;
        }
    }
    if (state_->thread.joinable()) state_->thread.join();
    return true;
}

void Thread::abandon() {
    if (!state_) return;
    state_->abandoned = true;
    if (state_->thread.joinable()) state_->thread.detach();
}

bool Thread::started() const { return state_ != nullptr; }

bool Thread::finished() const {
    if (!state_) return false;
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->finished;
}

bool Thread::abandoned() const { return state_ && state_->abandoned; }

std::uint64_t Thread::id() const { return state_ ? state_->id.load() : 0; }

}  // namespace platform
