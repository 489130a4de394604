/*
 * Compares an earlier and a current device tree and sends a subscriber one event for each
 * difference. compare walks both trees together and pairs children that are the same device; a
 * device on one side only is published as new or deleted, and a pair has its attributes compared
 * name by name. All events go through publishEvent, which builds a record and hands it over at
 * once on the calling thread. Attributes and child lists are copied under the device's lock, so no
 * lock taken here is held while the subscriber runs.
 */
#include "varn/core/event_delta.h"

#include <cstdio>
#include <vector>

#include "platform/clock.h"
#include "varn/common/process_mutex.h"
#include "varn/core/device.h"

namespace Common {

time::time() : time(platform::unixTime()) {}

time::time(std::int64_t seconds) : seconds_(seconds) {
    platform::LocalTime local = platform::localTime(seconds);
    second = local.second;
    minute = local.minute;
    hour = local.hour;
    dayOfMonth = local.day;
    // Months count from 0 and years from 1900, so March 2024 is kept as 2 and 124; toString adds
    // both offsets back.
    month = local.month - 1;
    yearsSince1900 = local.year - 1900;
    weekday = local.dayOfWeek;
    dayOfYear = local.dayOfYear;
    daylightSaving = local.daylightSaving;
}

std::string time::toString() const {
    // 24 characters hold every ordinary date; a longer one is cut.
    char text[24];
    // An ordinary date such as "2024:03:05:14:07:09" takes 19 characters and the NUL.
    const int written = std::snprintf(text, sizeof text, "%04d:%02d:%02d:%02d:%02d:%02d", yearsSince1900 + 1900, month + 1, dayOfMonth,
                                      hour, minute, second);
    if (written < 0) return std::string();
    return text;
}

}  // namespace Common

namespace Core {

namespace {

using Hold = Common::Synchronization::ScopedMutexLock<Device::Lock>;
using DevicePtr = EventDelta::DevicePtr;

AttributeMap attributesOf(Device& device) {
    Device::LockPtr lock = device.GetLock();
    Hold hold(*lock);
    AttributeMap copy;
    for (auto it = device.attributesBegin(); it != device.attributesEnd(); ++it) copy.insert(*it);
    return copy;
}

// A missing device has no children, which lets compare walk a subtree that exists on one side
// only. The pointers returned keep the children alive after the lock is released.
std::vector<DevicePtr> childrenOf(const DevicePtr& device) {
    if (!device) return {};
    Device::LockPtr lock = device->GetLock();
    Hold hold(*lock);
    return std::vector<DevicePtr>(device->ChildrenBegin(), device->ChildrenEnd());
}

// Neither pointer may be null, as both are dereferenced.
bool sameDevice(const DevicePtr& a, const DevicePtr& b) {
    Device::LockPtr lock = a->GetLock();
    Hold hold(*lock);
    return a->IsSameDevice(*b);
}

}  // namespace

// Either side may be null. Two devices that are both present but not the same publish nothing
// themselves, yet their children are still compared. With children Disk and Fan before, and Fan
// and Port now, Disk is deleted, Fan is paired and Port is new.
void EventDelta::compare(EventSubscriber& subscriber, const DevicePtr& previous, const DevicePtr& current) {
    if (!previous || !current)
        publishAppearance(subscriber, previous, current);
    else if (sameDevice(previous, current))
        publishChanges(subscriber, previous, current);

    std::vector<DevicePtr> unmatched = childrenOf(current);
    for (const DevicePtr& before : childrenOf(previous)) {
        DevicePtr match;
        for (auto it = unmatched.begin(); it != unmatched.end(); ++it) {
            if (sameDevice(before, *it)) {
                match = *it;
                // Taking the match out keeps it from pairing twice, and what is left after the
                // outer loop is new. The erase invalidates the iterator, so the loop must end
                // here.
                unmatched.erase(it);
                break;
            }
        }
        // An empty match reports the child as deleted, and the recursion then does the same for
        // everything below it.
        compare(subscriber, before, match);
    }
    for (const DevicePtr& added : unmatched) compare(subscriber, DevicePtr(), added);
}

// Names are taken out of the current set as they are matched, so what remains was added. Before
// {Size=1, State=2} and now {State=3, Mode=4} give three events: Size lost, State from 2 to 3,
// Mode gained.
void EventDelta::publishChanges(EventSubscriber& subscriber, const DevicePtr& previous, const DevicePtr& current) {
    if (!previous || !current) return;
    AttributeMap remaining = attributesOf(*current);
    const AttributeMap before = attributesOf(*previous);
    for (const auto& [name, oldValue] : before) {
        auto found = remaining.find(name);
        if (found == remaining.end()) {
            publishEvent(subscriber, *previous, ATTR_VALUE_EVENT_QUALIFIER_CHANGED_DEVICE, name, oldValue,
                         AttributeValue());
            continue;
        }
        if (!(oldValue == found->second))
            publishEvent(subscriber, *previous, ATTR_VALUE_EVENT_QUALIFIER_CHANGED_DEVICE, name, oldValue,
                         found->second);
        remaining.erase(found);
    }
    for (const auto& [name, newValue] : remaining)
        publishEvent(subscriber, *current, ATTR_VALUE_EVENT_QUALIFIER_CHANGED_DEVICE, name, AttributeValue(),
                     newValue);
}

void EventDelta::publishAppearance(EventSubscriber& subscriber, const DevicePtr& previous, const DevicePtr& current) {
    // The empty attribute name tells publishEvent to put all the device's attributes into the
    // record.
    if (!previous && current)
        publishEvent(subscriber, *current, ATTR_VALUE_EVENT_QUALIFIER_NEW_DEVICE, std::string(), AttributeValue(),
                     AttributeValue());
    else if (previous && !current)
        publishEvent(subscriber, *previous, ATTR_VALUE_EVENT_QUALIFIER_DELETED_DEVICE, std::string(),
                     AttributeValue(), AttributeValue());
}

void EventDelta::publishEvent(EventSubscriber& subscriber, Device& device, const std::string& qualifier,
                              const std::string& attributeName, const AttributeValue& oldValue,
                              const AttributeValue& newValue) {
    AttributeSource record;
    const AttributeMap attributes = attributesOf(device);
    auto textOf = [&attributes](const char* name) {
        auto found = attributes.find(name);
        return found == attributes.end() ? std::string() : found->second.toString();
    };
    // Only appearance events carry the device's full attributes; a change event has just the
    // fields stored below.
    if (attributeName.empty())
        for (const auto& attribute : attributes)
            if (!attribute.second.toString().empty()) record.setAttribute(attribute);

    // Empty values are left out, so the record of a lost attribute has no new value, and that of a
    // gained one no old value.
    auto store = [&record](const char* name, const AttributeValue& value) {
        if (!value.toString().empty()) record.setAttribute(Attribute(name, value));
    };
    store(ATTR_NAME_EVENT_TIME_STAMP, Common::time().toString());
    store(ATTR_NAME_TYPE, textOf(ATTR_NAME_TYPE));
    store(ATTR_NAME_EVENT_QUALIFIER, qualifier);
    store(ATTR_NAME_UNIQUE_ID, textOf(ATTR_NAME_UNIQUE_ID));
    store(ATTR_NAME_ATTR_NAME, attributeName);
    store(ATTR_NAME_OLD_VALUE, oldValue);
    store(ATTR_NAME_NEW_VALUE, newValue);
    // The record ends with this call, so a subscriber that wants to keep it needs its own copy.
    subscriber.onEvent(record);
}

}  // namespace Core
