#pragma once
// Comparing two states of one device subtree and turning every difference
// into an event record for a subscriber: a device that appeared, a device
// that disappeared, an attribute whose value was removed, changed or added.
#include <cstdint>
#include <string>

#include "varn/common/attribute_source.h"
#include "varn/common/attribute_value.h"
#include "varn/common/convertible.h"
#include "varn/common/shared_ptr.h"

namespace Common {

// A moment: the calendar time in seconds and the same moment in local time.
class time : public Convertible {
public:
    // The current moment.
    time();
    explicit time(std::int64_t seconds);
    ~time() override = default;

    std::int64_t seconds() const { return seconds_; }
    // "%04d:%02d:%02d:%02d:%02d:%02d": year, month, day, hour, minute,
    // second, for example "2023:10:11:14:05:09".
    std::string toString() const override;

    // Broken-down local time (the C library's layout).
    std::int32_t second = 0;
    std::int32_t minute = 0;
    std::int32_t hour = 0;
    std::int32_t dayOfMonth = 0;
    std::int32_t month = 0;  // 0 to 11
    std::int32_t yearsSince1900 = 0;
    std::int32_t weekday = 0;
    std::int32_t dayOfYear = 0;
    std::int32_t daylightSaving = 0;

private:
    std::int64_t seconds_ = 0;
};

}  // namespace Common

namespace Core {

class Device;

inline constexpr const char* ATTR_NAME_EVENT_TIME_STAMP = "ATTR_NAME_EVENT_TIME_STAMP";
inline constexpr const char* ATTR_NAME_EVENT_QUALIFIER = "ATTR_NAME_EVENT_QUALIFIER";
inline constexpr const char* ATTR_NAME_ATTR_NAME = "ATTR_NAME_ATTR_NAME";
inline constexpr const char* ATTR_NAME_OLD_VALUE = "ATTR_NAME_OLD_VALUE";
inline constexpr const char* ATTR_NAME_NEW_VALUE = "ATTR_NAME_NEW_VALUE";
inline constexpr const char* ATTR_VALUE_EVENT_QUALIFIER_NEW_DEVICE = "ATTR_VALUE_EVENT_QUALIFIER_NEW_DEVICE";
inline constexpr const char* ATTR_VALUE_EVENT_QUALIFIER_DELETED_DEVICE = "ATTR_VALUE_EVENT_QUALIFIER_DELETED_DEVICE";
inline constexpr const char* ATTR_VALUE_EVENT_QUALIFIER_CHANGED_DEVICE = "ATTR_VALUE_EVENT_QUALIFIER_CHANGED_DEVICE";

// Receives event records.
class EventSubscriber {
public:
    virtual ~EventSubscriber() = default;
    // The record is lent for the duration of the call.
    virtual void onEvent(AttributeSource& record) = 0;
};

// The tree comparer. Each device is read under its own lock; the subscriber
// is called with no device lock held by the comparer.
class EventDelta : public AttributePublisher {
public:
    using DevicePtr = Common::shared_ptr<Device>;

    // Compares the two subtrees (either may be empty) and hands the
    // subscriber one record per difference, in tree order: a device's own
    // events before its children's, the previous children in their order,
    // then the new ones.
    void compare(EventSubscriber& subscriber, const DevicePtr& previous, const DevicePtr& current);
    // The attribute changes between two copies of one device.
    void publishChanges(EventSubscriber& subscriber, const DevicePtr& previous, const DevicePtr& current);
    // A device present on one side only: new or deleted.
    void publishAppearance(EventSubscriber& subscriber, const DevicePtr& previous, const DevicePtr& current);
    // Builds one record and hands it to the subscriber. With an empty
    // attribute name the record carries the device's non-empty attributes.
    void publishEvent(EventSubscriber& subscriber, Device& device, const std::string& qualifier,
                      const std::string& attributeName, const AttributeValue& oldValue,
                      const AttributeValue& newValue);
};

}  // namespace Core
