/*
 * Decodes the fixed-offset fields of an identify reply into controller attributes. The entry point
 * at the end first lets the controller derive its RAID capabilities and mode, then builds a
 * short-lived helper object that holds the controller, the reply and the firmware family, and
 * calls its steps in a fixed order. Steps that make sense only in RAID mode are skipped otherwise.
 * Optional fields are guarded by the length the reply claims, by a validity bit or by a zero
 * check, and several fall back on limits the controller already knows.
 */
#include "varn/operations/readers/identify_controller_info.h"

#include <algorithm>
#include <bit>
#include <string>

#include "varn/common/text_helpers.h"
#include "varn/operations/readers/controller_encryption_info.h"
#include "varn/operations/readers/controller_firmware_versions.h"
#include "varn/operations/readers/controller_reader_support.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/transport/capability_mask.h"

namespace Operations {

namespace {

constexpr std::size_t kLogicalDriveCount = 0;
constexpr std::size_t kSwappedCable = 30, kSecondSwappedCable = 114;
constexpr std::size_t kCpuRevision = 36;
constexpr std::size_t kHardwareRevision = 40;
constexpr std::size_t kDrivesPerPort = 53;
// The two legacy bitmaps lie back to back: 54 plus a width of 16 gives 70, and each covers 128
// drives at one bit per drive.
constexpr std::size_t kFirstBitmap = 54, kSecondBitmap = 70, kLegacyBitmapWidth = 16;
constexpr std::size_t kCpldRevision = 111;
constexpr std::size_t kZmrZeroByte = 113;
constexpr std::size_t kLicenceKeys = 115;             // bit 0 maximum reached, bit 3 supported
constexpr std::size_t kSsdCaching = 124;              // bit 0 SSD caching supported (without feature pages)
constexpr std::size_t kFamilyBits = 120, kMoreFamilyBits = 121;
constexpr std::size_t kInactiveRevision = 129;
constexpr std::size_t kRecoveryRom = 133;             // bit 0 image B, bit 4 absent, bit 5 ZMR
constexpr std::size_t kMemorySize = 143;
constexpr std::size_t kDdffVersion = 148;
constexpr std::size_t kMaxLogicalVolumes = 152;
constexpr std::size_t kWideLogicalDriveCount = 154;
constexpr std::size_t kMaxDrivesPerArray = 158;
constexpr std::size_t kFirstBitmapOffset = 162, kSecondBitmapOffset = 164;
constexpr std::size_t kFlags = 184;
constexpr std::size_t kFirmwareBuild = 190;
constexpr std::size_t kMaxSafeFullStripe = 192;
constexpr std::size_t kRaid01Stripe = 228, kRaid45Stripe = 230, kRaid6Stripe = 232;
// The reply states here how many of its bytes are valid; later fields such as the tag and the part
// number are read only when this number passes their offset.
constexpr std::size_t kValidBytes = 240;
constexpr std::size_t kCompileStamp = 244, kCompileStampWidth = 24;
constexpr std::size_t kExtendedFlags = 268;           // bits 0-1 NVRAM checksum, bit 7 TOFU
constexpr std::size_t kOptionRomRevision = 276;
constexpr std::size_t kOptionRomBuild = 280;
constexpr std::size_t kSecondExtendedFlags = 286;     // bit 29 build and tag not valid
constexpr std::size_t kPcieGeneration = 290, kPcieWidth = 291;
constexpr std::size_t kPartNumber = 293, kTag = 325, kLongTextWidth = 32;
constexpr std::uint16_t kLegacyBitmapDrives = 128;

// Flags at 184.
constexpr unsigned kMinimumMemoryRaid = 5, kSomeRedundantPaths = 6, kAllRedundantPaths = 8, kNcq = 9,
                   kAlternateCache = 10, kAlternateSurfaceDelay = 11, kAlternatePreferredPath = 12,
                   kMultiPath = 17, kBootVolume = 28;

// The family attribute holds this prefix followed by a suffix such as PORVATH, which is why
// familyIs takes the suffix alone.
constexpr const char* kFamilyPrefix = "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_";

// A fixed-width text field up to its first NUL; nothing beyond the reply.
std::string textField(ReplyBytes reply, std::size_t offset, std::size_t width) {
    // This test must come before the subtraction below, which is unsigned and would wrap to a huge
    // width for an offset past the end.
    if (offset >= reply.size()) return {};
    return stringFromField(reply.data() + offset, std::min(width, reply.size() - offset));
}

// T decides the type the attribute value is built from. Callers that pass arithmetic or a
// conditional expression name T themselves, because integer promotion would otherwise change the
// stored type.
template <class T>
void setNumber(Schema::ArrayController& controller, const char* name, T value) {
    controller.setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

void setText(Schema::ArrayController& controller, const char* name, const std::string& value) {
    controller.setAttribute(Core::Attribute(name, value));
}

// Skipped when the text is empty (an earlier value then stays).
void publishText(Schema::ArrayController& controller, const char* name, const std::string& value) {
    publishAttribute(&controller, Core::Attribute(name, value), false);
}

// A bitmap byte: 0 outside the reply, and for a bitmap at offset 0 (the
// record's own start, where no bitmap lies: the controller reports none).
std::uint8_t bitmapByte(ReplyBytes identify, std::size_t bitmap, std::size_t index) {
    // The offset is 0 when the word that should give a wide bitmap's position is 0; reading on
    // would count bits of unrelated fields at the start of the reply as drives.
    return bitmap == 0 ? 0 : Schema::replyByte(identify, bitmap + index);
}

// The set bits of the first physical-drive bitmap once the second is ORed
// into it. Up to 128 drives both are 16 bytes at their fixed offsets;
// beyond, each has a byte per 8 drives at the offset the reply gives.
std::uint16_t physicalDriveCount(ReplyBytes identify, std::uint16_t maxPhysicalDrives) {
    std::size_t first = kFirstBitmap, second = kSecondBitmap, width = kLegacyBitmapWidth;
    // The test is strictly greater, so a controller with exactly 128 drives still uses the fixed
    // 16-byte bitmaps.
    if (maxPhysicalDrives > kLegacyBitmapDrives) {
        first = Schema::replyWord(identify, kFirstBitmapOffset);
        second = Schema::replyWord(identify, kSecondBitmapOffset);
        // Rounds up to whole bytes: 129 drives need (129 + 7) / 8 = 17 bytes, and 240 drives need
        // 30.
        width = (std::size_t{maxPhysicalDrives} + 7) / 8;
    }
    unsigned count = 0;
    // The bytes are ORed before counting so that a drive present in both bitmaps counts once: 0x03
    // and 0x06 combine to 0x07, which is three drives and not four.
    for (std::size_t i = 0; i < width; ++i)
        count += std::popcount(
            static_cast<unsigned>(bitmapByte(identify, first, i) | bitmapByte(identify, second, i)));
    return static_cast<std::uint16_t>(count);
}

// The feature bits of the Orvenna, Skaldor and Lodrix families.
void publishFamilyBits(Schema::ArrayController& controller, ReplyBytes identify, bool orvenna) {
    auto bit = [&](unsigned n) { return replyBit(identify, kFamilyBits, n); };
    setYesNo(controller, "ATTR_NAME_FIRMWARE_SUPPORTS_ORVENNA_HOTPLUG", bit(0));
    setYesNo(controller, "ATTR_NAME_FIRMWARE_ENABLES_ORVENNA_HOTPLUG", bit(1));
    // The family decides which bits answer this. Orvenna needs hot-plug support in bit 0 together
    // with bit 2, while the other two families use bit 7, the same bit that is published below as
    // SAS support.
    setYesNo(controller, "ATTR_NAME_ORVENNA_CAN_STORE_LICENSE_KEY", orvenna ? bit(0) && bit(2) : bit(7));
    setYesNo(controller, "ATTR_NAME_SKALDOR_BASE_SUPPORT", bit(3));
    // The option ROM revision and build are read only with base support; without it neither
    // attribute is written here.
    if (bit(3)) {
        publishText(controller, "ATTR_NAME_SKALDOR_OPTION_ROM_FW_REVISION", textField(identify, kOptionRomRevision, 4));
        publishText(controller, "ATTR_NAME_SKALDOR_OPTION_ROM_FW_BUILD",
                    Common::toString<unsigned short>(Schema::replyWord(identify, kOptionRomBuild)));
    }
    setYesNo(controller, "ATTR_NAME_SKALDOR_ACCEL_PCI_INSTALLED", bit(4));
    setYesNo(controller, "ATTR_NAME_SKALDOR_ACCEL_PCI_FUNCTIONAL", bit(5));
    setYesNo(controller, "ATTR_NAME_SKALDOR_I2C_FUNCTIONAL", bit(6));
    setYesNo(controller, "ATTR_NAME_SKALDOR_SAS_SUPPORTED", bit(7));
    setYesNo(controller, "ATTR_NAME_SKALDOR_SAS_ENABLED", replyBit(identify, kMoreFamilyBits, 0));
    setYesNo(controller, "ATTR_NAME_SKALDOR_CACHE_SUPPORTED", replyBit(identify, kMoreFamilyBits, 1));
    setYesNo(controller, "ATTR_NAME_SKALDOR_CACHE_INSTALLED", replyBit(identify, kMoreFamilyBits, 2));
}

// Carries the inputs that the publishing steps share, so that each step can be called without
// arguments where it needs nothing else. An object serves one reply and is built after the
// controller has taken its RAID capabilities.
class IdentifyInfo {
public:
    // The family name is read once, here, so the firmware family attribute must already be on the
    // controller; a family published later would not be noticed by the steps.
    IdentifyInfo(Schema::ArrayController& controller, ReplyBytes identify)
        : c_(controller), id_(identify),
          family_(controller.getAttributeString("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY")) {}

    bool familyIs(const char* suffix) const { return family_ == std::string(kFamilyPrefix) + suffix; }

    void counts();
    void raidModeSizes();
    void pcie();
    void licenceKeys(ReplyBytes featurePages, bool featurePagesInUse);
    void raidModePaths();
    void buildAndRevisions();

private:
    bool flag(unsigned bit) const { return replyDwordBit(id_, kFlags, bit); }
    std::uint32_t validBytes() const { return Schema::replyDword(id_, kValidBytes); }

    Schema::ArrayController& c_;
    ReplyBytes id_;
    std::string family_;
    // Filled by buildAndRevisions when the reply has a valid tag, and used again there to extend
    // the compile stamp. It stays empty otherwise.
    std::string tag_;
};

// The drive limit passed along decides between the fixed bitmaps and the wide ones, so it has to
// be set on the controller beforehand.
void IdentifyInfo::counts() {
    setText(c_, "ATTR_NAME_PHYSICAL_DRIVE_COUNT",
            Common::toString<unsigned short>(physicalDriveCount(id_, c_.maxPhysicalDrives())));
}

void IdentifyInfo::raidModeSizes() {
    // Three fields must agree: the minimum-memory flag, bit 5 of the recovery ROM byte and a zero
    // in byte 113. Bytes outside a short reply read as 0, but the first two conditions need set
    // bits, so an empty reply gives no.
    bool zmr = flag(kMinimumMemoryRaid) && replyBit(id_, kRecoveryRom, 5) &&
               Schema::replyByte(id_, kZmrZeroByte) == 0;
    setYesNo(c_, "ATTR_NAME_CONTROLLER_ZMR_MODE", zmr);
    std::uint64_t safeStripe = Schema::replyDword(id_, kMaxSafeFullStripe);
    // Zero means the reply names no limit, and then neither size is written. Otherwise a field
    // value of 3 gives 6144 in the plain attribute and 3072 in the KB one. The product is taken in
    // 64 bits because a 32-bit field times 2048 can exceed 32 bits.
    if (safeStripe != 0) {
        setNumber<std::uint64_t>(c_, "ATTR_NAME_MAX_SAFE_FULL_STRIPE_SIZE", safeStripe * 2048);
        setNumber<std::uint64_t>(c_, "ATTR_NAME_MAX_SAFE_FULL_STRIPE_SIZE_KB", safeStripe * 1024);
    }
    setNumber(c_, "ATTR_NAME_RAID_01_STRIPE_SIZE", Schema::replyWord(id_, kRaid01Stripe));
    setNumber(c_, "ATTR_NAME_RAID_45_STRIPE_SIZE", Schema::replyWord(id_, kRaid45Stripe));
    setNumber(c_, "ATTR_NAME_RAID_6_STRIPE_SIZE", Schema::replyWord(id_, kRaid6Stripe));
    setYesNo(c_, "ATTR_NAME_HAS_SWAPPED_CABLE_FLAGS",
             Schema::replyByte(id_, kSwappedCable) != 0 || Schema::replyByte(id_, kSecondSwappedCable) != 0);
    // Widened from a 16-bit word before scaling. Even 65535 * 2048 = 134215680 fits 32 bits, so no
    // 64-bit arithmetic is needed here.
    std::uint32_t memory = Schema::replyWord(id_, kMemorySize);
    setNumber<std::uint32_t>(c_, "ATTR_NAME_CONTROLLER_MEMORY_SIZE", memory * 2048);
    setNumber<std::uint32_t>(c_, "ATTR_NAME_CONTROLLER_MEMORY_SIZE_KB", memory * 1024);
    // The byte can hold counts up to 254; 255 is the mark that sends the reader to the 16-bit
    // count at 154.
    std::uint8_t count = Schema::replyByte(id_, kLogicalDriveCount);
    setText(c_, "ATTR_NAME_LOGICAL_DRIVE_COUNT",
            Common::toString<unsigned short>(count == 255 ? Schema::replyWord(id_, kWideLogicalDriveCount) : count));
    bool orvenna = familyIs("ORVENNA");
    if (orvenna || familyIs("SKALDOR") || familyIs("LODRIX")) publishFamilyBits(c_, id_, orvenna);
    // The answer is no only for an Orvenna controller whose enable bit 1 is clear; a controller of
    // another family gets yes without a look at the bits.
    publishText(c_, "ATTR_NAME_HOTPLUG_SUPPORTED",
                yesNoValue("ATTR_NAME_HOTPLUG_SUPPORTED", !(orvenna && !replyBit(id_, kFamilyBits, 1))));
}

void IdentifyInfo::pcie() {
    if (!(familyIs("QUENDREL") || familyIs("PORVATH") || familyIs("GONTRA") || familyIs("OEM1") ||
          familyIs("NUVREL")))
        return;
    std::uint8_t generation = Schema::replyByte(id_, kPcieGeneration);
    // Generations outside 1 to 4 have no attribute value, so both PCIe attributes are left
    // unwritten, the width included. Generation 3 gives the value ending in GEN3.
    if (generation < 1 || generation > 4) return;
    setText(c_, "ATTR_NAME_PCIE_GEN", "ATTR_VALUE_PCIE_GEN_GEN" + std::to_string(generation));
    std::uint8_t width = Schema::replyByte(id_, kPcieWidth);
    if (width != 0) setNumber(c_, "ATTR_NAME_PCIE_WIDTH", width);
}

// SSD caching support as the SSD caching reader works it out later in the
// same run (RAID mode, the capability switch, feature page 1/2 byte 4 bit 5
// or identify byte 124 bit 0): read here from the replies, so that the first
// run on a controller does not see the attribute still absent.
bool ssdCachingSupported(Schema::ArrayController& controller, ReplyBytes identify, ReplyBytes featurePages,
                         bool featurePagesInUse) {
    // Both switches are tested first because either one rules out caching whatever the replies
    // say.
    if (!controller.IsRAIDModeEnabled() || !Core::CapabilityMask::drevelSupport.load()) return false;
    if (!featurePagesInUse) return replyBit(identify, kSsdCaching, 0);
    ReplyBytes page = Schema::ArrayController::FindFeaturePage(featurePages, 1, 2);
    // A missing or empty page counts as no support. Identify byte 124 is not tried as a second
    // source once feature pages are in use.
    return pageLength(page) > 0 && replyBit(page, 4, 5);
}

void IdentifyInfo::licenceKeys(ReplyBytes featurePages, bool featurePagesInUse) {
    const std::string name = c_.getAttributeString("ATTR_NAME_CONTROLLER_NAME");
    // All three parts must hold: a listed name, one of the three families and no SSD caching. A
    // listed controller that does support caching is treated like any other and is judged by bit 3
    // below.
    bool restricted = std::find(LicenseKeyRestrictedControllerNames.begin(), LicenseKeyRestrictedControllerNames.end(),
                                name) != LicenseKeyRestrictedControllerNames.end() &&
                      (familyIs("PORVATH") || familyIs("GONTRA") || familyIs("NUVREL")) &&
                      !ssdCachingSupported(c_, id_, featurePages, featurePagesInUse);
    if (!restricted && replyBit(id_, kLicenceKeys, 3)) {
        setText(c_, "ATTR_NAME_LICENSE_KEYS_SUPPORTED", "ATTR_VALUE_LICENSE_KEYS_SUPPORTED_TRUE");
        setYesNo(c_, "ATTR_NAME_MAX_LICENSE_KEYS_REACHED", replyBit(id_, kLicenceKeys, 0));
    } else {
        setText(c_, "ATTR_NAME_LICENSE_KEYS_SUPPORTED", "ATTR_VALUE_LICENSE_KEYS_SUPPORTED_FALSE");
    }
}

void IdentifyInfo::raidModePaths() {
    setYesNo(c_, "ATTR_NAME_REDUNDANT_PATHS_TO_SOME_DRIVES", flag(kSomeRedundantPaths));
    setYesNo(c_, "ATTR_NAME_REDUNDANT_PATHS_TO_ALL_DRIVES", flag(kAllRedundantPaths));
    setYesNo(c_, "ATTR_NAME_MINIMUM_MEMORY_RAID", flag(kMinimumMemoryRaid));
    setYesNo(c_, "ATTR_NAME_NCQ_SUPPORTED", flag(kNcq));
    setYesNo(c_, "ATTR_NAME_ALTERNATE_OSKEL_CACHE_ALGORITHM", flag(kAlternateCache));
    setYesNo(c_, "ATTR_NAME_ALTERNATE_OSKEL_SURFACE_DELAY_ALGORITHM", flag(kAlternateSurfaceDelay));
    setYesNo(c_, "ATTR_NAME_ALTERNATE_OSKEL_PREFERRED_PATH_ALGORITHM", flag(kAlternatePreferredPath));
    setYesNo(c_, "ATTR_NAME_MULTI_PATH_SUPPORTED", flag(kMultiPath));
    // The bit is inverted: a set bit 4 means there is no recovery ROM. The active image is
    // published only when there is one, since bit 0 says nothing otherwise.
    bool recoveryRom = !replyBit(id_, kRecoveryRom, 4);
    setYesNo(c_, "ATTR_NAME_RECOVERY_ROM_SUPPORTED", recoveryRom);
    if (recoveryRom)
        setText(c_, "ATTR_NAME_RECOVERY_ROM_ACTIVE_IMAGE",
                replyBit(id_, kRecoveryRom, 0) ? "ATTR_VALUE_RECOVERY_ROM_ACTIVE_IMAGE_B"
                                               : "ATTR_VALUE_RECOVERY_ROM_ACTIVE_IMAGE_A");
    // Zero stands for a limit the reply does not give, and the controller's overall drive limit
    // takes its place. The volume limit below works the same way with the logical-drive limit.
    std::uint16_t drivesPerArray = Schema::replyWord(id_, kMaxDrivesPerArray);
    setNumber<std::uint16_t>(c_, "ATTR_NAME_MAX_DRIVES_PER_ARRAY",
                             drivesPerArray != 0 ? drivesPerArray : c_.maxPhysicalDrives());
    std::uint16_t volumes = Schema::replyWord(id_, kMaxLogicalVolumes);
    setNumber<std::uint16_t>(c_, "ATTR_NAME_MAX_LOGICAL_VOLUMES", volumes != 0 ? volumes : c_.maxLogicalDrives());
    std::uint8_t perPort = Schema::replyByte(id_, kDrivesPerPort);
    // A byte cannot hold 256, so 0 stands for it. The unsigned literals keep both branches of one
    // type for to_string.
    publishText(c_, "ATTR_NAME_DRIVES_PER_PORT", std::to_string(perPort == 0 ? 256u : unsigned{perPort}));
}

void IdentifyInfo::buildAndRevisions() {
    // Removed up front because the code below may publish nothing, when bit 29 is set or the build
    // is 0, and a build from an earlier run must not remain.
    c_.removeAttribute("ATTR_NAME_FIRMWARE_BUILD");
    if (!replyDwordBit(id_, kSecondExtendedFlags, 29)) {
        std::uint16_t build = Schema::replyWord(id_, kFirmwareBuild);
        if (build > 0) publishText(c_, "ATTR_NAME_FIRMWARE_BUILD", Common::toString<unsigned short>(build));
        // Two separate checks are needed: the controller must claim valid data beyond the tag's
        // offset, and the received bytes must hold the whole field, up to 325 + 32 = 357.
        if (validBytes() > kTag && Schema::replyHolds(id_, kTag, kLongTextWidth)) {
            tag_ = Common::trim(textField(id_, kTag, kLongTextWidth));
            publishText(c_, "ATTR_NAME_FIRMWARE_TAG", tag_);
        }
    }
    if (validBytes() > kCompileStamp && Schema::replyHolds(id_, kCompileStamp, kCompileStampWidth)) {
        std::string stamp = Common::trim(textField(id_, kCompileStamp, kCompileStampWidth));
        // Depends on the tag having been read just above. A stamp without a tag is published
        // alone, and a tag without a stamp adds nothing here.
        if (!stamp.empty() && !tag_.empty()) stamp += " " + tag_;
        publishText(c_, "ATTR_NAME_FIRMWARE_COMPILE_STAMP", stamp);
    }
    // The byte counts as a revision only when it is a capital letter; 0 or a digit gives the
    // unknown value.
    char letter = static_cast<char>(Schema::replyByte(id_, kHardwareRevision));
    publishText(c_, "ATTR_NAME_HARDWARE_REVISION",
                letter >= 'A' && letter <= 'Z' ? std::string(1, letter) : "ATTR_VALUE_HARDWARE_REVISION_UNKNOWN");
    publishText(c_, "ATTR_NAME_INACTIVE_FIRMWARE_REVISION", textField(id_, kInactiveRevision, 4));
    if (validBytes() > kPartNumber && Schema::replyHolds(id_, kPartNumber, kLongTextWidth))
        publishText(c_, "ATTR_NAME_FIRMWARE_PART_NUMBER", Common::trim(textField(id_, kPartNumber, kLongTextWidth)));
    bool extended = hasExtendedControllerFlags(id_);
    if (extended) {
        // The table order follows the two-bit code, and the mask with 3 keeps the index within its
        // four entries: code 2 means a backup is in use.
        static constexpr const char* kChecksum[] = {
            "ATTR_VALUE_NVRAM_CHECKSUM_STATUS_OK", "ATTR_VALUE_NVRAM_CHECKSUM_STATUS_NO_BOARD_ID",
            "ATTR_VALUE_NVRAM_CHECKSUM_STATUS_USING_BACKUP", "ATTR_VALUE_NVRAM_CHECKSUM_STATUS_FAILED"};
        publishText(c_, "ATTR_NAME_NVRAM_CHECKSUM_STATUS", kChecksum[Schema::replyDword(id_, kExtendedFlags) & 3u]);
    }
    // Without the extended flags this is published as no, unlike the checksum status above, which
    // is then left out.
    setYesNo(c_, "ATTR_NAME_IS_TOFU_SUPPORTED", extended && replyDwordBit(id_, kExtendedFlags, 7));
    setNumber(c_, "ATTR_NAME_CPLD_REVISION", Schema::replyByte(id_, kCpldRevision));
    setNumber(c_, "ATTR_NAME_CPU_REVISION", Schema::replyByte(id_, kCpuRevision));
    // Compared as four characters, not as a number. Text other than these four versions leaves the
    // attribute as it was.
    std::string ddff = textField(id_, kDdffVersion, 4);
    if (ddff == "0101" || ddff == "0201")
        setText(c_, "ATTR_NAME_DDFF_VERSION", "ATTR_VALUE_DDFF_VERSION_SAS_ONLY");
    else if (ddff == "0102" || ddff == "0202")
        setText(c_, "ATTR_NAME_DDFF_VERSION", "ATTR_VALUE_DDFF_VERSION_SAS_AND_SATA");
}

}  // namespace

void publishIdentifyControllerInfo(Schema::ArrayController& controller, ReplyBytes identify, ReplyBytes featurePages,
                                   bool featurePagesInUse) {
    // Must stay first: the mode read on the next line and the drive limits that later steps use as
    // fallbacks belong to the controller, and this call updates it from the replies.
    controller.SetRAIDCapabilities(identify, featurePages, featurePagesInUse);
    bool raidMode = controller.IsRAIDModeEnabled();
    IdentifyInfo info(controller, identify);
    info.counts();
    if (raidMode) info.raidModeSizes();
    publishEncryptionInfo(controller, identify, featurePages, featurePagesInUse);
    info.pcie();
    setYesNo(controller, "ATTR_NAME_BOOT_VOLUME_SUPPORTED", replyDwordBit(identify, kFlags, kBootVolume));
    info.licenceKeys(featurePages, featurePagesInUse);
    if (raidMode) info.raidModePaths();
    info.buildAndRevisions();
}

}  // namespace Operations
