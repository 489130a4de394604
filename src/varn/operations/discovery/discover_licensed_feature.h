#pragma once
// "OPERATION_DISCOVER_LICENSED_FEATURE": the one optional feature that an
// array controller's firmware family has, as a Schema::LicensedFeature
// child: active or not, built in or enabled by a key, and, when one of the
// controller's key records (discover_license_key.h) names the feature,
// that key's text, status, entry date and items.
//
//   family                                   condition                     code        name suffix   enabled by
//   QUENDREL, PORVATH, GONTRA, OEM1, NUVREL  -                             "VLF MR02"  DREVEL        SSD_CACHING_ENABLED
//   TEMBRAI                                  firmware 4.59 or later        "VLF MR02"  DREVEL        SSD_CACHING_ENABLED
//   TEMBRAI                                  firmware below 4.59           "VLF MR02"  MURNEL_2      VOMU2_ENABLED
//   KIRROW                                   -                             "VLF MR01"  MURNEL_1      DRIVE_ERASE_ENABLED
//   SKALDOR                                  keys and SKALDOR_SAS supported "SKD MR01" SKALDOR_SAS   SKALDOR_SAS_ENABLED
//   ORVENNA                                  keys and hot plug supported   "ORV MR01"  ORVENNA_HOT_PLUG FIRMWARE_ENABLES_ORVENNA_HOTPLUG
#include <span>
#include <string>

#include "varn/operations/discovery/discover_operation.h"
#include "varn/schema/array_controller.h"

namespace Operations {

// The feature with its attributes, from the key-records reply (zeros when
// none was read), not yet in the tree.
Common::shared_ptr<Core::Device> buildLicensedFeature(std::span<const std::uint8_t> keyRecordsReply,
                                                      const std::string& featureCode, bool enabled,
                                                      const std::string& featureName);

class DiscoverLicensedFeature : public Schema::VisitorArrayController,
                                public DiscoverOperation<DiscoverLicensedFeature> {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_LICENSED_FEATURE";
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    // Unless an online firmware activation runs.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
