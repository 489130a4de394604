#pragma once
// The command steps of the encryption reader (controller_encryption_info.h),
// in the order it runs them: one-button mode, local key cache, boot
// password and password lockout (encryption_password_status.cpp); key
// manager, boot status, key-encryption-key status, enabled features and the
// recovery question (encryption_key_manager_status.cpp).
//
// Each step first removes the attributes it owns, then sends its encryption
// sense command (1Eh, sub-code in the block field) with the shared result
// and publishes only from a reply that arrived.
#include <cstdint>
#include <string>

#include "varn/commands/controller_command.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/operation_return.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations::Encryption {

template <class Trait, std::uint32_t SubCode>
using SenseCommand = SenseEncryptionClass<SenseControllerCommand<Trait>, Trait, SubCode>;

using RecoveryParameters = SenseCommand<SetEncryptionRecoveryParamsTrait, 3>;
using LocalKeyCache = SenseCommand<SenseEncryptionLocalKEKCacheAttributesTrait, 1>;
using BootPasswordStatus = SenseCommand<SenseEncryptionBootPasswordStatusTrait, 6>;
using PasswordStatus = SenseCommand<SenseEncryptionPasswordStatusTrait, 9>;
using KeyManagerStatus = SenseCommand<SenseEncryptionKeyManagerStatusTrait, 10>;
using BootStatus = SenseCommand<SenseEncryptionBootStatusTrait, 8>;
using KeyEncryptionKeyStatus = SenseCommand<SenseEncryptionIKEKStatusTrait, 7>;
using FeaturesAttributes = SenseCommand<SenseEncryptionFeaturesAttributesTrait, 13>;

// What the steps share for one run.
struct Steps {
    Schema::ArrayController& controller;
    std::uint32_t statusFlags;  // identify dword 282
    bool featureBreakout;       // feature page 7/1 byte 4 bit 6
    Core::OperationReturn result;
    // Set by the one-button step when the controller's setup is to be
    // checked; the check runs once the boot password state of this run is
    // known.
    bool checkOneButtonSetup = false;

    // Sends the command with the shared result; true when its reply arrived
    // (false also when an earlier command failed and nothing was sent).
    template <class Command>
    bool send(Command& command) {
        publishCommandStatus(command, &controller, result);
        return result.isSuccess();
    }
};

template <class Command>
Schema::ReplyBytes replyOf(const Command& command) {
    return Schema::ReplyBytes(command.data(), command.dataLength());
}

// The text at the start of a reply, up to its first NUL or the reply's end.
std::string leadingText(Schema::ReplyBytes reply);
// The text is the one-button pass phrase of the setting (never when the
// setting is empty).
bool isOneButtonPassPhrase(const std::string& text);
// Overwrites a reply buffer that held a secret.
void wipe(std::uint8_t* bytes, std::size_t length);

void publishOneButtonMode(Steps& steps);         // sub-code 3, when recovery parameters are set
void publishLocalKeyCache(Steps& steps);         // sub-code 1
void publishBootPasswordStatus(Steps& steps);    // sub-code 6, then the one-button setup check
void publishPasswordLockout(Steps& steps);       // sub-code 9
void publishKeyManagerStatus(Steps& steps);      // sub-code 10
void publishBootStatus(Steps& steps);            // sub-code 8
void publishKeyEncryptionKeyStatus(Steps& steps);  // sub-code 7
void publishEnabledFeatures(Steps& steps);       // sub-code 13, or all true without feature breakout
void publishRecoveryQuestion(Steps& steps);      // sub-code 3

}  // namespace Operations::Encryption
