#include "platform/thread.h"

#include <chrono>
#include <thread>

#include "platform/clock_pacing.h"

namespace platform {

void RecursiveMutex::lock() {
    if (!mutex_.try_lock()) {
        ++contending_;
        {
            pacing::UntimedWait wait(&waiters_);
            mutex_.lock();
        }
        --contending_;
    }
    // The waiters a last unlock woke that this thread beat to the mutex
    // wait again while it holds it.
    if (contending_ != 0) pacing::waitAgain(waiters_);
    ++depth_;
}

bool RecursiveMutex::tryLock() {
    if (!mutex_.try_lock()) return false;
    if (contending_ != 0) pacing::waitAgain(waiters_);
    ++depth_;
    return true;
}

void RecursiveMutex::unlock() {
    if (--depth_ > 0 || contending_ == 0) {
        mutex_.unlock();
        return;
    }
    // Let go under the clock's lock: a waiter that came too late to be
    // woken begins its wait after the mutex is free. The woken stay on the
    // list, for the one that takes the mutex to send the others back.
    pacing::wake(waiters_, [this] { mutex_.unlock(); }, true);
}

std::cv_status ConditionVariable::waitOn(RecursiveMutex& mutex, std::chrono::steady_clock::duration slice, bool timed) {
    const std::shared_ptr<Lock> own = lock_;
    std::unique_lock<Lock> held(*own);
    mutex.unlock();
    std::cv_status status = std::cv_status::no_timeout;
    if (timed) status = cv_.wait_for(held, slice);
    else cv_.wait(held);
    // Its own lock goes before the mutex is taken again: a notifier may
    // hold the mutex as it takes that lock.
    held.unlock();
    mutex.lock();
    return status;
}

void ConditionVariable::wait(RecursiveMutex& mutex) {
    pacing::UntimedWait wait(&waiters_);
    waitOn(mutex, {}, false);
}

bool ConditionVariable::waitFor(RecursiveMutex& mutex, std::uint32_t ms) {
    pacing::TimedWait wait(ms, &waiters_);
    for (auto slice = wait.slice(); slice > std::chrono::steady_clock::duration::zero(); slice = wait.slice()) {
        // A notification that came as the slice ran out woke it all the same.
        if (waitOn(mutex, slice, true) == std::cv_status::no_timeout || wait.woken()) return true;
    }
    return false;
}

void ConditionVariable::notifyAll() {
    pacing::wake(waiters_);
    std::lock_guard<Lock> held(*lock_);
    cv_.notify_all();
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
    Lock mutex;
    Condition cv;
    bool released = false;   // resumed (or started running)
    bool finished = false;
    std::atomic<bool> abandoned{false};
    std::atomic<std::uint64_t> id{0};
    std::function<void()> body;
    // Set when the thread that started this one paced the clock: this one
    // paces it too, until its body ends or it is abandoned.
    pacing::PacerRef pacer;
    // The paced threads waiting for it to finish (under the clock's lock):
    // at work from its end on.
    pacing::Waiters joiners;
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
    pacing::UntimedWait wait(&state_->joiners);
    state_->thread.join();
}

bool Thread::start(std::function<void()> body, bool suspended) {
    if (state_) return false;
    auto state = std::make_shared<State>();
    if (runningState != nullptr) state->parent = *runningState;
    state->body = std::move(body);
    state->released = !suspended;
    state->pacer = pacing::forNewThread();
    try {
        state->thread = std::thread([state]() mutable {
            runningState = &state;
            state->id = currentThreadId();
            {
                std::unique_lock<Lock> lock(state->mutex);
                state->cv.wait(lock, [&] { return state->released; });
            }
            pacing::bind(state->pacer.get());
            state->body();
            pacing::wake(state->joiners);
            if (state->pacer) pacing::leave(*state->pacer);
            pacing::bind(nullptr);
            std::lock_guard<Lock> lock(state->mutex);
            state->finished = true;
            state->cv.notify_all();
            runningState = nullptr;
        });
    } catch (...) {
        if (state->pacer) pacing::leave(*state->pacer);
        return false;
    }
    // The id is known once start() returns, whatever the thread has done.
    state->id = static_cast<std::uint64_t>(std::hash<std::thread::id>{}(state->thread.get_id()));
    state_ = std::move(state);
    return true;
}

void Thread::resume() {
    if (!state_) return;
    std::lock_guard<Lock> lock(state_->mutex);
    state_->released = true;
    state_->cv.notify_all();
}

bool Thread::join(std::uint32_t ms) {
    if (!state_) return true;
    {
        std::unique_lock<Lock> lock(state_->mutex);
        if (ms == UINT32_MAX) {
            pacing::UntimedWait wait(&state_->joiners);
            state_->cv.wait(lock, [&] { return state_->finished; });
        } else {
            pacing::TimedWait wait(ms, &state_->joiners);
            for (auto slice = wait.slice(); !state_->finished; slice = wait.slice()) {
                if (slice <= std::chrono::steady_clock::duration::zero()) return false;
                state_->cv.wait_for(lock, slice);
            }
        }
    }
    if (state_->thread.joinable()) state_->thread.join();
    return true;
}

void Thread::abandon() {
    if (!state_) return;
    state_->abandoned = true;
    // What it still does is no part of the paced run.
    if (state_->pacer) pacing::leave(*state_->pacer);
    if (state_->thread.joinable()) state_->thread.detach();
}

bool Thread::started() const { return state_ != nullptr; }

bool Thread::finished() const {
    if (!state_) return false;
    std::lock_guard<Lock> lock(state_->mutex);
    return state_->finished;
}

bool Thread::abandoned() const { return state_ && state_->abandoned; }

std::uint64_t Thread::id() const { return state_ ? state_->id.load() : 0; }

}  // namespace platform
