#pragma once
// A task and its heartbeat. While a task runs it beats: it counts up its beat
// counter and may state how long it may stay silent (its time-out, seconds)
// and where it last beat. The task pool watches the beats.
#include <cstdint>
#include <string>

#include "corvex/runtime/common_lock.h"
#include "corvex/runtime/common_mutex.h"

namespace Corvex {

class HeartbeatInterface {
public:
    virtual ~HeartbeatInterface() = default;
    // Each beat returns the new beat count. A time-out of 0 or more replaces
    // the task's time-out; a negative one keeps it.
    virtual std::uint64_t beat(double timeout, const std::string& file, std::int32_t line) = 0;
    virtual std::uint64_t beat(double timeout) = 0;
    virtual std::uint64_t beat(const std::string& file, std::int32_t line) = 0;
    virtual std::uint64_t beat() = 0;
    virtual void reset() = 0;
    virtual std::uint64_t getBeats() = 0;
    // Above 0: the longest time in seconds a running task may go without a
    // beat. 0 or less: never timed out.
    virtual double getTimeout() = 0;
    virtual std::string getLastLocation() = 0;
};

// A heartbeat that does nothing.
class HeartbeatStub : public HeartbeatInterface {
public:
    std::uint64_t beat(double, const std::string&, std::int32_t) override { return 0; }
    std::uint64_t beat(double) override { return 0; }
    std::uint64_t beat(const std::string&, std::int32_t) override { return 0; }
    std::uint64_t beat() override { return 0; }
    void reset() override {}
    std::uint64_t getBeats() override { return 0; }
    double getTimeout() override { return 0.0; }
    std::string getLastLocation() override { return std::string(); }
};

class TaskInterface : public HeartbeatInterface {
public:
    virtual void run() = 0;
};

// A task whose heartbeat fields are guarded by its own mutex; subclasses
// give run().
template <class M>
class SafeTask : public TaskInterface {
public:
    explicit SafeTask(double timeout) : timeout_(timeout) {}

    std::uint64_t beat(double timeout, const std::string& file, std::int32_t line) override {
        CommonLock lock(&mutex_, true);
        lastLocation_ = file + ":" + std::to_string(line);
        if (timeout >= 0) timeout_ = timeout;
        return ++beats_;
    }
    std::uint64_t beat(double timeout) override {
        CommonLock lock(&mutex_, true);
        lastLocation_.clear();
        if (timeout >= 0) timeout_ = timeout;
        return ++beats_;
    }
    std::uint64_t beat(const std::string& file, std::int32_t line) override {
        CommonLock lock(&mutex_, true);
        lastLocation_ = file + ":" + std::to_string(line);
        return ++beats_;
    }
    std::uint64_t beat() override {
        CommonLock lock(&mutex_, true);
        lastLocation_.clear();
        return ++beats_;
    }
    void reset() override {
        CommonLock lock(&mutex_, true);
        beats_ = 0;
    }
    std::uint64_t getBeats() override {
        CommonLock lock(&mutex_, true);
        return beats_;
    }
    double getTimeout() override {
        CommonLock lock(&mutex_, true);
        return timeout_;
    }
    std::string getLastLocation() override {
        CommonLock lock(&mutex_, true);
        return lastLocation_;
    }

private:
    M mutex_;
    std::uint64_t beats_ = 0;
    double timeout_;
    std::string lastLocation_;
};

}  // namespace Corvex
