/*
 * Publishes what the controller can encrypt with and in what state its encryption is.
 * publishEncryptionInfo first reads the capabilities from a feature page or from identify, and
 * stops there if encryption is unsupported. Otherwise it decodes the mode and status flags, then
 * hands one Steps object through the sense-command steps, which share its result. Separately, a
 * process-wide pass phrase setting is kept behind a mutex, and the three functions that read,
 * compare or replace it take that lock first.
 */
#include "varn/operations/readers/controller_encryption_info.h"

#include <array>
#include <mutex>

#include "platform/module_objects.h"
#include "varn/operations/readers/controller_reader_support.h"
#include "varn/operations/readers/encryption_steps.h"

namespace Operations {

namespace {

// Used only when feature pages are not in use; otherwise page 7/1 supplies the capabilities.
constexpr std::size_t kCapabilityByte = 126;
constexpr std::size_t kStatusFlags = 282;
constexpr std::size_t kModeFlags = 286;

// The capability attributes of bits 1 to 5 of feature page 7/1 (bits 2 to
// 6 of identify byte 126).
constexpr std::array<const char*, 5> kCapabilities = {
    "ATTR_NAME_ENCRYPTION_KEYMANAGER_MODE_CONVERSION_SUPPORTED", "ATTR_NAME_ENCRYPTION_RUVALO_MIXING_SUPPORTED",
    "ATTR_NAME_ENCRYPTION_KELDRA_MIXING_SUPPORTED",              "ATTR_NAME_ENCRYPTION_DYNAMIC_ROLES_SUPPORTED",
    "ATTR_NAME_ENCRYPTION_SKIP_CONTROLLER_PASSWORD_SUPPORTED",
};

// Yes/no status flags of identify dword 282 before the reason code (bits 3
// to 5 have values of their own).
struct StatusFlag {
    // A bit position counted from 0, not a mask; bitOf shifts by it.
    unsigned bit;
    const char* name;
};
// The flags are split into two tables because the reason code in bits 20 to 23 and the inverted
// bit 24 lie between them and are published separately.
constexpr StatusFlag kFlagsBeforeReason[] = {
    {8, "ATTR_NAME_ENCRYPTION_IKEY_REKEY_IN_PROGRESS"},
    {10, "ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_ENABLED"},
    {11, "ATTR_NAME_ENCRYPTION_CRYPTO_OFFICER_PASSWORD_SET"},
    {12, "ATTR_NAME_ENCRYPTION_USER_PASSWORD_SET"},
    {14, "ATTR_NAME_ENCRYPTION_FW_LOCKED"},
    {16, "ATTR_NAME_ENCRYPTION_RECOVERY_PARAMS_SET"},
    {17, "ATTR_NAME_ENCRYPTION_LOCAL_KEK_SET"},
    {18, "ATTR_NAME_ENCRYPTION_HAS_LOCKED_VOLUMES_MISSING_BOOT_PASSWORD"},
    {19, "ATTR_NAME_ENCRYPTION_MIXED_VOLUMES_ENABLED"},
};
constexpr StatusFlag kFlagsAfterReason[] = {
    {25, "ATTR_NAME_ENCRYPTION_CONTROLLER_PASSWORD_ENABLED"},
    {26, "ATTR_NAME_ENCRYPTION_REMOTE_MODE_KEY_MISMATCH"},
    {27, "ATTR_NAME_ENCRYPTION_REMOTE_KEK_SET"},
    {28, "ATTR_NAME_ENCRYPTION_SKIP_CONTROLLER_PASSWORD_ENABLED"},
};

// Indexed by the reason code itself, so the order is significant. A code past the end becomes the
// UNKNOWN value.
constexpr std::array<const char*, 5> kReasons = {
    "ATTR_VALUE_ENCRYPTION_REASON_RTF_NOT_ME",
    "ATTR_VALUE_ENCRYPTION_REASON_RTF_CORRUPT_CSP_NVRAM",
    "ATTR_VALUE_ENCRYPTION_REASON_RTF_SRAM_POWER_LOST",
    "ATTR_VALUE_ENCRYPTION_REASON_RTF_CACHE_MODULE_CHANGED",
    "ATTR_VALUE_ENCRYPTION_REASON_RTF_ZMR_MODE",
};
// Indexed by the two mode bits. Value 3 has no entry, and the mode attribute is then left absent.
constexpr std::array<const char*, 3> kModes = {
    "ATTR_VALUE_ENCRYPTION_MODE_BYPASS",
    "ATTR_VALUE_ENCRYPTION_MODE_ALTERNATING_BYPASS",
    "ATTR_VALUE_ENCRYPTION_MODE_NO_BYPASS",
};

// The bit must be below 32, as a wider shift of a 32-bit value is undefined.
bool bitOf(std::uint32_t value, unsigned bit) { return ((value >> bit) & 1u) != 0; }

void set(Schema::ArrayController& controller, const char* name, const char* value) {
    controller.setAttribute(Core::Attribute(name, value));
}

// "ATTR_NAME_X_STATUS" holding "..._FAILED" when the bit is set, else "..._PASSED".
void passedOrFailed(Schema::ArrayController& controller, const std::string& name, bool failed) {
    // Dropping 10 characters removes "ATTR_NAME_", so "ATTR_NAME_ENCRYPTION_SELFTEST_STATUS" gives
    // "ATTR_VALUE_ENCRYPTION_SELFTEST_STATUS_FAILED" or "_PASSED". A name shorter than 10
    // characters would make substr throw.
    std::string value = "ATTR_VALUE_" + name.substr(10) + (failed ? "_FAILED" : "_PASSED");
    controller.setAttribute(Core::Attribute(name, value));
}

// The default pass phrase: 255 printable characters.
std::string defaultPassPhrase() {
    // The pattern has 35 characters. Eight repetitions make 280, the first length to reach 255,
    // and resize cuts off the last 25.
    const std::string pattern = "Corvex-one-button-encryption-setup:";
    std::string phrase;
    while (phrase.size() < 255) phrase += pattern;
    phrase.resize(255);
    return phrase;
}

// The lock is created on first use, which C++ makes thread-safe, so it does not depend on the
// order in which static objects are initialised.
std::mutex& passPhraseLock() {
    static std::mutex lock;
    return lock;
}
// Hands out a reference to the shared string, so a caller must hold passPhraseLock for as long as
// it uses the result.
std::string& passPhraseSetting() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static std::string& phrase = platform::untilUnload(new std::string(defaultPassPhrase()));
    return phrase;
}

// Steps 1 and 2: the capability flags; answers (supported, feature breakout).
std::pair<bool, bool> publishCapabilities(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                          Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    // Both answers start as false, so a missing feature page means unsupported, and the identify
    // path, which has no breakout flag, leaves breakout false.
    bool supported = false;
    bool breakout = false;
    if (featurePagesInUse) {
        Schema::ReplyBytes page = Schema::ArrayController::FindFeaturePage(featurePages, 7, 1);
        if (!page.empty()) {
            // A page that does not cover its first data byte reads as all flags clear.
            std::uint8_t flags = Schema::replyByte(page, 4);
            supported = (flags & 0x01) != 0;
            setYesNo(controller, "ATTR_NAME_ENCRYPTION_SUPPORTED", supported);
            setYesNo(controller, "ATTR_NAME_ENCRYPTION_FEATURE_UEFI_KMS_SUPPORTED", (flags & 0x80) != 0);
            if (supported) {
                // On the feature page the five flags start at bit 1, so entry 0 reads bit 1 and
                // entry 4 reads bit 5. The identify byte holds them one position higher, hence i +
                // 2 in the other branch.
                for (unsigned i = 0; i < kCapabilities.size(); ++i)
                    setYesNo(controller, kCapabilities[i], bitOf(flags, i + 1));
                breakout = (flags & 0x40) != 0;
                setYesNo(controller, "ATTR_NAME_ENCRYPTION_FEATURE_BREAKOUT_SUPPORTED", breakout);
            }
        }
    } else {
        std::uint8_t flags = Schema::replyByte(identify, kCapabilityByte);
        supported = (flags & 0x01) != 0;
        setYesNo(controller, "ATTR_NAME_ENCRYPTION_SUPPORTED", supported);
        if (supported)
            for (unsigned i = 0; i < kCapabilities.size(); ++i)
                setYesNo(controller, kCapabilities[i], bitOf(flags, i + 2));
    }
    // Covers the case where feature pages are in use but page 7/1 is absent, which has written
    // nothing yet. On the other paths it repeats the same value.
    setYesNo(controller, "ATTR_NAME_ENCRYPTION_SUPPORTED", supported);
    return {supported, breakout};
}

// Steps 5 and 6: the mode and the status flags.
void publishStatusFlags(Schema::ArrayController& controller, Schema::ReplyBytes identify) {
    // Removed first because mode value 3 sets nothing, and an earlier mode would otherwise remain.
    controller.removeAttribute("ATTR_NAME_ENCRYPTION_MODE");
    std::uint32_t mode = Schema::replyDword(identify, kModeFlags) & 0x3u;
    if (mode < kModes.size()) set(controller, "ATTR_NAME_ENCRYPTION_MODE", kModes[mode]);

    std::uint32_t flags = Schema::replyDword(identify, kStatusFlags);
    // publishConfigurationCounts reads this attribute to decide whether to publish the encrypted
    // drive count.
    setYesNo(controller, "ATTR_NAME_ENCRYPTION_ENABLED", bitOf(flags, 0));
    setYesNo(controller, "ATTR_NAME_ENCRYPTION_STANDALONE_MODE_ENABLED", bitOf(flags, 2));
    // For bits 3 to 5 a set bit means failure, so the clear state reads as passed.
    passedOrFailed(controller, "ATTR_NAME_ENCRYPTION_SELFTEST_STATUS", bitOf(flags, 3));
    passedOrFailed(controller, "ATTR_NAME_ENCRYPTION_CSP_NVRAM_STATUS", bitOf(flags, 4));
    passedOrFailed(controller, "ATTR_NAME_ENCRYPTION_RTC_SRAM_STATUS", bitOf(flags, 5));
    for (const StatusFlag& flag : kFlagsBeforeReason) setYesNo(controller, flag.name, bitOf(flags, flag.bit));
    // Flags of 0x00200000 give reason 2, the SRAM power lost value; codes 5 to 15 give UNKNOWN.
    std::uint32_t reason = (flags >> 20) & 0xFu;
    set(controller, "ATTR_NAME_ENCRYPTION_REASON_RTF",
        reason < kReasons.size() ? kReasons[reason] : "ATTR_VALUE_ENCRYPTION_REASON_RTF_UNKNOWN");
    // Bit 24 reports that volume creation is disabled.
    setYesNo(controller, "ATTR_NAME_ENCRYPTION_VOLUME_CREATION_ENABLED", !bitOf(flags, 24));
    for (const StatusFlag& flag : kFlagsAfterReason) setYesNo(controller, flag.name, bitOf(flags, flag.bit));
}

}  // namespace

// Returns a copy that is made while the lock is held, so the caller can use it without locking.
std::string oneButtonPassPhrase() {
    std::lock_guard<std::mutex> hold(passPhraseLock());
    return passPhraseSetting();
}

bool Encryption::isOneButtonPassPhrase(const std::string& text) {
    std::lock_guard<std::mutex> hold(passPhraseLock());
    const std::string& phrase = passPhraseSetting();
    // The empty check comes first so that an empty recovery question does not match a setting that
    // was turned off.
    return !phrase.empty() && text == phrase;
}

void setOneButtonPassPhrase(const std::string& passPhrase) {
    std::lock_guard<std::mutex> hold(passPhraseLock());
    std::string& setting = passPhraseSetting();
    // The old characters are wiped before the assignment, which may release their buffer and put
    // it out of reach.
    Encryption::wipe(reinterpret_cast<std::uint8_t*>(setting.data()), setting.size());
    setting = passPhrase;
}

void publishEncryptionInfo(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                           Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    auto [supported, breakout] = publishCapabilities(controller, identify, featurePages, featurePagesInUse);
    // Leaves before the status flags and before any encryption sense command.
    if (!supported) return;
    set(controller, "ATTR_NAME_HBA_ENCRYPTION_SUPPORTED", "ATTR_VALUE_HBA_ENCRYPTION_SUPPORTED_FALSE");
    publishStatusFlags(controller, identify);

    // One object serves all the steps below, so a failure recorded by one is seen by the next. It
    // carries the raw status dword, the breakout answer from the capabilities and a result that
    // starts fresh on each call.
    Encryption::Steps steps{controller, Schema::replyDword(identify, kStatusFlags), breakout, Core::OperationReturn()};
    Encryption::publishOneButtonMode(steps);
    Encryption::publishLocalKeyCache(steps);
    Encryption::publishBootPasswordStatus(steps);
    Encryption::publishPasswordLockout(steps);
    Encryption::publishKeyManagerStatus(steps);
    Encryption::publishBootStatus(steps);
    Encryption::publishKeyEncryptionKeyStatus(steps);
    Encryption::publishEnabledFeatures(steps);
    Encryption::publishRecoveryQuestion(steps);
}

}  // namespace Operations
