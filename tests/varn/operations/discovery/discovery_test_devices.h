#pragma once
// Small device classes for the discovery tests: an owner of each controller
// type and a drive, each known by a name, with attributes set by the test.
#include <string>
#include <utility>

#include "varn/common/shared_ptr.h"
#include "varn/core/device.h"
#include "varn/schema/device_frame.h"
#include "varn/schema/mod_root.h"

namespace DiscoveryTest {

using DevicePtr = Common::shared_ptr<Core::Device>;

template <const char* Type, const char* Prefix>
class Named : public Schema::DeviceFrame<Named<Type, Prefix>> {
public:
    static constexpr const char* typeValue = Type;
    explicit Named(std::string name) : name_(std::move(name)) {}
    Named(const Named&) = default;

    bool IsSameDevice(Core::Device& other) override {
        Named* same = this->sameClass(other);
        return same != nullptr && same->name_ == name_;
    }
    std::string UniqueIdText() override { return std::string(Prefix) + name_; }

private:
    std::string name_;
};

inline constexpr char kArrayControllerType[] = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";
inline constexpr char kFailedControllerType[] = "ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER";
inline constexpr char kAdapterType[] = "ATTR_VALUE_TYPE_HBA";
inline constexpr char kDriveType[] = "ATTR_VALUE_TYPE_PHYSICAL_DRIVE";
inline constexpr char kCageType[] = "ATTR_VALUE_TYPE_DRIVE_CAGE";
inline constexpr char kControllerPrefix[] = "AC:";
inline constexpr char kFailedPrefix[] = "FAC:";
inline constexpr char kAdapterPrefix[] = "HBA:";
inline constexpr char kDrivePrefix[] = "PD:";
inline constexpr char kCagePrefix[] = "DC:";

using TestController = Named<kArrayControllerType, kControllerPrefix>;
using TestFailedController = Named<kFailedControllerType, kFailedPrefix>;
using TestAdapter = Named<kAdapterType, kAdapterPrefix>;
using TestDrive = Named<kDriveType, kDrivePrefix>;
using TestCage = Named<kCageType, kCagePrefix>;

inline DevicePtr newRoot() { return (new Schema::ModRoot())->SharedThis(); }

// Attaches the device below the parent and answers it.
inline DevicePtr attach(const DevicePtr& parent, Core::Device* child) {
    DevicePtr pointer(child);
    parent->AddDevice(pointer);
    return pointer;
}

inline void set(const DevicePtr& device, const std::string& name, const std::string& value) {
    device->setAttribute(Core::Attribute(name, value));
}

}  // namespace DiscoveryTest
