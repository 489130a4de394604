/*
 * Reads what an array controller says about itself and publishes it as attributes and states on
 * the controller. Each visit creates a ControllerInfoVisit, whose run reads the identify reply
 * first, then publishes the firmware versions and fetches the feature pages, because later steps
 * depend on them. A bottom-up re-enumeration then publishes only the configuration counts, and
 * those only in RAID mode, while a top-down one goes on to states, family, abilities and a chain
 * of commands in which one failure stops the rest. Reboot status closes both paths. The capability
 * is delegated to raidLevelCapability.
 */
#include "varn/operations/readers/read_array_controller_info.h"

#include <algorithm>
#include <vector>

#include "varn/commands/controller_info_commands.h"
#include "varn/commands/device_access.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/discovery/unread_devices.h"
#include "varn/operations/readers/backup_power_status.h"
#include "varn/operations/readers/cache_status.h"
#include "varn/operations/readers/controller_firmware_versions.h"
#include "varn/operations/readers/controller_marketing_names.h"
#include "varn/operations/readers/controller_mode_support.h"
#include "varn/operations/readers/controller_parameters.h"
#include "varn/operations/readers/configuration_counts.h"
#include "varn/operations/readers/controller_reader_support.h"
#include "varn/operations/readers/feature_page_dispatch.h"
#include "varn/operations/readers/identify_controller_info.h"
#include "varn/operations/readers/management_interfaces.h"
#include "varn/operations/readers/raid_level_capability.h"
#include "varn/operations/readers/reboot_status.h"
#include "varn/operations/readers/ssd_caching_info.h"
#include "varn/operations/readers/subsystem_information.h"
#include "varn/operations/readers/surface_analysis_status.h"
#include "varn/operations/settings/bus_rescan_flags.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/transport/controller_identification.h"

namespace Operations {

namespace {

using Schema::ReplyBytes;

constexpr const char* kFamilyPrefix = "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_";
constexpr const char* kUnknownFamily = "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN";
constexpr const char* kOskelUlvaneFamily = "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OSKEL_ULVANE";
constexpr const char* kStatePrefix = "ATTR_VALUE_CONTROLLER_STATE_";

// Identify reply fields read here (little-endian).
constexpr std::size_t kLogicalDriveCount = 0;       // byte; 255: the 16-bit count at 154
constexpr std::size_t kPmsFlags = 102;              // 16-bit, bit 10 PMS running
constexpr std::size_t kWideLogicalDriveCount = 154;
constexpr std::size_t kFlags = 184;                 // bit 22 expansion ability answered
constexpr std::size_t kReplySize = 196;             // 32-bit
constexpr std::size_t kVendorId = 200, kVendorIdWidth = 8;
constexpr std::size_t kProductId = 208, kProductIdWidth = 16;
constexpr std::size_t kExtendedFlags = 268;         // bit 8 unsupported ZMR mode
constexpr std::size_t kEncryptionFlags = 282;       // bit 0 configuration not locked out
constexpr std::size_t kSecondExtendedFlags = 286;   // bit 7 no cache operations, bit 28 dirty cache
constexpr std::size_t kFamilyId = 389, kFamilyIdWidth = 32;
constexpr std::size_t kMinorHardwareRevision = 556;
constexpr std::size_t kCurrentPower = 1580;         // subsystem reply, 32-bit milliwatts

// The controller's line among the devices it could not read while its
// identity cannot be read.
constexpr const char* kUnreadIdentityKey = "Controller: its identity could not be read";

template <std::size_t N>
bool listed(const std::array<const char*, N>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string state(const char* name) { return std::string(kStatePrefix) + name; }

// A fixed-width text field up to its first NUL; bytes beyond the reply are
// not read.
std::string textField(ReplyBytes reply, std::size_t offset, std::size_t width) {
    // This test must come first, because the subtraction below is unsigned and would wrap for an
    // offset beyond the reply. For a field at 200 with width 8 in a reply of 204 bytes, only 4
    // bytes are read.
    if (offset >= reply.size()) return {};
    return stringFromField(reply.data() + offset, std::min(width, reply.size() - offset));
}

ReplyBytes bytesOf(const std::vector<std::uint8_t>& buffer) { return ReplyBytes(buffer.data(), buffer.size()); }

template <class Command>
ReplyBytes replyOf(const Command& command) {
    // Covers the command's full dataLength(), which is not the count of bytes that arrived;
    // readIdentity uses receivedLength() where that difference matters.
    return ReplyBytes(command.data(), command.dataLength());
}

void publishText(Core::Device& device, const char* name, const std::string& value) {
    publishAttribute(&device, Core::Attribute(name, value), false);
}

// One visit: the values it holds while it runs.
class ControllerInfoVisit {
public:
    // Keeps a reference, so the controller has to outlive the visit.
    // ReadArrayControllerInfo::visit ensures this by using a temporary for a single call.
    explicit ControllerInfoVisit(Schema::ArrayController& controller) : controller_(controller) {}

    Core::OperationReturn run(bool bottomUp);

private:
    void readIdentity(bool bottomUp);
    void readFeaturePages();
    void topDown();
    void knownFamily();
    void expansionAbilities();
    void detailedReaders(std::uint16_t logicalDriveCount);
    void commandChain();

    // Sends the command into the operation's result while it is a success;
    // answers whether the result still is one afterwards. A read that fails
    // is sent once more before its failure stands.
    template <class Command>
    bool sendIntoResult(Command& command) {
        if (!result_.isSuccess()) return false;
        publishReadStatus(command, &controller_, result_);
        return result_.isSuccess();
    }

    Schema::ArrayController& controller_;
    // The value the operation returns. Only sendIntoResult passes it to a command; the identify
    // and feature page reads use scratch results, so their failures do not show up here.
    Core::OperationReturn result_;
    bool identifyFailed_ = false;
    IdentifyController identifyCommand_;
    ReplyBytes identify_;
    // The bytes of the identify reply that arrived.
    ReplyBytes identifyReceived_;
    // Starts as zeros at full length, so the readers that take the pages still get a buffer of the
    // expected size when the pages were not read.
    std::vector<std::uint8_t> featurePages_ = std::vector<std::uint8_t>(SenseFeaturePagesTrait::length, 0);
    // Means that the controller supports feature pages, not that reading them worked: after a
    // failed read it stays true and featurePages_ is still all zeros.
    bool featurePagesInUse_ = false;
    std::vector<std::uint8_t> subsystem_ = std::vector<std::uint8_t>(SenseSubsystemInformationTrait::length, 0);
    bool raidMode_ = false;
    std::string name_;
    // Filled by topDown, so it is empty throughout a bottom-up visit.
    std::string family_;
};

Core::OperationReturn ControllerInfoVisit::run(bool bottomUp) {
    readIdentity(bottomUp);
    raidMode_ = controller_.IsRAIDModeEnabled();
    name_ = controller_.getAttributeString("ATTR_NAME_CONTROLLER_NAME");
    // Gets only the bytes that arrived, so that no version is taken from the part of the buffer
    // the reply did not reach. It runs before topDown, which compares the firmware version
    // attribute.
    publishFirmwareVersions(controller_, name_, identifyReceived_);
    readFeaturePages();
    if (bottomUp) {
        if (raidMode_) publishConfigurationCounts(controller_);
    } else {
        topDown();
    }
    publishRebootStatus(controller_, identify_);
    return result_;
}

void ControllerInfoVisit::readIdentity(bool bottomUp) {
    // A read that failed, or whose reply ends inside a firmware version
    // field it announces, is sent once more. A second such read names the
    // controller among the devices that could not be read, with the read,
    // and no version is taken from it.
    bool answered = false, whole = false;
    // At most two rounds. A short first reply followed by a full one ends with whole true; two
    // short ones leave answered true and whole false, which the failure text below tells apart
    // from no answer at all.
    for (int attempt = 0; attempt < 2 && !whole; ++attempt) {
        Core::OperationReturn scratch;
        answered = publishCommandStatus(identifyCommand_, &controller_, scratch);
        identifyReceived_ = answered ? ReplyBytes(identifyCommand_.data(), identifyCommand_.receivedLength()) : ReplyBytes();
        whole = answered && holdsFirmwareVersions(identifyReceived_);
        // The retry rule sent it again already.
        if (!answered && hadItsRetries(scratch)) break;
    }
    identifyFailed_ = !whole;
    // Taken after the loop so that it shows the last attempt. It is set even after a failure,
    // because the later steps read it without asking whether the read worked.
    identify_ = replyOf(identifyCommand_);
    // The top-down reading says afresh whether the identity can be read;
    // the bottom-up one only adds that it cannot.
    if (whole && bottomUp) return;
    std::string why;
    // The text stays empty after a whole read, which gets this far only when going top-down. A
    // reply that came but was cut off at 120 bytes adds " (120 bytes)" to the text, while a read
    // without an answer adds no count.
    if (!whole)
        why = std::string(kUnreadIdentityKey) + ": " + identifyControllerFailureText(answered) +
              (answered ? " (" + std::to_string(identifyReceived_.size()) + " bytes)" : "");
    replaceUnreadDevice(controller_, kUnreadIdentityKey, why);
}

void ControllerInfoVisit::readFeaturePages() {
    featurePagesInUse_ = supportsSenseFeaturePages(identify_);
    if (!featurePagesInUse_) return;
    GetSenseFeaturePages pages(allFeaturePagesBlock, 0, 0);
    // A scratch result keeps a failed page read from failing the whole operation and from blocking
    // the command chain, which runs only while result_ is a success.
    Core::OperationReturn scratch;
    publishCommandStatus(pages, &controller_, scratch);
    if (scratch.isSuccess()) featurePages_.assign(pages.data(), pages.data() + pages.dataLength());
}

void ControllerInfoVisit::topDown() {
    // Both switches must allow the scan, and a controller that is not a SCSIDevice is passed over.
    // The rescan comes before anything else is published here.
    if (allowBusScans() && allowDiscoveryBusScans())
        if (auto* scsi = dynamic_cast<SCSIDevice*>(&controller_)) scsi->rescanBus();

    // Status and state are reset before any check below, so that a state from an earlier visit
    // does not outlive its cause. Moving this further down would erase states that this visit has
    // just published.
    publishText(controller_, Core::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_OK");
    controller_.removeAttribute("ATTR_NAME_CONTROLLER_STATE");

    // The family is derived from the name alone and has to be known before the adapter type. The
    // attribute set from it is also what buildRaidLevelCapability and the boot status operation
    // read to choose their rules.
    family_ = controllerFirmwareFamily(name_);
    controller_.setAttribute(Core::Attribute("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", family_));
    controller_.setAttribute(Core::Attribute("ATTR_NAME_CONTROLLER_OEM_ID", controllerOEMId(name_)));
    controller_.setAttribute(Core::Attribute("ATTR_NAME_ADAPTER_TYPE", adapterTypeValue(family_, name_)));

    if (listed(Veshtal204ControllerNames, name_) &&
        controller_.getAttributeString("ATTR_NAME_FIRMWARE_VERSION") == "2.04")
        controller_.PublishControllerState(state("VESHTAL_204_FIRMWARE_NEEDS_UPGRADE"));
    else if (name_ == ATTR_VALUE_CONTROLLER_NAME_GENERIC)
        controller_.PublishControllerState(state("CONTROLLER_NOT_RECOGNIZED"));
    if (replyDwordBit(identify_, kSecondExtendedFlags, 28))
        controller_.PublishControllerState(state("DIRTY_CACHE_NEEDS_FIRMWARE_DOWNGRADE"));

    // An unknown family skips the mode, the detailed readers and the whole command chain, so
    // result_ is then still as it started.
    if (family_ != kUnknownFamily) knownFamily();

    // The product id begins at byte 208, so a reply that gives its size as 208 or less cannot
    // contain it. Both ids are left unpublished in that case.
    if (Schema::replyDword(identify_, kReplySize) > 208) {
        publishText(controller_, "ATTR_NAME_CONTROLLER_VENDOR_ID", textField(identify_, kVendorId, kVendorIdWidth));
        publishText(controller_, "ATTR_NAME_CONTROLLER_PRODUCT_ID",
                    textField(identify_, kProductId, kProductIdWidth));
    }
    publishText(controller_, "ATTR_NAME_MARKETING_NAME", getControllerMarketingName(controller_));
    if (controller_.isTrue("ATTR_NAME_CONTROLLER_SUPPORTS_MARKETING_REV_MINOR_FIELD"))
        publishAttribute(&controller_,
                         Core::Attribute("ATTR_NAME_HARDWARE_REVISION_MINOR",
                                         Core::AttributeValue(Schema::replyByte(identify_, kMinorHardwareRevision))),
                         false);

    // A failed IDENTIFY CONTROLLER leaves nothing of the controller's
    // identity to trust: the controller is marked as for a failed command
    // of the chain. Nothing behind it is looked for then: the devices it
    // lists are named as not read with it.
    // The request whose failure did it stays beside the controller (its
    // state names no request), the same the devices it lists keep.
    controller_.dropUnreadRequest(kUnreadStateKey);
    // Tested after knownFamily because result_ can only fail in the command chain. identifyFailed_
    // is needed beside it, since the identify read reports to a scratch result. The error state is
    // published even when no failed request is on record.
    if (!result_.isSuccess() || identifyFailed_) {
        controller_.PublishControllerState(state("CONTROLLER_COMMUNICATION_ERROR"));
        const std::optional<Common::FailedRequest> failed = Common::lastFailedRequest();
        if (failed) controller_.keepUnreadRequest(kUnreadStateKey, *failed);
        noteListedDevicesUnread(controller_, controller_.scsiAddress(), kUnreadForController);
    }
}

void ControllerInfoVisit::knownFamily() {
    expansionAbilities();

    // For these models the attribute is removed first and put back only when the bit is clear, so
    // its absence means that the configuration is not locked out.
    if (listed(EncryptionLockoutControllerNames, name_)) {
        controller_.removeAttribute("ATTR_NAME_ENCRYPTION_CONFIG_LOCKOUT");
        if (!replyBit(identify_, kEncryptionFlags, 0))
            publishText(controller_, "ATTR_NAME_ENCRYPTION_CONFIG_LOCKOUT", "ATTR_VALUE_ENCRYPTION_CONFIG_LOCKOUT_TRUE");
    }
    // The reply is first asked whether it has the extended flags; without them the bit at this
    // offset would carry no meaning.
    if (hasExtendedControllerFlags(identify_) && replyDwordBit(identify_, kExtendedFlags, 8))
        controller_.PublishControllerState(state("UNSUPPORTED_ZMR_MODE"));
    setYesNo(controller_, "ATTR_NAME_PMS_RUNNING", ((Schema::replyWord(identify_, kPmsFlags) >> 10) & 1u) != 0);

    ReplyBytes pages = bytesOf(featurePages_);
    publishControllerModeSupport(controller_, identify_, pages, featurePagesInUse_);
    if (raidMode_) publishDisabledConfigStatus(controller_, identify_);

    // A byte of 12 means 12 drives. A byte of 255 is a marker, so even exactly 255 drives are
    // counted through the 16-bit field, as are 300.
    std::uint8_t count = Schema::replyByte(identify_, kLogicalDriveCount);
    std::uint16_t logicalDriveCount = count == 255 ? Schema::replyWord(identify_, kWideLogicalDriveCount) : count;

    // The mode is read back from the controller, so this has to follow
    // publishControllerModeSupport. With an unknown mode none of the detailed readers run and no
    // command of the chain is sent, but the management interfaces are still published.
    if (controller_.getAttributeString("ATTR_NAME_CONTROLLER_MODE") == "ATTR_VALUE_CONTROLLER_MODE_UNKNOWN")
        controller_.PublishControllerState(state("UNSUPPORTED_CONTROLLER_MODE"));
    else
        detailedReaders(logicalDriveCount);

    publishManagementInterfaceInfo(controller_);
}

void ControllerInfoVisit::expansionAbilities() {
    // Where feature pages are in use, the page alone decides and the identify bit is not
    // consulted, even if the page read failed; the zeroed buffer is searched then.
    bool supported = featurePagesInUse_
                         ? replyBit(Schema::ArrayController::FindFeaturePage(bytesOf(featurePages_), 4, 1), 4, 0)
                         : replyDwordBit(identify_, kFlags, 22);
    if (!supported) return;
    auto* bmic = dynamic_cast<BMICDevice*>(&controller_);
    SenseExpansionAbility command;
    // Executed directly on the device and not through sendIntoResult, so a failure leaves result_
    // untouched and just ends the method before any ability is set.
    if (bmic == nullptr || !command.execute(*bmic)) return;
    ReplyBytes reply = replyOf(command);
    // The abilities are single bits at the start of the reply, and the cache size is the 32-bit
    // value at byte 4. A first byte of 0x23 has bits 0, 1 and 5 set: volume expansion, stripe
    // migration and powerless transformation are supported, RAID migration and volume extension
    // are not.
    controller_.SetPowerlessTransformationSupported(replyDwordBit(reply, 0, 5));
    controller_.SetTransformationCacheSize(Schema::replyDword(reply, 4));
    setYesNo(controller_, "ATTR_NAME_SENSE_SUPPORT_VOLUME_EXPANSION", replyBit(reply, 0, 0));
    setYesNo(controller_, "ATTR_NAME_SENSE_SUPPORT_STRIPE_MIGRATION", replyBit(reply, 0, 1));
    setYesNo(controller_, "ATTR_NAME_SENSE_SUPPORT_RAID_MIGRATION", replyBit(reply, 0, 2));
    setYesNo(controller_, "ATTR_NAME_SENSE_SUPPORT_VOLUME_EXTENSION", replyBit(reply, 0, 3));
}

void ControllerInfoVisit::detailedReaders(std::uint16_t logicalDriveCount) {
    publishAbnormalLogicalDriveState(controller_, identify_, logicalDriveCount);
    // A false answer ends the detailed reading here, so the command chain is not started either.
    // The abnormal drive state has already been published by then.
    if (!checkLogicalDriveConfigurations(controller_, logicalDriveCount)) return;

    ReplyBytes pages = bytesOf(featurePages_);
    publishIdentifyControllerInfo(controller_, identify_, pages, featurePagesInUse_);
    publishFeaturePages(controller_, identify_, pages, featurePagesInUse_);
    publishMinimumStripSizes(controller_, identify_);

    if (controller_.isTrue("ATTR_NAME_FAMILY_ID_SUPPORTED"))
        publishText(controller_, "ATTR_NAME_FAMILY_ID", textField(identify_, kFamilyId, kFamilyIdWidth));
    if (raidMode_ && controller_.isTrue("ATTR_NAME_SSD_CACHING_ENABLED"))
        publishCacheableDataVolumeSizeRange(controller_);

    commandChain();
}

void ControllerInfoVisit::commandChain() {
    ReplyBytes pages = bytesOf(featurePages_);

    // Goes first because the cache and parameter publishers below take its reply as input. The
    // chain shares result_: if the cache command fails, the subsystem values stay published, but
    // the parameter, surface and MNP commands are not sent.
    SenseSubsystemInformation subsystem;
    if (sendIntoResult(subsystem)) {
        // The reply is copied into a member buffer, and the readers further down work from that
        // copy instead of the command object.
        subsystem_.assign(subsystem.data(), subsystem.data() + subsystem.dataLength());
        publishSubsystemInformation(controller_, bytesOf(subsystem_));
        if (hasSecondExtendedControllerFlags(identify_))
            controller_.setAttribute(Core::Attribute(
                "ATTR_NAME_CONTROLLER_CURRENT_POWER_MW",
                Core::AttributeValue(Schema::replyDword(bytesOf(subsystem_), kCurrentPower))));
    }
    ReplyBytes subsystemReply = bytesOf(subsystem_);

    SenseControllerCacheConfigStatus cache;
    if (sendIntoResult(cache)) {
        setYesNo(controller_, "ATTR_NAME_CACHE_OPERATIONS_SUPPORTED",
                 cacheOperationsSupported(identify_, pages, featurePagesInUse_, replyOf(cache)));
        publishCacheStatus(controller_, replyOf(cache), identify_, subsystemReply, pages, featurePagesInUse_);
        publishBackupPowerStatus(controller_, replyOf(cache));
    }

    SenseControllerParameters parameters;
    if (sendIntoResult(parameters))
        publishControllerParameters(controller_, identify_, replyOf(parameters), subsystemReply, std::string(),
                                    pages, featurePagesInUse_);

    // The remaining commands are for RAID mode only. The family test further down drops just the
    // MNP read, so a command added after it would be skipped for OSKEL_ULVANE as well.
    if (!raidMode_) return;
    SenseSurfaceStatus surface;
    if (sendIntoResult(surface)) publishSurfaceStatus(controller_, identify_, replyOf(surface));
    if (family_ == kOskelUlvaneFamily) return;
    SenseMNPStatus mnp;
    if (sendIntoResult(mnp)) publishMNPStatus(controller_, identify_, replyOf(mnp));
}

}  // namespace

// PELLOR requires the name to be in the list of its own family. A name found only in the GONTRA
// list gives VOREL when the family is NUVREL. The unknown family is answered first and does not
// look at the name.
std::string adapterTypeValue(const std::string& family, const std::string& name) {
    auto familyIs = [&](const char* suffix) { return family == std::string(kFamilyPrefix) + suffix; };
    if (family == kUnknownFamily) return "ATTR_VALUE_ADAPTER_TYPE_GENERIC_ARRAY_CONTROLLER";
    if ((familyIs("PORVATH") && listed(PorvathPellorControllerNames, name)) ||
        (familyIs("GONTRA") && listed(GontraPellorControllerNames, name)) ||
        (familyIs("NUVREL") && listed(NuvrelPellorControllerNames, name)) ||
        (familyIs("OEM1") && listed(Oem1PellorControllerNames, name)))
        return "ATTR_VALUE_ADAPTER_TYPE_PELLOR";
    return "ATTR_VALUE_ADAPTER_TYPE_VOREL";
}

// Three sources are tried in order and the first that applies decides alone. The page must have a
// length above 0 before its bit counts. The identify bit is inverted, so a set bit 7 means not
// supported. The cache reply matters only for controllers that have neither source.
bool cacheOperationsSupported(ReplyBytes identify, ReplyBytes featurePages, bool featurePagesInUse, ReplyBytes cache) {
    if (featurePagesInUse) {
        ReplyBytes page = Schema::ArrayController::FindFeaturePage(featurePages, 1, 1);
        return pageLength(page) > 0 && replyBit(page, 4, 2);
    }
    if (hasSecondExtendedControllerFlags(identify)) return !replyDwordBit(identify, kSecondExtendedFlags, 7);
    return Schema::replyByte(cache, 210) != 0;
}

Core::OperationReturn ReadArrayControllerInfo::visit(Schema::ArrayController& controller) {
    Common::shared_ptr<Core::ReenumerateContext> context = getReenumerateContext();
    // Without a re-enumeration context the visit counts as top-down, so an operation run on its
    // own does the full reading.
    bool bottomUp = context && context->isBottomUp();
    return ControllerInfoVisit(controller).run(bottomUp);
}

Common::shared_ptr<Core::Capability> ReadArrayControllerInfo::pCapabilityImpl(
    Common::shared_ptr<Core::Device> device) {
    return raidLevelCapability(std::move(device));
}

Common::shared_ptr<Core::Filter> ReadArrayControllerInfo::pFilterImpl() {
    class ReadArrayControllerInfoFilter : public Core::Filter {
        // Gives every device the default verdict without looking at it, so a null pointer is
        // harmless here. Screening for the capability is done in raidLevelCapability instead.
        Core::FilterReturn apply(Common::shared_ptr<Core::Device>) override { return Core::FilterReturn(); }
    };
    return Common::shared_ptr<Core::Filter>(new ReadArrayControllerInfoFilter());
}

}  // namespace Operations
