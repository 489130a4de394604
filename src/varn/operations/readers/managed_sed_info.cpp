/*
 * Turns a feature page, an identify byte and the replies to sense commands it sends itself into
 * managed-SED attributes of a controller. publishManagedSEDInfo clears what an earlier run left,
 * then goes only as deep as the flags allow: support, state, controller password, and finally the
 * key management details. The tables of attribute names are indexed by bit or by value, so
 * decoding is mostly a loop over a table. publishMasterKeyIdentifier reads the remote-mode
 * attribute back from the controller, so the state flags have to be published before it runs.
 */
#include "varn/operations/readers/managed_sed_info.h"

#include <algorithm>
#include <array>

#include "varn/commands/controller_command.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/operation_return.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/readers/controller_reader_support.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

// Each trait is paired with its sub-code once, here, so the functions below pick a command by its
// alias alone.
template <class Trait, std::uint32_t SubCode>
using SenseCommand = SenseManagedSEDClass<SenseControllerCommand<Trait>, Trait, SubCode>;
using ControllerPassword = SenseCommand<SenseManagedSEDControllerPasswordTrait, 1>;
using ManagementStatus = SenseCommand<SenseManagedSEDManagedmentStatusTrait, 2>;
using MasterKeyIdentifier = SenseCommand<SenseManagedSEDMasterKeyIdentifierTrait, 4>;
using KMSAction = SenseCommand<SenseManagedSEDKMSActionTrait, 6>;
using MasterKeyIdentifierExtended = SenseCommand<SenseManagedSEDMasterKeyIdentifierExtendedTrait, 8>;

constexpr std::size_t kStateByte = 540;
// An offset, not a count: the identifier of the extended reply starts here. 8 + 632 = 640, the
// full length of that reply.
constexpr std::size_t kIdentifierBytes = 8;
constexpr std::size_t kMaxIdentifierBytes = 632;
constexpr std::size_t kShortIdentifierWidth = 32;

// Entry i stands for bit i + 1 of the support byte, because bit 0 is the supported flag itself.
constexpr std::array<const char*, 3> kModeSupport = {
    "ATTR_NAME_CONTROLLER_MANAGED_SED_LOCAL_MODE_SUPPORT",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_REMOTE_MODE_SUPPORT",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_REMOTE_MODE_REKEY_SUPPORT",
};
// Entry n is bit n of the state byte, so the order is that of the reply and a reordered entry
// would be published from the wrong bit. The remote-mode entry is also read back by
// publishMasterKeyIdentifier.
constexpr std::array<const char*, 8> kState = {
    "ATTR_NAME_CONTROLLER_MANAGED_SED_ENABLED",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_ENABLED_LOCAL_MODE",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_ENABLED_REMOTE_MODE",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_CONTROLLER_PASSWORD_ENABLED",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_KMS_INACTIVE",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_OPERATION_IN_PROGRESS",
    "ATTR_NAME_CONTROLLER_KMS_EXTRACTED_MASTER_KEY",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_FLASHED_UNSUPPORTED_FW",
};
// Entry n is bit n of the management status dword. Each name also stands in kRemoved, and a name
// added here belongs there too, or its old value would outlast a run in which the command is not
// sent.
constexpr std::array<const char*, 10> kManagementStatus = {
    "ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_UNLOCKING_OR_IMPORTING",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_REKEYING",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_FOREIGN_SEDS_PRESENT",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_SECURING_VOLUME",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_TAKING_OWNERSHIP",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_REVERTING_OR_DISABLING",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_MASTER_KEY",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_REKEY",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_CREATE_KEY",
};
// Indexed by the action's value, not by bit: 0 is none pending, 4 waiting on a foreign key post,
// and from 5 on the caller publishes the unknown value.
constexpr std::array<const char*, 5> kKMSActions = {
    "ATTR_VALUE_CONTROLLER_MANAGED_SED_KMS_ACTION_NONE_PENDING",
    "ATTR_VALUE_CONTROLLER_MANAGED_SED_KMS_ACTION_WAITING_ON_MASTER_KEY_CREATION",
    "ATTR_VALUE_CONTROLLER_MANAGED_SED_KMS_ACTION_WAITING_ON_MASTER_KEY_POST",
    "ATTR_VALUE_CONTROLLER_MANAGED_SED_KMS_ACTION_WAITING_ON_MASTER_KEY_REKEY",
    "ATTR_VALUE_CONTROLLER_MANAGED_SED_KMS_ACTION_WAITING_ON_FOREIGN_KEY_POST",
};
// Removed at every run, in this order.
constexpr const char* kRemoved[] = {
    "ATTR_NAME_CONTROLLER_MANAGED_SED_CONTROLLER_PASSWORD_SET",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_CONTROLLER_PASSWORD_SUSPENDED",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_CONTROLLER_PASSWORD_UNLOCK_ATTEMPTS_LEFT",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_CONTROLLER_PASSWORD_LOCKOUT_TIMER",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_UNLOCKING_OR_IMPORTING",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_REKEYING",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_FOREIGN_SEDS_PRESENT",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_SECURING_VOLUME",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_TAKING_OWNERSHIP",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_MASTER_KEY",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_REKEY",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_CREATE_KEY",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_REVERTING_OR_DISABLING",
    "ATTR_NAME_CONTROLLER_MANAGED_SED_MASTER_KEY_IDENTIFIER",
};

// Pairs the command's data with the length it reports, the bound that later size checks work
// against.
template <class Command>
Schema::ReplyBytes replyOf(const Command& command) {
    return Schema::ReplyBytes(command.data(), command.dataLength());
}

// The answer is the state of result, not of this command alone, so with a result shared by several
// commands an earlier failure still counts.
template <class Command>
bool send(Command& command, Schema::ArrayController& controller, Core::OperationReturn& result) {
    publishCommandStatus(command, &controller, result);
    return result.isSuccess();
}

// T keeps the width of the field read, a byte or a dword, up to the attribute value.
template <class T>
void publishNumber(Schema::ArrayController& controller, const char* name, T value) {
    controller.setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

// Publishes four attributes or none. The caller has already removed all four, so after a failed
// command they are absent rather than out of date.
void publishControllerPassword(Schema::ArrayController& controller) {
    ControllerPassword command;
    Core::OperationReturn own;
    if (!send(command, controller, own)) return;
    Schema::ReplyBytes reply = replyOf(command);
    setYesNo(controller, "ATTR_NAME_CONTROLLER_MANAGED_SED_CONTROLLER_PASSWORD_SET", replyBit(reply, 0, 0));
    setYesNo(controller, "ATTR_NAME_CONTROLLER_MANAGED_SED_CONTROLLER_PASSWORD_SUSPENDED", replyBit(reply, 0, 1));
    publishNumber(controller, "ATTR_NAME_CONTROLLER_MANAGED_SED_CONTROLLER_PASSWORD_UNLOCK_ATTEMPTS_LEFT",
                  Schema::replyByte(reply, 5));
    // The dword at 1 covers bytes 1 to 4, which is why the attempts count comes from byte 5.
    publishNumber(controller, "ATTR_NAME_CONTROLLER_MANAGED_SED_CONTROLLER_PASSWORD_LOCKOUT_TIMER",
                  Schema::replyDword(reply, 1));
}

// Two commands feed the same attribute, and the mode published from the state byte decides which
// one is sent. A failure leaves the attribute absent, since it was removed at the start of the
// run.
void publishMasterKeyIdentifier(Schema::ArrayController& controller, Core::OperationReturn& shared) {
    const char* name = "ATTR_NAME_CONTROLLER_MANAGED_SED_MASTER_KEY_IDENTIFIER";
    if (controller.isTrue("ATTR_NAME_CONTROLLER_MANAGED_SED_ENABLED_REMOTE_MODE")) {
        MasterKeyIdentifierExtended command;
        if (!send(command, controller, shared)) return;
        Schema::ReplyBytes reply = replyOf(command);
        // The count the controller gives, bounded by the identifier area and
        // the bytes that arrived.
        std::size_t available = reply.size() > kIdentifierBytes ? reply.size() - kIdentifierBytes : 0;
        // With a full 640-byte reply, a stated count of 700 is cut to 632; with only 20 bytes
        // received, 12 are left after the offset and a count of 32 becomes 12. The size test
        // before the subtraction keeps a reply shorter than 8 bytes from wrapping to a huge
        // unsigned number.
        std::size_t count = std::min<std::size_t>({Schema::replyDword(reply, 0), kMaxIdentifierBytes, available});
        controller.setAttribute(
            Core::Attribute(name, Common::toHexString(reply.data() + kIdentifierBytes, count, "")));
    } else {
        MasterKeyIdentifier command;
        if (!send(command, controller, shared)) return;
        Schema::ReplyBytes reply = replyOf(command);
        // The short identifier is published as text, unlike the extended one, whose bytes become
        // hex digits without a separator.
        controller.setAttribute(
            Core::Attribute(name, stringFromField(reply.data(), std::min(kShortIdentifierWidth, reply.size()))));
    }
}

}  // namespace

void publishManagedSEDInfo(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                           Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    // Written ahead of the early returns, so a controller without page 17/1 ends with no instead
    // of a yes from an earlier run.
    setYesNo(controller, "ATTR_NAME_CONTROLLER_MANAGED_SED_SUPPORTED", false);
    // Removed up front because the commands that would refresh these attributes may not be sent
    // this time, or may fail.
    for (const char* name : kRemoved) controller.removeAttribute(name);
    if (!featurePagesInUse) return;
    Schema::ReplyBytes page = Schema::ArrayController::FindFeaturePage(featurePages, 17, 1);
    if (page.empty()) return;

    // A support byte of 0x05 has bits 0 and 2 set: supported and remote mode are yes, local mode
    // and remote rekey are no.
    std::uint8_t support = Schema::replyByte(page, 4);
    setYesNo(controller, "ATTR_NAME_CONTROLLER_MANAGED_SED_SUPPORTED", (support & 0x01) != 0);
    if ((support & 0x01) == 0) return;
    for (unsigned i = 0; i < kModeSupport.size(); ++i)
        setYesNo(controller, kModeSupport[i], ((support >> (i + 1)) & 1u) != 0);

    // A state byte of 0x0D (bits 0, 2 and 3) means enabled, remote mode and controller password,
    // so the password, action, status and extended identifier commands all have their turn.
    std::uint8_t state = Schema::replyByte(identify, kStateByte);
    for (unsigned bit = 0; bit < kState.size(); ++bit) setYesNo(controller, kState[bit], ((state >> bit) & 1u) != 0);
    bool enabled = (state & 0x01) != 0;
    bool remoteMode = (state & 0x04) != 0;
    // Stands before the enabled test, so the password details are read even while management is
    // not enabled.
    if ((state & 0x08) != 0) publishControllerPassword(controller);
    if (!enabled) return;

    Core::OperationReturn shared;
    // In local mode the action command is not sent, so the status command is the first to use the
    // shared result.
    if (remoteMode) {
        KMSAction command;
        if (send(command, controller, shared)) {
            std::uint32_t action = Schema::replyDword(replyOf(command), 0);
            controller.setAttribute(
                Core::Attribute("ATTR_NAME_CONTROLLER_MANAGED_SED_KMS_ACTION",
                                action < kKMSActions.size() ? kKMSActions[action]
                                                            : "ATTR_VALUE_CONTROLLER_MANAGED_SED_KMS_ACTION_UNKNOWN"));
        }
    }
    ManagementStatus status;
    if (send(status, controller, shared)) {
        // Flags of 0x005 make waiting on the controller password and rekeying yes and the other
        // eight no.
        std::uint32_t flags = Schema::replyDword(replyOf(status), 0);
        for (unsigned bit = 0; bit < kManagementStatus.size(); ++bit)
            setYesNo(controller, kManagementStatus[bit], ((flags >> bit) & 1u) != 0);
    }
    publishMasterKeyIdentifier(controller, shared);
}

}  // namespace Operations
