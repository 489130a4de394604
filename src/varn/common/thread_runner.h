#pragma once
// Library threads: a thread body (Threadable) started on a new thread, its
// handle, and lists of running threads to wait for.
#include <cstdint>

#include "platform/thread.h"
#include "varn/common/list.h"

namespace Common::Synchronization {

// A thread body. The thread calls operator() and then postRun.
class Threadable {
public:
    virtual ~Threadable() = default;
    virtual void operator()() = 0;
    // Called after the body returns; does nothing unless overridden.
    virtual void postRun() {}
};

}  // namespace Common::Synchronization

namespace Common {

// A running (or ended) library thread.
class ThreadHandle {
public:
    std::uint64_t id() const { return id_; }

    // Waits for the thread without a time limit and frees the handle; the
    // pointer becomes null. Nothing happens for a null handle.
    static void join(ThreadHandle*& handle);
    // Lets the thread go without waiting and frees the handle; the pointer
    // becomes null. Nothing happens for a null handle.
    static void detach(ThreadHandle*& handle);

private:
    friend ThreadHandle* startThread(Synchronization::Threadable& body);
    platform::Thread thread_;
    std::uint64_t id_ = 0;
};

// Starts the body on a new thread, running at once. The body is not owned:
// the caller keeps it alive until the thread has been joined. Null when the
// thread cannot be created.
ThreadHandle* startThread(Synchronization::Threadable& body);

// Threads to wait for. Each entry points to a caller's cell, allocated with
// new, that holds a thread handle (or null once the thread was waited for).
class ThreadList {
public:
    using Cell = ThreadHandle*;

    ThreadList() = default;
    ThreadList(const ThreadList&) = delete;
    ThreadList& operator=(const ThreadList&) = delete;
    ~ThreadList() = default;

    // Drops every entry whose thread has the new thread's id (entries with
    // an empty cell stay), then appends the cell.
    void add(Cell* cell);
    // Waits for each thread in order, frees its handle and empties its cell;
    // the entries stay.
    void joinAll();
    // Lets each remaining thread go without waiting, frees its handle and
    // the cell, then drops the entries.
    void closeAll();
    // Drops the entries; the cells stay with their owners.
    void clear() { cells_.clear(); }
    std::size_t size() const { return cells_.size(); }

private:
    Common::list<Cell*> cells_;
};

}  // namespace Common
