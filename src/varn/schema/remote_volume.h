#pragma once
// A volume of an external array, reached through a controller. It has no
// members: its discoverer publishes "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER"
// and "ATTR_NAME_VOLUME_NUMBER" (among others), which make its key.
#include <string>

#include "varn/schema/device_frame.h"

namespace Schema {

class RemoteVolume : public DeviceFrame<RemoteVolume> {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_REMOTE_VOLUME";

    // Publishes "ATTR_NAME_TYPE" only.
    RemoteVolume() = default;
    RemoteVolume(const RemoteVolume& other) = default;
    ~RemoteVolume() override = default;

    // Another remote volume with the same key.
    bool IsSameDevice(Core::Device& other) override;
    // "RV:" + the volume identifier when present, then ",V:" + the volume
    // number when present; no key from above.
    std::string UniqueIdText() override;
};

using VisitorRemoteVolume = Visitor<RemoteVolume>;

}  // namespace Schema
