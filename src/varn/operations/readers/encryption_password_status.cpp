// The password and key-cache steps of the encryption reader: one-button
// mode (recovery parameters, sub-code 3), the local key-encryption-key
// cache (sub-code 1), the boot password (sub-code 6) and the password
// lockout counters (sub-code 9).
//
// Local key cache reply: byte 0 bit 0 supported; the dword at 0 bit 1 retry
// attempts valid, bit 2 retry interval valid; 16-bit retry attempts at 8 and
// interval at 14; the dword at 16 bit 1 persistent.
// Boot password reply: byte 0 bit 0 set, bit 1 controller locked, bit 2 a
// suspended boot password; bits 12 to 15 of the word at 0 the unlock
// attempts left.
// Password status reply (dwords): 0 counters valid, 4 and 12 unlock
// attempts left (crypto officer, user), 8 and 16 lockout seconds left.
#include <cstring>

#include "varn/operations/readers/controller_reader_support.h"
#include "varn/operations/readers/encryption_steps.h"

namespace Operations::Encryption {

namespace {

constexpr unsigned kStandaloneModeBit = 2;
constexpr unsigned kRecoveryParamsSetBit = 16;

bool flag(std::uint32_t flags, unsigned bit) { return ((flags >> bit) & 1u) != 0; }

template <class T>
void publishNumber(Schema::ArrayController& controller, const char* name, T value) {
    controller.setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// One-button setup: encryption enabled in standalone mode with a local key,
// no boot password and the firmware not locked.
void checkOneButtonSetup(Schema::ArrayController& controller) {
    bool setUp = controller.isTrue("ATTR_NAME_ENCRYPTION_ENABLED") &&
                 controller.isTrue("ATTR_NAME_ENCRYPTION_STANDALONE_MODE_ENABLED") &&
                 controller.isTrue("ATTR_NAME_ENCRYPTION_LOCAL_KEK_SET") &&
                 !controller.isTrue("ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_SET") &&
                 !controller.isTrue("ATTR_NAME_ENCRYPTION_FW_LOCKED");
    if (!setUp)
        controller.setAttribute(Core::Attribute("ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE_SETUP_ERROR",
                                                "ATTR_VALUE_ENCRYPTION_ONE_BUTTON_MODE_SETUP_ERROR_TRUE"));
}

}  // namespace

std::string leadingText(Schema::ReplyBytes reply) {
    if (reply.empty()) return {};
    const std::uint8_t* end = static_cast<const std::uint8_t*>(std::memchr(reply.data(), 0, reply.size()));
    std::size_t length = end == nullptr ? reply.size() : static_cast<std::size_t>(end - reply.data());
    return std::string(reinterpret_cast<const char*>(reply.data()), length);
}

void wipe(std::uint8_t* bytes, std::size_t length) {
    volatile std::uint8_t* at = bytes;
    for (std::size_t i = 0; i < length; ++i) at[i] = 0;
}

void publishOneButtonMode(Steps& steps) {
    Schema::ArrayController& controller = steps.controller;
    setYesNo(controller, "ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE", false);
    controller.removeAttribute("ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE_SETUP_ERROR");
    if (!flag(steps.statusFlags, kRecoveryParamsSetBit)) return;
    RecoveryParameters command;
    if (!steps.send(command)) return;
    std::string question = leadingText(replyOf(command));
    setYesNo(controller, "ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE", isOneButtonPassPhrase(question));
    wipe(reinterpret_cast<std::uint8_t*>(question.data()), question.size());
    wipe(command.data(), command.dataLength());
    // The setup is checked once this run has read the boot password state.
    steps.checkOneButtonSetup = true;
}

void publishLocalKeyCache(Steps& steps) {
    Schema::ArrayController& controller = steps.controller;
    controller.removeAttribute("ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_PERSISTENT");
    LocalKeyCache command;
    if (!steps.send(command)) return;
    Schema::ReplyBytes reply = replyOf(command);
    bool supported = replyBit(reply, 0, 0);
    setYesNo(controller, "ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_SUPPORTED", supported);
    if (!supported) return;
    if (!flag(steps.statusFlags, kStandaloneModeBit))
        setYesNo(controller, "ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_PERSISTENT", replyDwordBit(reply, 16, 1));
    if (replyDwordBit(reply, 0, 1))
        publishNumber(controller, "ATTR_NAME_ENCRYPTION_LOCAL_KEK_CACHE_RETRY_ATTEMPTS", Schema::replyWord(reply, 8));
    if (replyDwordBit(reply, 0, 2))
        publishNumber(controller, "ATTR_NAME_ENCRYPTION_LOCAL_KEK_CACHE_RETRY_INTERVAL", Schema::replyWord(reply, 14));
}

void publishBootPasswordStatus(Steps& steps) {
    Schema::ArrayController& controller = steps.controller;
    for (const char* name : {"ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_SET", "ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED",
                             "ATTR_NAME_ENCRYPTION_HAS_SUSPENDED_BOOT_PASSWORD",
                             "ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_UNLOCK_ATTEMPTS"})
        controller.removeAttribute(name);
    BootPasswordStatus command;
    if (steps.send(command)) {
        Schema::ReplyBytes reply = replyOf(command);
        setYesNo(controller, "ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_SET", replyBit(reply, 0, 0));
        setYesNo(controller, "ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED", replyBit(reply, 0, 1));
        setYesNo(controller, "ATTR_NAME_ENCRYPTION_HAS_SUSPENDED_BOOT_PASSWORD", replyBit(reply, 0, 2));
        publishNumber(controller, "ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_UNLOCK_ATTEMPTS",
                      static_cast<std::uint16_t>(Schema::replyWord(reply, 0) >> 12));
    }
    if (steps.checkOneButtonSetup) checkOneButtonSetup(controller);
}

void publishPasswordLockout(Steps& steps) {
    Schema::ArrayController& controller = steps.controller;
    const char* const names[] = {"ATTR_NAME_ENCRYPTION_PASSWORD_UNLOCK_ATTEMPTS_REMAINING_CRYPTO",
                                 "ATTR_NAME_ENCRYPTION_PASSWORD_UNLOCK_ATTEMPTS_REMAINING_USER",
                                 "ATTR_NAME_ENCRYPTION_LOCKOUT_SECONDS_REMAINING_CRYPTO",
                                 "ATTR_NAME_ENCRYPTION_LOCKOUT_SECONDS_REMAINING_USER"};
    for (const char* name : names) controller.removeAttribute(name);
    PasswordStatus command;
    if (!steps.send(command)) return;
    Schema::ReplyBytes reply = replyOf(command);
    if (Schema::replyDword(reply, 0) == 0) return;
    const std::size_t offsets[] = {4, 12, 8, 16};
    for (std::size_t i = 0; i < 4; ++i) publishNumber(controller, names[i], Schema::replyDword(reply, offsets[i]));
}

}  // namespace Operations::Encryption
