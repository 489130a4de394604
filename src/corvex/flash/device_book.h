#pragma once
// The run's book of what each device holds: one entry per device the run
// considered, with its value (device_value.h) and the line Install's message
// gives it. The counts of the summary are a reading of the book: each entry
// stands in the counts its value gives (countsOf), and an entry recorded
// again (a device judged at load, then flashed) stands in the counts of its
// last value only. Any thread may record; the flash tasks do from the pool's
// worker.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvex/devices/device_base.h"
#include "corvex/flash/device_value.h"
#include "corvex/runtime/common_mutex.h"

namespace Corvex {

class ComponentLogger;

class DeviceBook {
public:
    struct Entry {
        // The device, or null for one the tree does not hold (named by what
        // the inventory knows of it).
        const hal::DeviceBase* device = nullptr;
        std::string name;
        DeviceOutcome outcome;
        // Its line as Install's message gives it (empty: none).
        std::string line;
    };

    // The counts go to logger's counters (none without one).
    explicit DeviceBook(ComponentLogger* logger = nullptr);
    DeviceBook(const DeviceBook&) = delete;
    DeviceBook& operator=(const DeviceBook&) = delete;

    // Records the device's value, in place of one recorded before for the
    // same device and name; nothing for a sealed device. True when recorded.
    bool record(const hal::DeviceBase* device, const std::string& name, const DeviceOutcome& outcome,
                const std::string& line = std::string());
    // The value of a device of a task the run gave up, which may still be
    // running: the one the task recorded, else this one; either stands, and
    // the task records nothing of it after. True when this one was recorded.
    bool recordAndSeal(const hal::DeviceBase* device, const std::string& name, const DeviceOutcome& outcome,
                       const std::string& line);
    // The device's value stands as recorded: a task the run gave up, which
    // may still be running, records nothing of it after.
    void seal(const hal::DeviceBase* device);
    // Whether the device has a value recorded.
    bool holds(const hal::DeviceBase* device) const;
    // A new run records every device anew.
    void unsealAll();
    // The line of an entry, set after its value (a line the run writes for
    // several devices together).
    void setLine(const hal::DeviceBase* device, const std::string& name, const std::string& line);
    // In the order first recorded.
    std::vector<Entry> entries() const;
    std::optional<DeviceOutcome> outcomeOf(const hal::DeviceBase* device) const;
    // Forgets every entry and its counts.
    void clear();

private:
    Entry* find(const hal::DeviceBase* device, const std::string& name);
    void count(const DeviceOutcome& outcome, std::int32_t sign);

    ComponentLogger* logger_;
    mutable CommonMutex mutex_;
    std::vector<Entry> entries_;
    std::set<const hal::DeviceBase*> sealed_;
};

}  // namespace Corvex
