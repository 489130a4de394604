#pragma once
// A RAID controller: the device that sends the controller commands of
// everything below it, which reaches it through BMICForwardDevice. Its key,
// "AC:" and its identity text, leads the keys of the devices below it.
//
// Besides its identity it keeps the RAID capabilities that its identify
// reply or its feature pages report, the transformation cache size and
// whether it runs in RAID mode, and it keeps its arrays after its other
// children. Its static functions turn reply fields and attributes into the
// attribute values that the discovery and the controller readers publish.
#include <cstdint>
#include <span>
#include <string>

#include "varn/schema/device_frame.h"
#include "varn/schema/reply_fields.h"
#include "varn/transport/concrete_bmic_device.h"
#include "varn/transport/concrete_scsi_device.h"

namespace Schema {

class ArrayController : public DeviceFrame<ArrayController>, public ConcreteBMICDevice, public ConcreteSCSIDevice {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";

    // The address goes to the transports, the drive counts to the BMIC
    // transport; publishes "ATTR_NAME_TYPE" only.
    ArrayController(const std::string& address, std::uint16_t maxLogicalDrives, std::uint16_t maxPhysicalDrives,
                    const std::string& identityText);
    ArrayController(const ArrayController& other) = default;
    ~ArrayController() override = default;

    // The identity text of the controller at a device address: the decimal
    // CRC-32 of a zero-filled 256-byte buffer holding at most 255
    // characters of the trimmed slot (field 5), ":", the PCI location
    // (field 15), ":", the base identifier (field 3).
    static std::string MakeIdentityText(const std::string& address);

    // Another controller with the same identity text.
    bool IsSameDevice(Core::Device& other) override;
    // "AC:" + the identity text.
    std::string UniqueIdText() override;
    // From a rediscovered controller: all attributes dropped (the merge then
    // brings the newer copy's), every member but the identity taken over.
    // A device of another class changes nothing.
    void Update(Common::shared_ptr<Core::Device> newer) override;
    // Arrays after all other children; each group in order of arrival.
    bool AddChild(Common::shared_ptr<Core::Device> child) override;

    // Sets the RAID capability flags from feature page 2, subpage 1 (when
    // feature pages are in use) or from the identify-controller reply, and
    // the RAID-mode flag from the controller mode of the identify reply.
    void SetRAIDCapabilities(ReplyBytes identifyReply, ReplyBytes featurePages, bool featurePagesInUse);
    // "ATTR_NAME_STATUS" = "ATTR_VALUE_STATUS_NOT_OK", then
    // "ATTR_NAME_CONTROLLER_STATE" = the state.
    void PublishControllerState(const std::string& state);

    bool IsParityRAIDSupported();
    bool IsRAIDADMSupported();
    bool IsRAID5Supported();
    // In 512-byte blocks.
    std::uint32_t GetTransformationCacheSize();
    void SetTransformationCacheSize(std::uint32_t blocks);
    bool HasTransformationCache();
    bool IsPowerlessTransformationSupported();
    void SetPowerlessTransformationSupported(bool supported);
    // RAID-only attributes are published only while it is set.
    bool IsRAIDModeEnabled();

    // "ATTR_VALUE_ARRAY_DRIVE_" + interface + media + the managed-SED kind
    // (when the drive's controller manages SEDs) + "_SMR_DM" + "_4K", from
    // the drive's attributes; empty for no drive.
    static std::string ArrayDriveTypeValue(Core::Device* drive);
    // "ATTR_NAME_OFA_STATUS" is present and is not one of the not-running
    // values.
    static bool IsOFARunning(Core::Device* device);
    // "ATTR_NAME_OFA_STATUS" is initiate-delaying or initiate-pending.
    static bool IsOFAInitiatePending(Core::Device* device);
    // The share of the cache that may serve writes, in percent (0 to 100):
    // 100 for mode 0 and for mode 2 with no-battery write cache enabled;
    // otherwise the battery-backed share of "ATTR_NAME_CACHE_SIZE_TOTAL"
    // rounded down to a multiple of 5, and 100 when the total is unknown.
    static double MaxWriteCachePercent(Core::Device* controller, int mode);
    static std::string ExpandPriorityValue(std::uint16_t field, std::uint8_t priority);
    static std::string RebuildPriorityValue(bool rapidRebuild, std::uint16_t field, std::uint8_t priority);
    // "ATTR_VALUE_OSKEL_SUPPORT_" + the support of a drive of an external
    // storage array line.
    static std::string ArraySupportStatusValue(std::uint8_t code);
    // The page (its 4-byte header and its data) of the feature-pages reply;
    // empty when the reply has no such page. The walk stays inside both the
    // reply's total length and the bytes that arrived, and a page must end
    // inside them.
    static ReplyBytes FindFeaturePage(ReplyBytes featurePages, std::uint8_t page, std::uint8_t subpage);
    // The identify reply reports a valid controller mode (byte 292).
    static bool IsControllerModeReported(ReplyBytes identifyReply);
    // The controller belongs to a family with out-of-band management.
    static bool IsOOBCapableFamily(Core::Device* controller);

private:
    std::string identityText_;
    std::uint8_t parityRAIDSupported_ = 1;
    std::uint8_t raidADMSupported_ = 0;
    std::uint8_t raid5Supported_ = 0;
    std::uint32_t transformationCacheSize_ = 0;
    std::uint8_t powerlessTransformationSupported_ = 0;
    std::uint8_t raidModeEnabled_ = 1;
};

using VisitorArrayController = Visitor<ArrayController>;

}  // namespace Schema
