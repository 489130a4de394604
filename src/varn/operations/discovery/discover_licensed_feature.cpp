/*
 * Gives an array controller its LicensedFeature child. The visit first reads the key records, if
 * the controller supports keys, then lets chooseFeature turn the firmware family and a few yes/no
 * attributes into a code, a name and an enabled flag. buildLicensedFeature joins the two: the flag
 * sets the status, and the first key record carrying the code adds the key's details. A failed or
 * skipped read is no error, because the zero-filled reply holds no records and the child is then
 * built from the attributes alone.
 */
#include "varn/operations/discovery/discover_licensed_feature.h"

#include <cstdlib>
#include <vector>

#include "varn/commands/controller_command.h"
#include "varn/common/debug_log.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/operations/discovery/discover_license_key.h"
#include "varn/schema/licensed_feature.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

const char* const kFamilyPrefix = "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_";
const char* const kNamePrefix = "ATTR_VALUE_LICENSED_FEATURE_NAME_";
const char* const kStatus = "ATTR_NAME_LICENSED_FEATURE_STATUS";
const char* const kMethod = "ATTR_NAME_LICENSED_FEATURE_ENABLE_METHOD";
const char* const kByKey = "ATTR_VALUE_LICENSED_FEATURE_ENABLE_METHOD_KEY";

void publishText(Core::Device& device, const std::string& name, const std::string& value) {
    publishAttribute(&device, Core::Attribute(name, Core::AttributeValue(value)), false);
}

bool keysSupported(Core::Device& controller) {
    return controller.hasAttributeValue("ATTR_NAME_LICENSE_KEYS_SUPPORTED", "ATTR_VALUE_LICENSE_KEYS_SUPPORTED_TRUE");
}

// The yes/no attribute X holds ATTR_VALUE_X_TRUE.
bool yes(Core::Device& controller, const std::string& suffix) {
    // One suffix builds both sides: "VOMU2_ENABLED" tests ATTR_NAME_VOMU2_ENABLED against
    // ATTR_VALUE_VOMU2_ENABLED_TRUE, so an attribute holding another value counts as no.
    return controller.hasAttributeValue("ATTR_NAME_" + suffix, "ATTR_VALUE_" + suffix + "_TRUE");
}

// The number at the start of the version text, rounded to single precision.
double firmwareVersion(const std::string& text) { return static_cast<float>(std::atof(text.c_str())); }

// The outcome of chooseFeature. A null code means the controller has no feature to publish, and
// visit tests for it before building anything; the other fields mean nothing then.
struct Feature {
    const char* code = nullptr;
    std::string name;
    bool enabled = false;
};

// Compares the family attribute with the full prefixed value, so an unlisted family falls through
// every branch and the default Feature with its null code comes back.
Feature chooseFeature(Core::Device& controller) {
    const std::string family = controller.getAttributeString("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY");
    auto is = [&](const char* name) { return family == std::string(kFamilyPrefix) + name; };
    Feature feature;
    // The version is rounded to float but compared with the double 4.59. This works at the
    // boundary because the float nearest to 4.59 is about 4.59000015, so firmware "4.59" passes
    // and "4.58" does not. A text that starts with no number reads as 0 and takes the older
    // TEMBRAI branch below.
    if (is("QUENDREL") || is("PORVATH") || is("GONTRA") || is("OEM1") || is("NUVREL") ||
        (is("TEMBRAI") && firmwareVersion(controller.getAttributeString("ATTR_NAME_FIRMWARE_VERSION")) >= 4.59)) {
        feature = {"VLF MR02", std::string(kNamePrefix) + "DREVEL", yes(controller, "SSD_CACHING_ENABLED")};
    } else if (is("TEMBRAI")) {
        // Must stay after the test above, which has already taken TEMBRAI at 4.59 or later; only
        // older firmware gets here.
        feature = {"VLF MR02", std::string(kNamePrefix) + "MURNEL_2", yes(controller, "VOMU2_ENABLED")};
    } else if (is("KIRROW")) {
        feature = {"VLF MR01", std::string(kNamePrefix) + "MURNEL_1", yes(controller, "DRIVE_ERASE_ENABLED")};
    } else if (is("SKALDOR")) {
        // When either condition fails the feature keeps its null code, so an unsupported feature
        // gives no child at all rather than one marked as not licensed.
        if (keysSupported(controller) && yes(controller, "SKALDOR_SAS_SUPPORTED"))
            feature = {"SKD MR01", std::string(kNamePrefix) + "SKALDOR_SAS", yes(controller, "SKALDOR_SAS_ENABLED")};
    } else if (is("ORVENNA")) {
        if (keysSupported(controller) && yes(controller, "FIRMWARE_SUPPORTS_ORVENNA_HOTPLUG"))
            feature = {"ORV MR01", std::string(kNamePrefix) + "ORVENNA_HOT_PLUG",
                       yes(controller, "FIRMWARE_ENABLES_ORVENNA_HOTPLUG")};
    }
    return feature;
}

}  // namespace

Common::shared_ptr<Core::Device> buildLicensedFeature(std::span<const std::uint8_t> keyRecordsReply,
                                                      const std::string& featureCode, bool enabled,
                                                      const std::string& featureName) {
    Common::shared_ptr<Core::Device> feature(new Schema::LicensedFeature(featureCode));
    publishText(*feature, "ATTR_NAME_LICENSED_FEATURE_NAME", featureName);
    // This status comes from the enabled flag alone. A matching key record below can still turn
    // NOT_LICENSED into INACTIVE, so this has to be published first.
    publishText(*feature, kStatus,
                enabled ? "ATTR_VALUE_LICENSED_FEATURE_STATUS_ACTIVE" : "ATTR_VALUE_LICENSED_FEATURE_STATUS_NOT_LICENSED");
    // A reply of zeros has a record length of 0, hence no records, and the loop is skipped. Each
    // record's bytes are a span that owns nothing, so the reply must stay alive until the items
    // have been read.
    for (const KeyRecord& record : keyRecords(keyRecordsReply)) {
        // The match is exact. A code such as "VLF MR02" fills all 8 characters of the record's
        // name field.
        if (record.featureName != featureCode) continue;
        // Registered before the key text is published, so that a line logged during publishing is
        // already masked.
        Common::addDebugLogSecret(record.keyText);
        publishText(*feature, kMethod, kByKey);
        publishText(*feature, "ATTR_NAME_LICENSE_KEY", record.keyText);
        const std::string keyStatus = keyStatusText(record.statusFlags, "ATTR_VALUE_LICENSE_KEY_STATUS_");
        publishText(*feature, "ATTR_NAME_LICENSE_KEY_STATUS", keyStatus);
        // Only a feature that is off is downgraded. With status flags 10h the key reads
        // KEY_EXPIRED and the feature becomes INACTIVE; a feature that is on stays ACTIVE whatever
        // its key says, and one that is off with an OK key stays NOT_LICENSED.
        if (!enabled && keyStatus != "ATTR_VALUE_LICENSE_KEY_STATUS_OK")
            publishText(*feature, kStatus, "ATTR_VALUE_LICENSED_FEATURE_STATUS_INACTIVE");
        publishText(*feature, "ATTR_NAME_LICENSE_KEY_ENTRY_DATE", record.entryDate);
        for (const KeyItem& item : keyItems(record.bytes)) {
            switch (item.type) {
            case 1: publishText(*feature, "ATTR_NAME_LICENSE_KEY_VERSION", std::to_string(item.value)); break;
            case 4:
                publishText(*feature, "ATTR_NAME_LICENSE_KEY_TYPE",
                            licenseTypeText(item.value, "ATTR_VALUE_LICENSE_KEY_TYPE_"));
                break;
            case 5: publishText(*feature, "ATTR_NAME_TRANSACTION_DATE", transactionDateText(item.value)); break;
            case 6: publishText(*feature, "ATTR_NAME_TRANSACTION_NUMBER", std::to_string(item.value)); break;
            // A seat count of 0 stands for no limit and is published as a named value, not as the
            // number.
            case 7:
                publishText(*feature, "ATTR_NAME_SITE_LICENSE_SEATS",
                            item.value == 0 ? "ATTR_VALUE_SITE_LICENSE_SEATS_UNLIMITED" : std::to_string(item.value));
                break;
            case 8: publishText(*feature, "ATTR_NAME_DEMO_LICENSE_DAYS", std::to_string(item.value)); break;
            case 9: publishText(*feature, "ATTR_NAME_BETA_LICENSE_DAYS", std::to_string(item.value)); break;
            // The attribute takes a list, here with a single entry chosen by bit 3: 0Ah has it set
            // and gives LITE, 07h does not and gives FULL.
            case 10: {
                Common::list<Core::AttributeValue> mask;
                mask.push_back(Core::AttributeValue((item.value & 0x08) ? "ATTR_VALUE_FEATURE_MASK_LITE_VERSION"
                                                                          : "ATTR_VALUE_FEATURE_MASK_FULL_VERSION"));
                publishAttribute(feature.get(), Core::Attribute("ATTR_NAME_FEATURE_MASK", Core::AttributeValue(mask)),
                                 false);
                break;
            }
            default: break;  // products, product versions and the checksum are not the feature's
            }
        }
        // The first matching record settles the feature; a later record with the same name is not
        // looked at.
        return feature;
    }
    // Reached only when no record names the feature. Being enabled without a key means it is built
    // in, with the full mask; otherwise a key is the way to enable it.
    if (enabled) {
        publishText(*feature, "ATTR_NAME_FEATURE_MASK", "ATTR_VALUE_FEATURE_MASK_FULL_VERSION");
        publishText(*feature, kMethod, "ATTR_VALUE_LICENSED_FEATURE_ENABLE_METHOD_BUILTIN");
    } else {
        publishText(*feature, kMethod, kByKey);
    }
    return feature;
}

Common::shared_ptr<Core::Filter> DiscoverLicensedFeature::pFilterImpl() {
    class DiscoverLicensedFeatureFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            return runFilterChain(device, FilterOFAStatus(false));
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverLicensedFeatureFilter());
}

Core::OperationReturn DiscoverLicensedFeature::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result;
    // Zero-filled up front, so that unsupported keys or a failed command leave a reply that parses
    // as holding no records.
    std::vector<std::uint8_t> records(SenseKeyRecordsTrait::length, 0);
    if (keysSupported(controller)) {
        SenseControllerCommand<SenseKeyRecordsTrait> sense;
        // The reply is copied out because the command object, which hands out the data pointer,
        // ends with this block.
        if (sense.execute(static_cast<BMICDevice&>(controller))) records.assign(sense.data(), sense.data() + sense.dataLength());
    }
    const Feature feature = chooseFeature(controller);
    if (feature.code != nullptr)
        publish(controller, buildLicensedFeature(records, feature.code, feature.enabled, feature.name));
    return result;
}

}  // namespace Operations
