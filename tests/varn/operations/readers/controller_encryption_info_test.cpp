// The encryption reader against replies built here from the layouts: the
// capability flags of feature page 7/1 and identify byte 126, the status
// flags at 282, the mode at 286, and the encryption sense commands (1Eh,
// sub-code in the block field).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "controller_replies.h"
#include "scripted_controller.h"
#include "varn/operations/readers/controller_encryption_info.h"

namespace {

using namespace ReaderTest;

constexpr std::uint8_t kEncryption = 0x1E;

// Returns "-" for an absent attribute, so the tables of expected values can demand absence and a
// value with the same comparison.
std::string attr(Core::Device& device, const char* name) {
    return device.hasAttribute(name) ? device.getAttributeString(name) : "-";
}

// A controller that answers every encryption sub-code with zeros but those
// the test sets.
void answerAll(ScriptedController& controller) {
    // The list has to cover the sub-codes the reader may send, since a command without a reply
    // fails and ends the sequence. Tests call this first and then set their own replies, which
    // take the place of the zeros for that sub-code.
    for (std::uint32_t subCode : {1u, 3u, 6u, 7u, 8u, 9u, 10u, 13u}) controller.reply(kEncryption, subCode, zeroReply(512));
}

// One complete run of the reader. With inUse false the feature pages are passed but must be
// ignored, and the capabilities come from identify byte 126 instead.
void publish(ScriptedController& controller, const Reply& identify, const FeaturePages& pages, bool inUse = true) {
    Operations::publishEncryptionInfo(controller, identify.bytes(), pages.bytes(), inUse);
}

TEST(EncryptionReader, CapabilitiesFromThePageOrTheIdentifyByte) {
    // In page 7/1, bit 0 means encryption is supported and bit 7 UEFI key management, so 81h has
    // both and 80h has key management alone. The third row sets identify byte 126 to 01h, yet the
    // empty page decides and support is FALSE. The last row does the reverse: page value 7Fh is
    // ignored because the pages are not in use, and byte 05h (bits 0 and 2) gives support and key
    // manager mode conversion. Attributes that the identify byte cannot tell are absent there.
    struct Case {
        const char* what;
        bool inUse;
        std::vector<std::uint8_t> page;  // the data of page 7/1
        std::uint8_t identifyByte;
        std::map<std::string, std::string> expected;
        // Follows the supported flag: without encryption support the reader must not send a sense
        // command.
        bool commandsSent;
    } cases[] = {
        {"supported with UEFI key management only", true, {0x81}, 0,
         {{"ATTR_NAME_ENCRYPTION_SUPPORTED", "ATTR_VALUE_ENCRYPTION_SUPPORTED_TRUE"},
          {"ATTR_NAME_ENCRYPTION_FEATURE_UEFI_KMS_SUPPORTED", "ATTR_VALUE_ENCRYPTION_FEATURE_UEFI_KMS_SUPPORTED_TRUE"},
          {"ATTR_NAME_ENCRYPTION_RUVALO_MIXING_SUPPORTED", "ATTR_VALUE_ENCRYPTION_RUVALO_MIXING_SUPPORTED_FALSE"},
          {"ATTR_NAME_ENCRYPTION_FEATURE_BREAKOUT_SUPPORTED", "ATTR_VALUE_ENCRYPTION_FEATURE_BREAKOUT_SUPPORTED_FALSE"},
          {"ATTR_NAME_HBA_ENCRYPTION_SUPPORTED", "ATTR_VALUE_HBA_ENCRYPTION_SUPPORTED_FALSE"}},
         true},
        {"UEFI key management without encryption", true, {0x80}, 0,
         {{"ATTR_NAME_ENCRYPTION_SUPPORTED", "ATTR_VALUE_ENCRYPTION_SUPPORTED_FALSE"},
          {"ATTR_NAME_ENCRYPTION_FEATURE_UEFI_KMS_SUPPORTED", "ATTR_VALUE_ENCRYPTION_FEATURE_UEFI_KMS_SUPPORTED_TRUE"},
          {"ATTR_NAME_ENCRYPTION_RUVALO_MIXING_SUPPORTED", "-"}, {"ATTR_NAME_ENCRYPTION_MODE", "-"},
          {"ATTR_NAME_HBA_ENCRYPTION_SUPPORTED", "-"}},
         false},
        {"page without data", true, {}, 0x01,
         {{"ATTR_NAME_ENCRYPTION_SUPPORTED", "ATTR_VALUE_ENCRYPTION_SUPPORTED_FALSE"},
          {"ATTR_NAME_ENCRYPTION_FEATURE_UEFI_KMS_SUPPORTED", "ATTR_VALUE_ENCRYPTION_FEATURE_UEFI_KMS_SUPPORTED_FALSE"}},
         false},
        {"identify byte 05h without feature pages", false, {0x7F}, 0x05,
         {{"ATTR_NAME_ENCRYPTION_SUPPORTED", "ATTR_VALUE_ENCRYPTION_SUPPORTED_TRUE"},
          {"ATTR_NAME_ENCRYPTION_KEYMANAGER_MODE_CONVERSION_SUPPORTED",
           "ATTR_VALUE_ENCRYPTION_KEYMANAGER_MODE_CONVERSION_SUPPORTED_TRUE"},
          {"ATTR_NAME_ENCRYPTION_RUVALO_MIXING_SUPPORTED", "ATTR_VALUE_ENCRYPTION_RUVALO_MIXING_SUPPORTED_FALSE"},
          {"ATTR_NAME_ENCRYPTION_SKIP_CONTROLLER_PASSWORD_SUPPORTED",
           "ATTR_VALUE_ENCRYPTION_SKIP_CONTROLLER_PASSWORD_SUPPORTED_FALSE"},
          {"ATTR_NAME_ENCRYPTION_FEATURE_UEFI_KMS_SUPPORTED", "-"},
          {"ATTR_NAME_ENCRYPTION_FEATURE_BREAKOUT_SUPPORTED", "-"}},
         true},
    };
    for (const Case& c : cases) {
        ScriptedController controller;
        answerAll(controller);
        FeaturePages pages = FeaturePages().page(7, 1, c.page);
        publish(controller, Reply(1024).byte(126, c.identifyByte), pages, c.inUse);
        for (const auto& [name, value] : c.expected) EXPECT_EQ(attr(controller, name.c_str()), value) << c.what << ": " << name;
        EXPECT_EQ(!controller.sent.empty(), c.commandsSent) << c.what;
    }

    // Feature pages in use without page 7/1: only the supported flag, false,
    // whatever identify byte 126 says.
    ScriptedController absent;
    // No replies are scripted for this controller, because no command is expected.
    publish(absent, Reply(1024).byte(126, 0x01), FeaturePages().page(2, 1, {0}));
    EXPECT_EQ(attr(absent, "ATTR_NAME_ENCRYPTION_SUPPORTED"), "ATTR_VALUE_ENCRYPTION_SUPPORTED_FALSE");
    // A missing page leaves this attribute absent, while the empty page 7/1 in the table above
    // made it FALSE.
    EXPECT_EQ(attr(absent, "ATTR_NAME_ENCRYPTION_FEATURE_UEFI_KMS_SUPPORTED"), "-");
    EXPECT_TRUE(absent.sent.empty());
}

TEST(EncryptionReader, StatusFlagsModeAndReason) {
    // The first row sets bits 0 (enabled), 14 (firmware locked) and 24, with reason 3 from bit 20
    // up. Bit 24 is inverted: set, it makes volume creation FALSE; clear, as in the second row,
    // TRUE. The second row's 38h sets bits 3 to 5, which turn the self-test, NVRAM and SRAM
    // statuses to FAILED, and bit 28 is the skipped controller password. Reason 7 has no name of
    // its own and reads as UNKNOWN, reason 0 as NOT_ME.
    struct Case {
        std::uint32_t flags;
        std::uint32_t mode;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {0x0100'4001u | 3u << 20, 1,
         {{"ATTR_NAME_ENCRYPTION_ENABLED", "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE"},
          {"ATTR_NAME_ENCRYPTION_FW_LOCKED", "ATTR_VALUE_ENCRYPTION_FW_LOCKED_TRUE"},
          {"ATTR_NAME_ENCRYPTION_VOLUME_CREATION_ENABLED", "ATTR_VALUE_ENCRYPTION_VOLUME_CREATION_ENABLED_FALSE"},
          {"ATTR_NAME_ENCRYPTION_REASON_RTF", "ATTR_VALUE_ENCRYPTION_REASON_RTF_CACHE_MODULE_CHANGED"},
          {"ATTR_NAME_ENCRYPTION_MODE", "ATTR_VALUE_ENCRYPTION_MODE_ALTERNATING_BYPASS"},
          {"ATTR_NAME_ENCRYPTION_SELFTEST_STATUS", "ATTR_VALUE_ENCRYPTION_SELFTEST_STATUS_PASSED"}}},
        {0x1000'0038u | 7u << 20, 2,
         {{"ATTR_NAME_ENCRYPTION_ENABLED", "ATTR_VALUE_ENCRYPTION_ENABLED_FALSE"},
          {"ATTR_NAME_ENCRYPTION_SELFTEST_STATUS", "ATTR_VALUE_ENCRYPTION_SELFTEST_STATUS_FAILED"},
          {"ATTR_NAME_ENCRYPTION_CSP_NVRAM_STATUS", "ATTR_VALUE_ENCRYPTION_CSP_NVRAM_STATUS_FAILED"},
          {"ATTR_NAME_ENCRYPTION_RTC_SRAM_STATUS", "ATTR_VALUE_ENCRYPTION_RTC_SRAM_STATUS_FAILED"},
          {"ATTR_NAME_ENCRYPTION_SKIP_CONTROLLER_PASSWORD_ENABLED",
           "ATTR_VALUE_ENCRYPTION_SKIP_CONTROLLER_PASSWORD_ENABLED_TRUE"},
          {"ATTR_NAME_ENCRYPTION_VOLUME_CREATION_ENABLED", "ATTR_VALUE_ENCRYPTION_VOLUME_CREATION_ENABLED_TRUE"},
          {"ATTR_NAME_ENCRYPTION_REASON_RTF", "ATTR_VALUE_ENCRYPTION_REASON_RTF_UNKNOWN"},
          {"ATTR_NAME_ENCRYPTION_MODE", "ATTR_VALUE_ENCRYPTION_MODE_NO_BYPASS"}}},
        // Mode code 3 leaves the mode absent even after an earlier value.
        {0, 3, {{"ATTR_NAME_ENCRYPTION_MODE", "-"}, {"ATTR_NAME_ENCRYPTION_REASON_RTF", "ATTR_VALUE_ENCRYPTION_REASON_RTF_NOT_ME"}}},
    };
    for (const Case& c : cases) {
        ScriptedController controller;
        answerAll(controller);
        // BYPASS is not an expected result of any row, so an old value left in place fails in each
        // of them.
        controller.setAttribute(Core::Attribute("ATTR_NAME_ENCRYPTION_MODE", "ATTR_VALUE_ENCRYPTION_MODE_BYPASS"));
        // The extra 80h checks that the high bit of the mode field is masked off: mode 1 arrives
        // as 81h and must still read as ALTERNATING_BYPASS.
        publish(controller, Reply(1024).dword(282, c.flags).dword(286, c.mode | 0x80u), FeaturePages().page(7, 1, {0x01}));
        for (const auto& [name, value] : c.expected)
            EXPECT_EQ(attr(controller, name.c_str()), value) << std::hex << c.flags << ": " << name;
    }
}

TEST(EncryptionReader, PasswordKeyCacheAndKeyManagerReplies) {
    ScriptedController controller;
    answerAll(controller);
    // Local key cache: supported, both retry fields valid, persistent.
    controller.reply(kEncryption, 1, Reply(512).dword(0, 0x07).word(8, 5).word(14, 30).dword(16, 0x02).bytes());
    // Boot password: set, controller locked, suspended; 10 attempts left.
    controller.reply(kEncryption, 6, Reply(512).byte(0, 0x07).byte(1, 0xA0).bytes());
    // The first word marks the counters as valid. After it come attempts and lockout seconds for
    // the crypto role (3, 60) and then for the user role (2, 90), four different numbers so that
    // swapped offsets fail.
    controller.reply(kEncryption, 9, Reply(512).dword(0, 1).dword(4, 3).dword(8, 60).dword(12, 2).dword(16, 90).bytes());
    // Retrieval status 3 is VALID, which is what allows the connection status in byte 1 to be
    // published; a later test has the same byte 1 with status 1 and expects no connection status.
    controller.reply(kEncryption, 10, Reply(512).byte(0, 3).byte(1, 2).bytes());
    // The first word has to be 1 for the reasons in byte 4 to count. 09h sets bits 0 and 3, so two
    // reasons read TRUE and the key mismatch FALSE.
    controller.reply(kEncryption, 8, Reply(512).dword(0, 1).byte(4, 0x09).bytes());
    // Three different codes, so a status read from a neighbouring byte would appear under the
    // wrong name.
    controller.reply(kEncryption, 7, Reply(512).byte(0, 3).byte(1, 14).byte(2, 13).bytes());
    // Bits 0 and 23 are set: two features read TRUE, and the users feature, whose bit is clear,
    // FALSE.
    controller.reply(kEncryption, 13, Reply(512).dword(4, 0x00800001).bytes());
    controller.reply(kEncryption, 3, Reply(512).text(0, "First pet?").bytes());
    // Page value 41h is bit 0 plus bit 6, the feature breakout, without which sub-code 13 is not
    // sent. In the status flags, bit 0 is encryption enabled and bit 16 says the recovery
    // parameters are set.
    publish(controller, Reply(1024).dword(282, 0x0001'0001), FeaturePages().page(7, 1, {0x41}));

    std::map<std::string, std::string> expected = {
        {"ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_SUPPORTED", "ATTR_VALUE_ENCRYPTION_LOCAL_KEY_CACHE_SUPPORTED_TRUE"},
        {"ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_PERSISTENT", "ATTR_VALUE_ENCRYPTION_LOCAL_KEY_CACHE_PERSISTENT_TRUE"},
        {"ATTR_NAME_ENCRYPTION_LOCAL_KEK_CACHE_RETRY_ATTEMPTS", "5"},
        {"ATTR_NAME_ENCRYPTION_LOCAL_KEK_CACHE_RETRY_INTERVAL", "30"},
        {"ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_SET", "ATTR_VALUE_ENCRYPTION_BOOT_PASSWORD_SET_TRUE"},
        {"ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED", "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE"},
        {"ATTR_NAME_ENCRYPTION_HAS_SUSPENDED_BOOT_PASSWORD", "ATTR_VALUE_ENCRYPTION_HAS_SUSPENDED_BOOT_PASSWORD_TRUE"},
        {"ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_UNLOCK_ATTEMPTS", "10"},
        {"ATTR_NAME_ENCRYPTION_PASSWORD_UNLOCK_ATTEMPTS_REMAINING_CRYPTO", "3"},
        {"ATTR_NAME_ENCRYPTION_LOCKOUT_SECONDS_REMAINING_CRYPTO", "60"},
        {"ATTR_NAME_ENCRYPTION_PASSWORD_UNLOCK_ATTEMPTS_REMAINING_USER", "2"},
        {"ATTR_NAME_ENCRYPTION_LOCKOUT_SECONDS_REMAINING_USER", "90"},
        {"ATTR_NAME_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS", "ATTR_VALUE_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS_VALID"},
        {"ATTR_NAME_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS",
         "ATTR_VALUE_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS_REDUNDANT_ONE_CONNECTION"},
        {"ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_KEY_RETREIVAL_CONNECTIVITY_ERROR",
         "ATTR_VALUE_ENCRYPTION_LDRIVES_DISABLED_KEY_RETREIVAL_CONNECTIVITY_ERROR_TRUE"},
        {"ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_BAD_BOOT_PASSWORD",
         "ATTR_VALUE_ENCRYPTION_LDRIVES_DISABLED_BAD_BOOT_PASSWORD_TRUE"},
        {"ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_IKEK_MISMATCH", "ATTR_VALUE_ENCRYPTION_LDRIVES_DISABLED_IKEK_MISMATCH_FALSE"},
        {"ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK", "ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_OBTAINED"},
        {"ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK_RESET", "ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_UNKNOWN"},
        {"ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK_CONTROLLER_KEY",
         "ATTR_VALUE_ENCRYPTION_INITIAL_STATUS_KEY_BEING_IMPORTED"},
        {"ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_CONFIGURABLE_USER_ROLES",
         "ATTR_VALUE_ENCRYPTION_FEATURE_ENABLED_CONFIGURABLE_USER_ROLES_TRUE"},
        {"ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_DISABLE_ENCRYPTION_ON_UNIT",
         "ATTR_VALUE_ENCRYPTION_FEATURE_ENABLED_DISABLE_ENCRYPTION_ON_UNIT_TRUE"},
        {"ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_USERS", "ATTR_VALUE_ENCRYPTION_FEATURE_ENABLED_USERS_FALSE"},
        {"ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION", "First pet?"},
        {"ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE", "ATTR_VALUE_ENCRYPTION_ONE_BUTTON_MODE_FALSE"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(attr(controller, name.c_str()), value) << name;
    // Recovery parameters set: sub-code 3 first and again last.
    EXPECT_EQ(controller.blocksSent(kEncryption), (std::vector<std::uint32_t>{3, 1, 6, 9, 10, 8, 7, 13, 3}));
}

TEST(EncryptionReader, RepliesThatPublishNothingForTheirFields) {
    ScriptedController controller;
    answerAll(controller);
    // This is the earlier 07h without bit 0. The bits that mark the retry fields as valid are
    // still set, so the 5 must be held back by the missing support alone.
    controller.reply(kEncryption, 1, Reply(512).dword(0, 0x06).word(8, 5).bytes());  // not supported
    controller.reply(kEncryption, 9, Reply(512).dword(4, 3).dword(12, 2).bytes());   // counters not valid
    controller.reply(kEncryption, 10, Reply(512).byte(0, 1).byte(1, 2).bytes());     // needed: no connection status
    controller.reply(kEncryption, 8, Reply(512).dword(0, 2).byte(4, 0x1F).bytes());   // word 0 is not 1
    // Encryption enabled in standalone mode: no key-encryption-key status.
    publish(controller, Reply(1024).dword(282, 0x05), FeaturePages().page(7, 1, {0x01}));
    // The reasons for absence differ. The first four names lack a valid or fitting reply, the
    // initial status is not asked for in standalone mode, and the recovery question is asked for
    // but the zero reply holds no text.
    for (const char* name : {"ATTR_NAME_ENCRYPTION_LOCAL_KEK_CACHE_RETRY_ATTEMPTS",
                             "ATTR_NAME_ENCRYPTION_PASSWORD_UNLOCK_ATTEMPTS_REMAINING_CRYPTO",
                             "ATTR_NAME_ENCRYPTION_KEY_MANAGER_CONNECTION_STATUS",
                             "ATTR_NAME_ENCRYPTION_LDRIVES_DISABLED_IKEK_MISMATCH",
                             "ATTR_NAME_ENCRYPTION_INITIAL_STATUS_IKEK", "ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION"})
        EXPECT_EQ(attr(controller, name), "-") << name;
    // Lack of support is published as FALSE, while the retry fields that depend on it are absent.
    EXPECT_EQ(attr(controller, "ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_SUPPORTED"),
              "ATTR_VALUE_ENCRYPTION_LOCAL_KEY_CACHE_SUPPORTED_FALSE");
    EXPECT_EQ(attr(controller, "ATTR_NAME_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS"),
              "ATTR_VALUE_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS_NEEDED");
    // No feature breakout: every feature reads enabled without sub-code 13.
    EXPECT_EQ(attr(controller, "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_RETURN_TO_FACTORY"),
              "ATTR_VALUE_ENCRYPTION_FEATURE_ENABLED_RETURN_TO_FACTORY_TRUE");
    // Compared with the full sequence of the test above, the leading 3 is gone because bit 16 is
    // clear, 7 because of standalone mode, and 13 because there is no feature breakout.
    EXPECT_EQ(controller.blocksSent(kEncryption), (std::vector<std::uint32_t>{1, 6, 9, 10, 8, 3}));
}

TEST(EncryptionReader, AFailedCommandStopsTheLaterOnes) {
    ScriptedController controller;
    answerAll(controller);
    // The key is command, sub-code and a third number that is 0 here. With the entry gone the
    // command has no answer, which counts as a failure.
    controller.replies.erase({kEncryption, 6, 0});  // boot password status fails
    // Earlier values of attributes the later steps own.
    controller.setAttribute(Core::Attribute("ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED", "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE"));
    // Sub-code 3 is not reached in this run, so the old question can disappear only if the reader
    // clears it independently of that reply.
    controller.setAttribute(Core::Attribute("ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION", "old"));
    publish(controller, Reply(1024).dword(282, 0x01), FeaturePages().page(7, 1, {0x01}));
    // The failing command itself is recorded as sent; nothing follows it.
    EXPECT_EQ(controller.blocksSent(kEncryption), (std::vector<std::uint32_t>{1, 6}));
    EXPECT_EQ(attr(controller, "ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED"), "-");
    EXPECT_EQ(attr(controller, "ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION"), "-");
    EXPECT_EQ(attr(controller, "ATTR_NAME_ENCRYPTION_KEY_MANAGER_RETRIEVAL_STATUS"), "-");
    // Without feature breakout the features still read enabled.
    EXPECT_EQ(attr(controller, "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_USERS"), "ATTR_VALUE_ENCRYPTION_FEATURE_ENABLED_USERS_TRUE");
    // The status flags come from the identify reply and not from a sense command, so they survive
    // the failure.
    EXPECT_EQ(attr(controller, "ATTR_NAME_ENCRYPTION_ENABLED"), "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE");

    // With feature breakout a failure leaves the features absent.
    ScriptedController breakout;
    answerAll(breakout);
    // With bit 16 clear, sub-code 1 is the first command, so its failure ends the sequence at once
    // and sub-code 13, the source of the feature flags, is not reached.
    breakout.replies.erase({kEncryption, 1, 0});
    publish(breakout, Reply(1024), FeaturePages().page(7, 1, {0x41}));
    EXPECT_EQ(breakout.blocksSent(kEncryption), (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(attr(breakout, "ATTR_NAME_ENCRYPTION_FEATURE_ENABLED_USERS"), "-");
}

TEST(EncryptionReader, OneButtonModeAndItsSetupCheck) {
    const std::string phrase = Operations::oneButtonPassPhrase();
    // The table cuts the phrase to 254 characters to miss the match by exactly one, which depends
    // on this length. A different length ends the test here.
    ASSERT_EQ(phrase.size(), 255u);
    constexpr std::uint32_t kRecoverySet = 1u << 16, kEnabled = 1u, kStandalone = 1u << 2, kLocalKek = 1u << 17,
                            kFirmwareLocked = 1u << 14;
    // The mode is TRUE when the recovery bit is set and the question equals the whole phrase. The
    // setup error is judged separately: with the recovery bit set it follows the other flags and
    // the boot password. So the shortened phrase with complete flags (30005h) gives no error,
    // while another question with encryption off gives one. Without the recovery bit there is
    // neither mode nor error, although the flags are incomplete.
    struct Case {
        const char* what;
        std::string question;
        std::uint32_t flags;
        bool bootPassword;
        const char* oneButton;
        const char* setupError;
    } cases[] = {
        {"set up in one-button mode", phrase, kRecoverySet | kEnabled | kStandalone | kLocalKek, false,
         "ATTR_VALUE_ENCRYPTION_ONE_BUTTON_MODE_TRUE", "-"},
        {"boot password read in the same run", phrase, kRecoverySet | kEnabled | kStandalone | kLocalKek, true,
         "ATTR_VALUE_ENCRYPTION_ONE_BUTTON_MODE_TRUE", "ATTR_VALUE_ENCRYPTION_ONE_BUTTON_MODE_SETUP_ERROR_TRUE"},
        {"firmware locked", phrase, kRecoverySet | kEnabled | kStandalone | kLocalKek | kFirmwareLocked, false,
         "ATTR_VALUE_ENCRYPTION_ONE_BUTTON_MODE_TRUE", "ATTR_VALUE_ENCRYPTION_ONE_BUTTON_MODE_SETUP_ERROR_TRUE"},
        {"another question, encryption off", "Mother's town?", kRecoverySet, false,
         "ATTR_VALUE_ENCRYPTION_ONE_BUTTON_MODE_FALSE", "ATTR_VALUE_ENCRYPTION_ONE_BUTTON_MODE_SETUP_ERROR_TRUE"},
        {"the phrase less its last character", phrase.substr(0, 254), kRecoverySet | kEnabled | kStandalone | kLocalKek,
         false, "ATTR_VALUE_ENCRYPTION_ONE_BUTTON_MODE_FALSE", "-"},
        {"recovery parameters not set", phrase, kEnabled, false, "ATTR_VALUE_ENCRYPTION_ONE_BUTTON_MODE_FALSE", "-"},
    };
    for (const Case& c : cases) {
        ScriptedController controller;
        answerAll(controller);
        controller.reply(kEncryption, 3, Reply(512).text(0, c.question).bytes());
        // The first two rows have the same identify flags and differ in this byte alone. The setup
        // check therefore has to run after the reply to sub-code 6 has been read.
        controller.reply(kEncryption, 6, Reply(512).byte(0, c.bootPassword ? 1 : 0).bytes());
        // A leftover value must go even in the rows that expect no setup error.
        controller.setAttribute(Core::Attribute("ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE_SETUP_ERROR", "stale"));
        publish(controller, Reply(1024).dword(282, c.flags), FeaturePages().page(7, 1, {0x01}));
        EXPECT_EQ(attr(controller, "ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE"), c.oneButton) << c.what;
        EXPECT_EQ(attr(controller, "ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE_SETUP_ERROR"), c.setupError) << c.what;
        // The pass phrase is never published as the recovery question.
        if (c.question == phrase) EXPECT_EQ(attr(controller, "ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION"), "-") << c.what;
        else EXPECT_EQ(attr(controller, "ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION"), c.question) << c.what;
    }

    // A question that fills the whole reply without a NUL is read to the
    // reply's end.
    ScriptedController full;
    answerAll(full);
    // The text leaves no room for a terminator, so its length must come from the size of the
    // reply.
    full.reply(kEncryption, 3, Reply(512).text(0, std::string(512, 'q')).bytes());
    publish(full, Reply(1024).dword(282, 0x01), FeaturePages().page(7, 1, {0x01}));
    EXPECT_EQ(attr(full, "ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION"), std::string(512, 'q'));

    // The pass phrase is a setting.
    Operations::setOneButtonPassPhrase("shorter phrase");
    ScriptedController changed;
    answerAll(changed);
    changed.reply(kEncryption, 3, Reply(512).text(0, "shorter phrase").bytes());
    // The recovery bit alone is set, which is enough for the mode; enabled, standalone and the
    // local key matter to the setup check. The new phrase has 14 characters, so the comparison
    // cannot assume 255.
    publish(changed, Reply(1024).dword(282, kRecoverySet), FeaturePages().page(7, 1, {0x01}));
    // The phrase is shared by the whole test process, so it is put back before the check;
    // otherwise later readers would compare with the shorter one.
    Operations::setOneButtonPassPhrase(phrase);
    EXPECT_EQ(attr(changed, "ATTR_NAME_ENCRYPTION_ONE_BUTTON_MODE"), "ATTR_VALUE_ENCRYPTION_ONE_BUTTON_MODE_TRUE");
}

}  // namespace
