/*
 * Decides from a controller's name, firmware family and firmware version whether SES firmware may
 * be flashed through it and whether a SEP reset is allowed. controllerFirmwareOf gathers the three
 * values from the device, and admitsSesFirmwareFlash and admitsSepReset each match them against
 * their own rule table. SepOwnerFilter and arrayControllerFrom supply the devices to be judged:
 * the owning controller, and the array controller found from it.
 */
#include "varn/operations/flash/sep_controller_firmware_rules.h"

#include <algorithm>
#include <initializer_list>

#include "varn/core/device.h"
#include "varn/core/device_finder.h"
#include "varn/operations/flash/sep_product_tables.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/operations/flash/write_flash_sep_firmware.h"

namespace Operations {
namespace {

constexpr const char* kFamilyPrefix = "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_";

// The lists do not own their elements, so a Rule is built inside the call to admits and used up
// there; a stored copy could point at arrays that are gone.
struct Rule {
    std::initializer_list<const char*> models;    // by controller name; empty: by family
    std::initializer_list<const char*> families;  // names after the prefix
    float minimum;                                // below 0: any version
};

// A match by name or by family is enough, and the version must then reach the minimum. A rule with
// both lists empty matches nothing.
bool holds(const Rule& rule, const ControllerFirmware& c) {
    const bool byModel = std::any_of(rule.models.begin(), rule.models.end(),
                                     [&](const char* model) { return c.name == model; });
    const bool byFamily = std::any_of(rule.families.begin(), rule.families.end(), [&](const char* family) {
        return c.family == std::string(kFamilyPrefix) + family;
    });
    return (byModel || byFamily) && (rule.minimum < 0.0f || c.version >= rule.minimum);
}

// Rules only admit, they never exclude: a controller below the minimum of its model's rule still
// passes if a rule for its family accepts it.
bool admits(std::initializer_list<Rule> rules, const ControllerFirmware& c) {
    return std::any_of(rules.begin(), rules.end(), [&](const Rule& rule) { return holds(rule, c); });
}

}  // namespace

Common::shared_ptr<Core::Device> arrayControllerFrom(const Common::shared_ptr<Core::Device>& owner) {
    if (!owner) return Common::shared_ptr<Core::Device>();
    Core::DeviceFinder finder(owner);
    finder.addAttribute("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER"));
    return finder.find(Core::DeviceFinder::Subtree);
}

Core::FilterReturn SepOwnerFilter::apply(Common::shared_ptr<Core::Device> device) {
    const Common::shared_ptr<Core::Device> owner = device ? findOwningController(device) : nullptr;
    // judge is reached only with a device and an owner that are both non-null.
    if (owner) return judge(device, owner);
    Core::FilterReturn verdict;
    verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    return verdict;
}

ControllerFirmware controllerFirmwareOf(const Core::Device* controller) {
    ControllerFirmware c;
    if (controller == nullptr) return c;
    if (controller->hasAttribute("ATTR_NAME_FIRMWARE_VERSION")) {
        c.version = revisionNumber(controller->getAttributeString("ATTR_NAME_FIRMWARE_VERSION"));
        c.name = controller->getAttributeString("ATTR_NAME_CONTROLLER_NAME");
    }
    // Read even when there is no firmware version, because the rules with a negative minimum need
    // the family alone.
    c.family = controller->getAttributeString("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY");
    return c;
}

// A VESHTAL controller at 2.00 passes its minimum of 1.94, while one at 1.90 is refused; PORVATH
// passes at any version.
bool admitsSesFirmwareFlash(const ControllerFirmware& c) {
    return admits({{{kSepFlashControllerModelA}, {}, 1.72f},
                   {{}, {"VESHTAL"}, 1.94f},
                   {{}, {"KIRROW"}, 1.54f},
                   {{kSepFlashControllerModelB}, {}, 2.49f},
                   {{}, {"OSKEL_ULVANE"}, 1.54f},
                   {{}, {"TEMBRAI"}, 0.02f},
                   {{}, {"QUENDREL"}, 0.01f},
                   {{}, {"PORVATH", "GONTRA", "OEM1", "NUVREL"}, -1.0f}},
                  c);
}

// Same as the flash table except that the VESHTAL and KIRROW families give way to model names with
// the same minimums, 1.94 and 1.54. A VESHTAL controller at 2.00 whose name is not listed may thus
// be flashed through but not used for a reset. The other minimums appear in both tables, so a
// change to one calls for a look at the other.
bool admitsSepReset(const ControllerFirmware& c) {
    return admits({{{"KV R-110", "KV R-112", "KV R-114", "KV R-116", "KV R-118"}, {}, 1.94f},
                   {{kSepFlashControllerModelA}, {}, 1.72f},
                   {{"KV R-200", "KV R-210", "KV R-220", "KV R-230", "KV R-240", "KV R-250"}, {}, 1.54f},
                   {{kSepFlashControllerModelB}, {}, 2.49f},
                   {{}, {"OSKEL_ULVANE"}, 1.54f},
                   {{}, {"TEMBRAI"}, 0.02f},
                   {{}, {"QUENDREL"}, 0.01f},
                   {{}, {"PORVATH", "GONTRA", "OEM1", "NUVREL"}, -1.0f}},
                  c);
}

}  // namespace Operations
