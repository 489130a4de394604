// The key-manager and feature steps of the encryption reader: key manager
// (sub-code 10), boot status (sub-code 8), key-encryption-key status
// (sub-code 7), enabled features (sub-code 13) and the recovery question
// (recovery parameters, sub-code 3).
//
// Key manager reply: byte 0 retrieval status, byte 1 connection status
// (read when byte 0 is 3). Boot status reply: dword 0 must be 1; byte 4
// bits 0 to 4 the reasons logical drives were disabled. Key-encryption-key
// reply: bytes 0, 1, 2 status codes. Features reply: dword 4 bits 0 to 23.
// Recovery parameters: the question at 0, up to its NUL.
#include <array>

#include "varn/operations/readers/controller_reader_support.h"
#include "varn/operations/readers/encryption_steps.h"

namespace Operations::Encryption {

namespace {

// Indexed by byte 0 of the key manager reply, so the order of the entries is the order of the
// codes. Index 3, the VALID text, is the one code for which the connection status is read too.
constexpr std::array<const char*, 4> kRetrievalStatus = {
    "ATTR_VALUE_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS_NOT_NEEDED",
    "ATTR_VALUE_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS_NEEDED",
    "ATTR_VALUE_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS_REQUESTED",
    "ATTR_VALUE_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS_VALID",
};
// Indexed by byte 1 of the same reply: codes 0 to 5 have a text, a higher one publishes no
// connection status.
constexpr std::array<const char*, 6> kConnectionStatus = {
    "ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_NOT_CONFIGURED",
    "ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_REDUNDANT_OK",
    "ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_REDUNDANT_ONE_CONNECTION",
    "ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_REDUNDANT_NO_CONNECTION",
    "ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_NOT_REDUNDANT_OK",
    "ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_NOT_REDUNDANT_NO_CONNECTION",
};
// These are attribute names, not values. The position of a name is its bit in byte 4 of the boot
// status reply, so an entry put in the middle would shift the meaning of those after it.
constexpr std::array<const char*, 5> kDisabledReasons = {
    "ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_KEY_RETREIVAL_CONNECTIVITY_ERROR",
    "ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_KEY_MISSING_FROM_NUDK",
    "ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_DEK_WONT_DECRYPT",
    "ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_BAD_BOOT_PASSWORD",
    "ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_IKEK_MISMATCH",
};
// Position i ties the attribute to reply byte i, and each of the three bytes is decoded with the
// same kKeyStatus table.
constexpr std::array<const char*, 3> kKeyStatusNames = {
    "ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK",
    "ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK_RESET",
    "ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK_CONTROLLER_KEY",
};
// Covers codes 0 to 13. The reader substitutes an UNKNOWN text for higher codes, so this table is
// not used through setCode.
constexpr std::array<const char*, 14> kKeyStatus = {
    "ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_NOT_APPLICABLE",
    "ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_NEEDED_BUT_NOT_REQUESTED",
    "ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_REQUESTED",
    "ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_OBTAINED",
    "ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_NOT_FOUND",
    "ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_CONNECTION_ERROR",
    "ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_KEY_MISMATCH",
    "ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_KEY_NEEDS_VERIFY",
    "ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_KEY_VERIFY_IN_PROGRESS",
    "ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_KEY_VERIFY_FAILED",
    "ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_KEY_NEEDS_CHECK_REPLICATION",
    "ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_CHECK_REPLICATION",
    "ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_KEY_FAILED_REPLICATION",
    "ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_KEY_BEING_IMPORTED",
};
// The position is the bit number in the features dword. The 24 entries match the 24 one bits of
// the default mask 00FFFFFFh in publishEnabledFeatures; a 25th name would need a wider mask to
// count as enabled by default.
constexpr std::array<const char*, 24> kFeatures = {
    "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_CONFIGURABLE_USER_ROLES",
    "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_PASSWORD_RECOVERY_USER_ROLE",
    "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_USERS",
    "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_FIRMWARE_LOCK",
    "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_ENCRYPTION_DISABLE",
    "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_ALLOW_PLAINTEXT_VOLUMES",
    "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_REMOTE_MODE",
    "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_LOCAL_MODE",
    "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_LOCAL_EXPRESS",
    "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_DESTRUCTIVE_ENCODE",
    "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_ENCODE",
    "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_DATA_REKEY",
    "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_DRIVE_REKEY",
    "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_MASTER_KEY_REKEY",
    "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_VOLATILE_KEYS",
    "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_LOCAL_KEY_CACHE",
    "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_BOOT_PASSWORD",
    "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_BOOT_TIME_REMOTE_AUTH",
    "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_CRYPTO_ERASE",
    "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_IMPORT_FOREIGN_KEYS",
    "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_PAUSE_RESUME_BOOT_PASSWORD",
    "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_KEY_MANAGER_CONVERSION",
    "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_RETURN_TO_FACTORY",
    "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_DISABLE_ENCRYPTION_ON_UNIT",
};

// Translates a status code into its text through a table whose size N is deduced from the
// argument. A code without an entry sets nothing, so callers remove the attribute beforehand to
// keep an old text from standing.
template <std::size_t N>
void setCode(Schema::ArrayController& controller, const char* name, const std::array<const char*, N>& values,
             std::uint8_t code) {
    // The bound keeps a code from the device from reading past the table: with the four retrieval
    // texts, code 3 gives VALID and code 4 leaves the attribute absent.
    if (code < N) controller.setAttribute(Core::Attribute(name, values[code]));
}

}  // namespace

void publishKeyManagerStatus(Steps& steps) {
    Schema::ArrayController& controller = steps.controller;
    // Both removals come before the send, so a failed command leaves the attributes absent instead
    // of showing values from an earlier run.
    controller.removeAttribute("ATTR_NAME_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS");
    controller.removeAttribute("ATTR_NAME_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS");
    KeyManagerStatus command;
    if (!steps.send(command)) return;
    Schema::ReplyBytes reply = replyOf(command);
    std::uint8_t retrieval = Schema::replyByte(reply, 0);
    setCode(controller, "ATTR_NAME_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS", kRetrievalStatus, retrieval);
    // With any other retrieval code the connection status stays removed, even if byte 1 holds a
    // code that has a text.
    if (retrieval == 3)
        setCode(controller, "ATTR_NAME_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS", kConnectionStatus,
                Schema::replyByte(reply, 1));
}

void publishBootStatus(Steps& steps) {
    Schema::ArrayController& controller = steps.controller;
    for (const char* name : kDisabledReasons) controller.removeAttribute(name);
    BootStatus command;
    if (!steps.send(command)) return;
    Schema::ReplyBytes reply = replyOf(command);
    // Any other value leaves all five reasons absent, which differs from publishing them as false.
    if (Schema::replyDword(reply, 0) != 1) return;
    // Every reason gets a value, set or not: a byte 4 of 05h makes the entries at 0 and 2 true and
    // the other three false.
    for (unsigned bit = 0; bit < kDisabledReasons.size(); ++bit)
        setYesNo(controller, kDisabledReasons[bit], replyBit(reply, 4, bit));
}

void publishKeyEncryptionKeyStatus(Steps& steps) {
    Schema::ArrayController& controller = steps.controller;
    for (const char* name : kKeyStatusNames) controller.removeAttribute(name);
    // Both conditions are read from the controller's attributes, so these must be up to date
    // before this step runs. As the removal is already done, a controller that fails the test ends
    // up without the three statuses and no command is sent.
    if (!controller.isTrue("ATTR_NAME_ENCRYPTION_ENABLED") ||
        !controller.isFalse("ATTR_NAME_ENCRYPTION_STANDALONE_MODE_ENABLED"))
        return;
    KeyEncryptionKeyStatus command;
    if (!steps.send(command)) return;
    Schema::ReplyBytes reply = replyOf(command);
    for (std::size_t i = 0; i < kKeyStatusNames.size(); ++i) {
        std::uint8_t code = Schema::replyByte(reply, i);
        // Code 13 gives KEY_BEING_IMPORTED, while 14 and above give UNKNOWN, so after a successful
        // send all three attributes are present.
        controller.setAttribute(Core::Attribute(
            kKeyStatusNames[i], code < kKeyStatus.size() ? kKeyStatus[code] : "ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_UNKNOWN"));
    }
}

void publishEnabledFeatures(Steps& steps) {
    Schema::ArrayController& controller = steps.controller;
    for (const char* name : kFeatures) controller.removeAttribute(name);
    // Without the feature breakout every feature counts as enabled.
    std::uint32_t enabled = 0x00FFFFFFu;
    // Without the breakout no command is sent, so the features are published whatever the shared
    // result says. With it, a failed send returns with all features absent and does not fall back
    // to the default mask.
    if (steps.featureBreakout) {
        FeaturesAttributes command;
        if (!steps.send(command)) return;
        enabled = Schema::replyDword(replyOf(command), 4);
    }
    // Bits 24 to 31 of the dword are ignored. A value of 00000401h makes bits 0 and 10 true, the
    // configurable user roles and ENCODE, and the other 22 false.
    for (unsigned bit = 0; bit < kFeatures.size(); ++bit)
        setYesNo(controller, kFeatures[bit], ((enabled >> bit) & 1u) != 0);
}

void publishRecoveryQuestion(Steps& steps) {
    Schema::ArrayController& controller = steps.controller;
    controller.removeAttribute("ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION");
    RecoveryParameters command;
    if (!steps.send(command)) return;
    // This is a copy apart from the command's buffer, which is why both are wiped below.
    std::string question = leadingText(replyOf(command));
    // A question that is the one-button pass phrase is that secret: it is
    // not published (the one-button mode attribute tells the setup).
    if (!question.empty() && !isOneButtonPassPhrase(question))
        controller.setAttribute(Core::Attribute("ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION", question));
    // Must stay after the last use of the question, since it zeroes the characters in place. An
    // empty question has length 0 and nothing is written.
    wipe(reinterpret_cast<std::uint8_t*>(question.data()), question.size());
    // Clears the full data length, so bytes behind the question's NUL go as well.
    wipe(command.data(), command.dataLength());
}

}  // namespace Operations::Encryption
