/*
 * Holds the feature code in a member instead of an attribute, so the comparison and the key's
 * suffix stay the same when Update clears the attributes.
 */
#include "varn/schema/licensed_feature.h"

namespace Schema {

LicensedFeature::LicensedFeature(const std::string& featureCode) : featureCode_(featureCode) {}

bool LicensedFeature::IsSameDevice(Core::Device& other) {
    LicensedFeature* same = sameClass(other);
    return same != nullptr && same->featureCode_ == featureCode_;
}

std::string LicensedFeature::UniqueIdText() { return keyBelow(Above::Parent, ",LF:" + featureCode_); }

void LicensedFeature::Update(Common::shared_ptr<Core::Device>) { clearAttributes(); }

}  // namespace Schema
