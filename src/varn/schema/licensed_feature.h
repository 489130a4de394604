#pragma once
// An optional feature of an array controller, built in or enabled by a
// licence key, a child of the controller. It is known by the feature's
// 8-character code; its discoverer publishes its name
// ("ATTR_NAME_LICENSED_FEATURE_NAME") and status. It carries exactly the
// attributes of its latest discovery.
#include <string>

#include "varn/schema/device_frame.h"

namespace Schema {

class LicensedFeature : public DeviceFrame<LicensedFeature> {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_LICENSED_FEATURE";

    // Publishes "ATTR_NAME_TYPE" only.
    explicit LicensedFeature(const std::string& featureCode);
    LicensedFeature(const LicensedFeature& other) = default;
    ~LicensedFeature() override = default;

    const std::string& GetFeatureCode() const { return featureCode_; }

    // Another licensed feature with the same code.
    bool IsSameDevice(Core::Device& other) override;
    // The parent's key + ",LF:" + the feature code.
    std::string UniqueIdText() override;
    // Drops every attribute and takes nothing over: the merge then leaves
    // exactly the newer copy's attributes.
    void Update(Common::shared_ptr<Core::Device> newer) override;

private:
    std::string featureCode_;
};

using VisitorLicensedFeature = Visitor<LicensedFeature>;

}  // namespace Schema
