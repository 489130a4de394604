// The managed self-encrypting drive reader against replies built here from
// the layouts: feature page 17/1, identify byte 540 and the managed-SED
// sense commands (E8h, sub-code in the block field).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "controller_replies.h"
#include "scripted_controller.h"
#include "varn/operations/readers/managed_sed_info.h"

namespace {

using namespace ReaderTest;

// The block value travels with this opcode as the key of a scripted reply; the erase calls further
// down show the full key as opcode, sub-code and 0.
constexpr std::uint8_t kManagedSed = 0xE8;

// Gives "-" for an absent attribute, so one string comparison can check either a value or its
// absence.
std::string attr(Core::Device& device, const char* name) {
    return device.hasAttribute(name) ? device.getAttributeString(name) : "-";
}

// Scripts a zero-filled reply for the five sub-codes the tests expect, so that no command fails
// for want of an answer. Call it first: a test then replaces single replies with its own or erases
// them to make a command fail.
void answerAll(ScriptedController& controller) {
    for (std::uint32_t subCode : {1u, 2u, 4u, 6u}) controller.reply(kManagedSed, subCode, zeroReply(64));
    controller.reply(kManagedSed, 8, zeroReply(640));
}

// Puts the state into identify byte 540 and the page byte into feature page 17/1. The default page
// 0x01 sets bit 0, without which the reader reports no support and sends nothing.
void publish(ScriptedController& controller, std::uint8_t state, std::uint8_t page = 0x01) {
    Operations::publishManagedSEDInfo(controller, Reply(1024).byte(540, state).bytes(),
                                      FeaturePages().page(17, 1, {page}).bytes(), true);
}

TEST(ManagedSedReader, WhichCommandsTheStateCallsFor) {
    struct Case {
        // Bit 0 is enabled and bit 3 the controller password; bit 1 goes with local mode and bit 2
        // with remote mode. 0x0D is 8 + 4 + 1, password plus enabled remote mode, so sub-code 1 is
        // followed by the 6, 2, 8 of state 0x05.
        std::uint8_t state;
        std::vector<std::uint32_t> subCodes;
    } cases[] = {
        {0x00, {}},          // supported, not enabled
        {0x08, {1}},         // controller password only
        {0x05, {6, 2, 8}},   // enabled in remote mode: KMS action, status, extended identifier
        {0x03, {2, 4}},      // enabled in local mode: status, short identifier
        {0x0D, {1, 6, 2, 8}},
    };
    for (const Case& c : cases) {
        // A new controller for each state, because sent commands and published attributes would
        // otherwise carry over into the next case.
        ScriptedController controller;
        answerAll(controller);
        publish(controller, c.state);
        // Compares the whole sequence, so an extra command, a missing one or a changed order
        // fails.
        EXPECT_EQ(controller.blocksSent(kManagedSed), c.subCodes) << int(c.state);
        EXPECT_EQ(attr(controller, "ATTR_NAME_CONTROLLER_MANAGED_SED_SUPPORTED"),
                  "ATTR_VALUE_CONTROLLER_MANAGED_SED_SUPPORTED_TRUE");
        EXPECT_EQ(controller.isTrue("ATTR_NAME_CONTROLLER_MANAGED_SED_ENABLED"), (c.state & 1) != 0) << int(c.state);
        EXPECT_EQ(controller.isTrue("ATTR_NAME_CONTROLLER_MANAGED_SED_CONTROLLER_PASSWORD_ENABLED"), (c.state & 8) != 0);
    }
}

TEST(ManagedSedReader, DecodesTheReplies) {
    ScriptedController controller;
    answerAll(controller);
    // Byte 0 = 0x03 has two bits set and yields both password set and password suspended. The
    // timer is an unaligned dword over bytes 1 to 4, directly followed by the attempts left in
    // byte 5.
    controller.reply(kManagedSed, 1, Reply(64).byte(0, 0x03).dword(1, 300).byte(5, 5).bytes());
    // Action 7 has no name of its own and must come out as UNKNOWN rather than be dropped.
    controller.reply(kManagedSed, 6, Reply(64).dword(0, 7).bytes());
    // 0x281 sets bits 0, 7 and 9: the three waiting attributes turn true while rekeying is
    // published as false.
    controller.reply(kManagedSed, 2, Reply(64).dword(0, 0x281).bytes());
    // Dword 0 is the identifier's length and its bytes begin at offset 8. 0A B1 00 FF becomes
    // "0AB100FF": the leading zero digit is kept, and the 00 byte does not end this identifier as
    // it would the short one.
    controller.reply(kManagedSed, 8, Reply(640).dword(0, 4).byte(8, 0x0A).byte(9, 0xB1).byte(10, 0x00).byte(11, 0xFF).bytes());
    publish(controller, 0x0D, 0x0F);
    std::map<std::string, std::string> expected = {
        {"ATTR_NAME_CONTROLLER_MANAGED_SED_REMOTE_MODE_REKEY_SUPPORT",
         "ATTR_VALUE_CONTROLLER_MANAGED_SED_REMOTE_MODE_REKEY_SUPPORT_TRUE"},
        {"ATTR_NAME_CONTROLLER_MANAGED_SED_CONTROLLER_PASSWORD_SET",
         "ATTR_VALUE_CONTROLLER_MANAGED_SED_CONTROLLER_PASSWORD_SET_TRUE"},
        {"ATTR_NAME_CONTROLLER_MANAGED_SED_CONTROLLER_PASSWORD_SUSPENDED",
         "ATTR_VALUE_CONTROLLER_MANAGED_SED_CONTROLLER_PASSWORD_SUSPENDED_TRUE"},
        {"ATTR_NAME_CONTROLLER_MANAGED_SED_CONTROLLER_PASSWORD_LOCKOUT_TIMER", "300"},
        {"ATTR_NAME_CONTROLLER_MANAGED_SED_CONTROLLER_PASSWORD_UNLOCK_ATTEMPTS_LEFT", "5"},
        {"ATTR_NAME_CONTROLLER_MANAGED_SED_KMS_ACTION", "ATTR_VALUE_CONTROLLER_MANAGED_SED_KMS_ACTION_UNKNOWN"},
        {"ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD",
         "ATTR_VALUE_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD_TRUE"},
        {"ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_MASTER_KEY",
         "ATTR_VALUE_CONTROLLER_MANAGED_SED_WAITING_ON_MASTER_KEY_TRUE"},
        {"ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_CREATE_KEY",
         "ATTR_VALUE_CONTROLLER_MANAGED_SED_WAITING_ON_CREATE_KEY_TRUE"},
        {"ATTR_NAME_CONTROLLER_MANAGED_SED_REKEYING", "ATTR_VALUE_CONTROLLER_MANAGED_SED_REKEYING_FALSE"},
        {"ATTR_NAME_CONTROLLER_MANAGED_SED_MASTER_KEY_IDENTIFIER", "0AB100FF"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(attr(controller, name.c_str()), value) << name;

    // Local mode: the short identifier, up to its NUL.
    ScriptedController local;
    answerAll(local);
    // State 0x03 reads the identifier through sub-code 4, where it is text from offset 0 instead
    // of counted binary.
    local.reply(kManagedSed, 4, Reply(64).text(0, "MK-0001").bytes());
    publish(local, 0x03);
    EXPECT_EQ(attr(local, "ATTR_NAME_CONTROLLER_MANAGED_SED_MASTER_KEY_IDENTIFIER"), "MK-0001");
}

TEST(ManagedSedReader, IdentifierCountBeyondTheReplyIsBounded) {
    ScriptedController controller;
    answerAll(controller);
    Reply reply(640);
    // The reply claims 100000 identifier bytes, but 640 less the 8 bytes before the identifier
    // leaves 632.
    reply.dword(0, 100000);
    for (std::size_t i = 8; i < 640; ++i) reply.byte(i, 0x11);
    controller.reply(kManagedSed, 8, reply.bytes());
    publish(controller, 0x05);
    // Each 0x11 byte prints as "11", so 632 bytes give 1264 digits. Reading past the reply or
    // stopping short of its end changes the length.
    EXPECT_EQ(attr(controller, "ATTR_NAME_CONTROLLER_MANAGED_SED_MASTER_KEY_IDENTIFIER"), std::string(2 * 632, '1'));
}

TEST(ManagedSedReader, FailuresAndMissingSupport) {
    // A failed KMS action stops status and identifier; the password command
    // has a result of its own.
    ScriptedController controller;
    answerAll(controller);
    // With its reply erased, the command is still sent but fails.
    controller.replies.erase({kManagedSed, 1, 0});
    controller.replies.erase({kManagedSed, 6, 0});
    controller.setAttribute(Core::Attribute("ATTR_NAME_CONTROLLER_MANAGED_SED_KMS_ACTION", "earlier"));
    publish(controller, 0x0D);
    // State 0x0D would normally send 1, 6, 2, 8. The failure of 1 does not hold back 6, while the
    // failure of 6 ends the sequence.
    EXPECT_EQ(controller.blocksSent(kManagedSed), (std::vector<std::uint32_t>{1, 6}));
    // A failed read leaves the earlier value in place instead of clearing it.
    EXPECT_EQ(attr(controller, "ATTR_NAME_CONTROLLER_MANAGED_SED_KMS_ACTION"), "earlier");
    EXPECT_EQ(attr(controller, "ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD"), "-");

    // No page, page bit 0 clear, or no feature pages: supported false, the
    // status attributes removed, no command.
    for (int variant = 0; variant < 3; ++variant) {
        ScriptedController none;
        answerAll(none);
        // Seeded beforehand so that the "-" expected below proves a removal and not merely that
        // nothing was written.
        none.setAttribute(Core::Attribute("ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD",
                                          "ATTR_VALUE_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD_TRUE"));
        // Variant 0 has a page, but not 17/1. Variants 1 and 2 have 17/1 with 0x0E, where the
        // other low bits are set and bit 0 is clear; variant 2 also passes false for the feature
        // pages.
        FeaturePages pages = variant == 0 ? FeaturePages().page(2, 1, {0}) : FeaturePages().page(17, 1, {0x0E});
        // Identify byte 540 is 0xFF, so the state alone would call for commands; missing support
        // has to win over it.
        Operations::publishManagedSEDInfo(none, Reply(1024).byte(540, 0xFF).bytes(), pages.bytes(), variant != 2);
        EXPECT_EQ(attr(none, "ATTR_NAME_CONTROLLER_MANAGED_SED_SUPPORTED"),
                  "ATTR_VALUE_CONTROLLER_MANAGED_SED_SUPPORTED_FALSE") << variant;
        EXPECT_EQ(attr(none, "ATTR_NAME_CONTROLLER_MANAGED_SED_WAITING_ON_CONTROLLER_PASSWORD"), "-") << variant;
        EXPECT_EQ(attr(none, "ATTR_NAME_CONTROLLER_MANAGED_SED_ENABLED"), "-") << variant;
        EXPECT_TRUE(none.sent.empty()) << variant;
    }
}

}  // namespace
