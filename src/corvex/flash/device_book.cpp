/*
 * Keeps one entry per device with its latest outcome and line, and keeps the logger's counts in
 * step with the entries. Sealing a device makes record() refuse it until unsealAll() or clear().
 * find() and count() take no lock and rely on the caller's; recordAndSeal() calls record() with
 * the lock held, so the same thread must be able to take it twice.
 */
#include "corvex/flash/device_book.h"

#include "corvex/runtime/common_lock.h"
#include "corvex/runtime/component_logger.h"

namespace Corvex {

DeviceBook::DeviceBook(ComponentLogger* logger) : logger_(logger) {}

// A device is matched by pointer alone, whatever its name; entries without a device are told apart
// by name. The pointer returned is good only until entries_ grows or is cleared.
DeviceBook::Entry* DeviceBook::find(const hal::DeviceBase* device, const std::string& name) {
    for (Entry& entry : entries_)
        if (entry.device == device && (device != nullptr || entry.name == name)) return &entry;
    return nullptr;
}

void DeviceBook::count(const DeviceOutcome& outcome, std::int32_t sign) {
    if (logger_ == nullptr) return;
    for (std::int32_t category : countsOf(outcome)) logger_->addCount(category, sign);
}

bool DeviceBook::record(const hal::DeviceBase* device, const std::string& name, const DeviceOutcome& outcome,
                        const std::string& line) {
    CommonLock lock(&mutex_, true);
    if (device != nullptr && sealed_.count(device)) return false;
    Entry* entry = find(device, name);
    if (entry != nullptr) {
        // Takes back the old outcome's counts, so a device recorded twice is counted once, under
        // its latest outcome.
        count(entry->outcome, -1);
    } else {
        entries_.push_back(Entry{device, name, {}, {}});
        entry = &entries_.back();
    }
    entry->name = name;
    entry->outcome = outcome;
    entry->line = line;
    count(outcome, 1);
    return true;
}

bool DeviceBook::recordAndSeal(const hal::DeviceBase* device, const std::string& name, const DeviceOutcome& outcome,
                               const std::string& line) {
    CommonLock lock(&mutex_, true);
    // An existing entry is kept as it is. Sealing has to follow, since record() refuses a sealed
    // device; it happens even when nothing was recorded.
    const bool recorded = !find(device, name) && record(device, name, outcome, line);
    if (device != nullptr) sealed_.insert(device);
    return recorded;
}

void DeviceBook::seal(const hal::DeviceBase* device) {
    CommonLock lock(&mutex_, true);
    if (device != nullptr) sealed_.insert(device);
}

bool DeviceBook::holds(const hal::DeviceBase* device) const {
    CommonLock lock(&mutex_, true);
    for (const Entry& entry : entries_)
        if (entry.device == device) return true;
    return false;
}

void DeviceBook::unsealAll() {
    CommonLock lock(&mutex_, true);
    sealed_.clear();
}

void DeviceBook::setLine(const hal::DeviceBase* device, const std::string& name, const std::string& line) {
    CommonLock lock(&mutex_, true);
    // Works for sealed devices too and leaves the counts alone; an unknown device is ignored.
    if (Entry* entry = find(device, name)) entry->line = line;
}

std::vector<DeviceBook::Entry> DeviceBook::entries() const {
    CommonLock lock(&mutex_, true);
    return entries_;
}

std::optional<DeviceOutcome> DeviceBook::outcomeOf(const hal::DeviceBase* device) const {
    CommonLock lock(&mutex_, true);
    // Null matches the first entry without a device, whatever its name.
    for (const Entry& entry : entries_)
        if (entry.device == device) return entry.outcome;
    return std::nullopt;
}

void DeviceBook::clear() {
    CommonLock lock(&mutex_, true);
    // The counts must be taken back while the outcomes are still there.
    for (const Entry& entry : entries_) count(entry.outcome, -1);
    entries_.clear();
    sealed_.clear();
}

}  // namespace Corvex
