/*
 * Builds the tree of RAID levels and stripe sizes that a controller can offer. raidLevelCapability
 * screens the device and passes it to buildRaidLevelCapability, which searches for the array
 * controller below the owner, picks a stripe profile by name and firmware family, and combines the
 * profile's limits with the limits found in the controller's attributes. Each offered level then
 * goes through addRaidLevelCapability, which writes the series of sizes. Nothing is kept between
 * calls, so the result is only as current as the attributes published on the controller
 * beforehand.
 */
#include "varn/operations/readers/raid_level_capability.h"

#include <algorithm>

#include "varn/core/device_finder.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

constexpr const char* kArrayControllerType = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";
constexpr const char* kFamilyPrefix = "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_";
// In 512-byte blocks, so 16 is 8 KB. It serves when the controller names no minimum and also
// replaces a minimum of 0.
constexpr std::uint16_t kDefaultMinimum = 16;
// Limits only the reported parity maxima; a reported mirror maximum is limited by the profile's
// mirrorCap instead.
constexpr std::uint16_t kReportedMaximumCap = 2048;

// The defaults are text because they are compared with the decimal text of each size. A default
// that is not one of the generated sizes leaves the level without a flagged instance.
struct StripeProfile {
    const char* mirrorDefault;
    const char* raid5Default;
    const char* raid6Default;
    const char* raid50Default;
    const char* raid60Default;
    std::uint16_t mirrorCap;
    std::uint16_t parityMaximumWithoutMaxima;
};

constexpr StripeProfile kOrvenna{"256", "128", "32", "32", "32", 512, 512};
constexpr StripeProfile kSkaldorLodrix{"512", "128", "128", "32", "32", 512, 512};
constexpr StripeProfile kKirrow{"512", "512", "512", "512", "512", 512, 512};
// Differs from kKirrow only in mirrorCap: a reported mirror maximum of 1024 stays 1024 here but
// becomes 512 there.
constexpr StripeProfile kWideMirror{"512", "512", "512", "512", "512", 2048, 512};
constexpr StripeProfile kParity128{"256", "128", "32", "32", "32", 512, 512};
constexpr StripeProfile kOther{"256", "32", "32", "32", "32", 512, 128};

bool familyIn(const std::string& family, std::initializer_list<const char*> suffixes) {
    for (const char* suffix : suffixes)
        if (family == std::string(kFamilyPrefix) + suffix) return true;
    return false;
}

// The order of the tests decides: a controller named ORVENNA gets its own profile whatever its
// family. The returned reference points to a constant at namespace scope, so callers may keep it.
const StripeProfile& stripeProfile(const std::string& name, const std::string& family) {
    if (name == "ATTR_VALUE_CONTROLLER_NAME_ORVENNA") return kOrvenna;
    if (familyIn(family, {"SKALDOR", "LODRIX"})) return kSkaldorLodrix;
    if (familyIn(family, {"KIRROW"})) return kKirrow;
    if (familyIn(family, {"TEMBRAI", "QUENDREL", "PORVATH", "GONTRA", "OEM1", "NUVREL"})) return kWideMirror;
    if (familyIn(family, {"VESHTAL", "OSKEL_ULVANE", "YORVITH"}) ||
        std::find(ParityDefault128ControllerNames.begin(), ParityDefault128ControllerNames.end(), name) !=
            ParityDefault128ControllerNames.end())
        return kParity128;
    return kOther;
}

// The attribute as an unsigned 16-bit number: 0 when absent or held as
// anything else.
std::uint16_t word(Core::Device& device, const char* name) {
    if (!device.hasAttribute(name)) return 0;
    Core::AttributeValue value = device.getAttribute(name);
    const std::uint16_t* held = value.any().as<std::uint16_t>();
    return held ? *held : 0;
}

Common::shared_ptr<Core::Capability> stringClass(const char* name) {
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(
        Core::AttributeValue(name), Core::AttributeValue("ATTR_VALUE_INSTANCE_TYPE_STRING"),
        Core::AttributeValue("ATTR_VALUE_CARDINALITY_SINGLE"), Core::AttributeValue("ATTR_VALUE_ACTION_NONE"),
        Core::AttributeValue("ATTR_VALUE_INSTANCE_RANGE_CLOSED")));
}

Common::shared_ptr<Core::Capability> emptyRoot() {
    return Common::shared_ptr<Core::Capability>(new Core::Capability());
}

}  // namespace

// With minimum 16, maximum 128 and default "32", the block sizes are 16, 32, 64 and 128, the KB
// sizes are 8, 16, 32 and 64, and the second instance of both is flagged. If the minimum is above
// the maximum, the level is still added, with both size classes empty.
void addRaidLevelCapability(Core::Capability& raidClass, const std::string& level, std::uint16_t minimum,
                            std::uint16_t maximum, const std::string& defaultSize) {
    Common::shared_ptr<Core::Capability> levelInstance(
        new CapabilityInstance(Core::AttributeValue(level), false, false));
    raidClass.add(levelInstance);
    Common::shared_ptr<Core::Capability> blocks = stringClass("ATTR_NAME_STRIPE_SIZE");
    Common::shared_ptr<Core::Capability> kilobytes = stringClass("ATTR_NAME_STRIPE_SIZE_KB");
    levelInstance->add(blocks);
    levelInstance->add(kilobytes);
    // Doubling from 0 would never pass the maximum: 0 counts as the default minimum.
    for (std::uint64_t n = minimum == 0 ? kDefaultMinimum : minimum; n <= maximum; n *= 2) {
        // The counter has 64 bits, so doubling beyond a maximum near 65535 ends the loop instead
        // of wrapping round to a small number.
        bool isDefault = std::to_string(n) == defaultSize;
        blocks->add(Common::shared_ptr<Core::Capability>(
            new CapabilityInstance(Core::AttributeValue(n), isDefault, false)));
        // Two blocks make one KB, so 256 blocks become 128. The default flag was decided on the
        // block size and is reused, which keeps both classes flagging the same step.
        kilobytes->add(Common::shared_ptr<Core::Capability>(
            new CapabilityInstance(Core::AttributeValue(std::uint64_t(n >> 1)), isDefault, false)));
    }
}

Common::shared_ptr<Core::Capability> buildRaidLevelCapability(Common::shared_ptr<Core::Device> device) {
    Common::shared_ptr<Core::Capability> root = emptyRoot();
    Common::shared_ptr<Core::Device> owner = findOwningController(std::move(device));
    if (!owner) return root;
    Core::DeviceFinder finder(owner);
    finder.addAttribute(Core::ATTR_NAME_TYPE, Core::AttributeValue(kArrayControllerType));
    Common::shared_ptr<Core::Device> found = finder.find(Core::DeviceFinder::Subtree);
    // The raw pointer refers to the device held by found, so found has to stay in scope until the
    // tree is complete.
    auto* controller = dynamic_cast<Schema::ArrayController*>(found.get());
    if (controller == nullptr) return root;

    std::string name = controller->getAttributeString("ATTR_NAME_CONTROLLER_NAME");
    std::string family = controller->getAttributeString("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY");
    const StripeProfile& profile = stripeProfile(name, family);

    std::uint16_t mirrorMaximum = 512, raid5Maximum = profile.parityMaximumWithoutMaxima,
                  raid6Maximum = profile.parityMaximumWithoutMaxima;
    // A nonzero mirror maximum is the sign that the controller reports maxima, and only then are
    // the parity ones read. With a mirrorCap of 512, a reported 1024 becomes 512, while a reported
    // parity maximum of 4096 becomes 2048.
    if (std::uint16_t reported = word(*controller, "ATTR_NAME_RAID_01_STRIPE_SIZE"); reported != 0) {
        mirrorMaximum = std::min(reported, profile.mirrorCap);
        raid5Maximum = std::min(word(*controller, "ATTR_NAME_RAID_45_STRIPE_SIZE"), kReportedMaximumCap);
        raid6Maximum = std::min(word(*controller, "ATTR_NAME_RAID_6_STRIPE_SIZE"), kReportedMaximumCap);
    }
    std::uint16_t mirrorMinimum = kDefaultMinimum, parityMinimum = kDefaultMinimum;
    // The minimum attributes count only when this flag is true. One that is present but not a
    // 16-bit number reads as 0, which addRaidLevelCapability turns back into 16.
    if (controller->isTrue("ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED")) {
        if (controller->hasAttribute("ATTR_NAME_MIN_RAID_0_1_STRIP_SIZE"))
            mirrorMinimum = word(*controller, "ATTR_NAME_MIN_RAID_0_1_STRIP_SIZE");
        if (controller->hasAttribute("ATTR_NAME_MIN_PARITY_STRIP_SIZE"))
            parityMinimum = word(*controller, "ATTR_NAME_MIN_PARITY_STRIP_SIZE");
    }

    Common::shared_ptr<Core::Capability> raid = stringClass("ATTR_NAME_RAID");
    root->add(raid);
    bool adm = controller->IsRAIDADMSupported();
    bool parity = controller->IsParityRAIDSupported();
    // RAID 0 and the mirrored levels share one minimum, maximum and default, so only the level
    // name varies.
    auto mirrorLevel = [&](const char* level) {
        addRaidLevelCapability(*raid, level, mirrorMinimum, mirrorMaximum, profile.mirrorDefault);
    };
    mirrorLevel("ATTR_VALUE_RAID_0");
    mirrorLevel("ATTR_VALUE_RAID_1");
    if (adm) mirrorLevel("ATTR_VALUE_RAID_1ADM");
    mirrorLevel("ATTR_VALUE_RAID_10");
    if (adm) mirrorLevel("ATTR_VALUE_RAID_10ADM");
    // Each parity level needs its own flag as well as general parity support. RAID 50 shares the
    // RAID 5 maximum and RAID 60 the RAID 6 one, but the defaults are separate: under kParity128,
    // RAID 5 defaults to 128 and RAID 50 to 32.
    if (parity) {
        if (controller->IsRAID5Supported())
            addRaidLevelCapability(*raid, "ATTR_VALUE_RAID_5", parityMinimum, raid5Maximum, profile.raid5Default);
        if (controller->isTrue("ATTR_NAME_IS_OZM_SUPPORTED"))
            addRaidLevelCapability(*raid, "ATTR_VALUE_RAID_6", parityMinimum, raid6Maximum, profile.raid6Default);
        if (controller->isTrue("ATTR_NAME_RAID_50_ENABLED"))
            addRaidLevelCapability(*raid, "ATTR_VALUE_RAID_50", parityMinimum, raid5Maximum, profile.raid50Default);
        if (controller->isTrue("ATTR_NAME_RAID_60_ENABLED"))
            addRaidLevelCapability(*raid, "ATTR_VALUE_RAID_60", parityMinimum, raid6Maximum, profile.raid60Default);
    }
    return root;
}

// Both the device and its owner must be array controllers. The cast is tested before
// IsRAIDModeEnabled is called through it, and the device is moved only in the last step because
// the cast pointer still refers to it.
Common::shared_ptr<Core::Capability> raidLevelCapability(Common::shared_ptr<Core::Device> device) {
    Common::shared_ptr<Core::Device> owner = findOwningController(device);
    auto* controller = dynamic_cast<Schema::ArrayController*>(device.get());
    if (!owner || owner->getAttributeString(Core::ATTR_NAME_TYPE) != kArrayControllerType || controller == nullptr ||
        !controller->IsRAIDModeEnabled())
        return emptyRoot();
    return buildRaidLevelCapability(std::move(device));
}

}  // namespace Operations
