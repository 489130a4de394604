/*
 * Starts threads that run a Threadable and keeps them in handles that join or detach deletes and
 * sets to null, so a second call does nothing. A ThreadList holds pointers to such handles:
 * joinAll waits for the threads but keeps the entries, and closeAll detaches what is left and
 * deletes the cells, which must therefore come from new.
 */
#include "varn/common/thread_runner.h"

#include "varn/common/retry_watch.h"

namespace Common {

void ThreadHandle::join(ThreadHandle*& handle) {
    if (handle == nullptr) return;
    handle->thread_.join();
    delete handle;
    handle = nullptr;
}

void ThreadHandle::detach(ThreadHandle*& handle) {
    if (handle == nullptr) return;
    handle->thread_.abandon();
    delete handle;
    handle = nullptr;
}

ThreadHandle* startThread(Synchronization::Threadable& body) {
    auto* handle = new ThreadHandle();
    // The body is held by address: it must live until postRun has returned.
    Synchronization::Threadable* target = &body;
    // The new thread's resends are told to whoever watches this thread's.
    bool started = handle->thread_.start([target, watch = RetryWatch::current()] {
        RetryWatch watching(watch);
        (*target)();
        target->postRun();
    });
    if (!started) {
        delete handle;
        return nullptr;
    }
    handle->id_ = handle->thread_.id();
    return handle;
}

void ThreadList::add(Cell* cell) {
    if (cell != nullptr && *cell != nullptr) {
        std::uint64_t id = (*cell)->id();
        // Drops earlier cells of the same thread, so adding a live cell twice does not make
        // closeAll delete it twice.
        for (auto it = cells_.begin(); it != cells_.end();) {
            if (*it != nullptr && **it != nullptr && (**it)->id() == id)
                it = cells_.erase(it);
            else
                ++it;
        }
    }
    cells_.push_back(cell);
}

void ThreadList::joinAll() {
    for (Cell* cell : cells_)
        if (cell != nullptr) ThreadHandle::join(*cell);
}

void ThreadList::closeAll() {
    for (Cell* cell : cells_) {
        if (cell == nullptr) continue;
        ThreadHandle::detach(*cell);
        delete cell;
    }
    cells_.clear();
}

}  // namespace Common
