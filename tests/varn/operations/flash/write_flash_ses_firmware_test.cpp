// The SES firmware flash and the SEP reset on a scripted SEP: the commands
// each mode sends, the pauses on the clock, the arguments refused, a
// download that fails (a flash error adds its additional status), the
// filters with their controller firmware tables, and the argument tree.
// The whole road on a simulated server is in ses_flash_simulated_test.cpp.
#include "varn/operations/flash/write_flash_ses_firmware.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../test_devices.h"
#include "captured_log.h"
#include "fake_clock.h"
#include "flash_error_log.h"
#include "varn/commands/scsi_request.h"
#include "varn/common/debug_log.h"
#include "varn/common/scsi_status.h"
#include "varn/operations/flash/sep_controller_firmware_rules.h"
#include "varn/operations/flash/write_reset_sep.h"
#include "varn/operations/settings/write_set_capability_mask.h"
#include "varn/transport/capability_mask.h"

namespace {

using namespace Operations;
using Interface::SysMod::Command::SCSIRequest;
using Args = std::map<std::string, std::string>;

// One WRITE BUFFER as it left: mode, buffer ID, offset, length.
struct Sent {
    // Mode and buffer ID come from single CDB bytes, offset and length from three bytes each, so
    // neither of the last two can exceed 16777215.
    int mode, bufferId;
    std::uint32_t offset, length;
    // Needed by EXPECT_EQ, which compares whole vectors of these.
    bool operator==(const Sent&) const = default;
};

// GoogleTest uses this operator to print a mismatch; without it the output would be raw bytes.
// Mode and buffer ID are in hex, the rest in decimal: the second segment of the mode 239 case
// reads {e,2,4096,4096}.
std::ostream& operator<<(std::ostream& out, const Sent& s) {
    return out << "{" << std::hex << s.mode << "," << s.bufferId << "," << std::dec << s.offset << "," << s.length
               << "}";
}

// A SEP whose SCSI commands the test answers.
class ScriptedSep : public Schema::SEP {
public:
    ScriptedSep() : Schema::SEP("", false, "") {}
    ScriptedSep(const ScriptedSep&) = default;

    // Takes the place of the transport. The command is recorded before it is answered, so
    // sent.size() inside an answer already counts the current command; the failure test depends on
    // this to refuse the second one.
    bool send(ScsiCommand& command) override {
        SCSIRequest& r = *command.request();
        // Offset and length are 24-bit big-endian fields in bytes 3 to 5 and 6 to 8. An offset of
        // 8192 arrives as 00 20 00 and is put together as 0x20 << 8.
        sent.push_back({r.cdb[1], r.cdb[2], std::uint32_t(r.cdb[3] << 16 | r.cdb[4] << 8 | r.cdb[5]),
                        std::uint32_t(r.cdb[6] << 16 | r.cdb[7] << 8 | r.cdb[8])});
        return answer(r);
    }

    std::vector<Sent> sent;
    // Accepts everything until a test replaces it. Returning false fails the command, and the
    // answer then has to fill in the status and sense itself, as reject does.
    std::function<bool(SCSIRequest&)> answer = [](SCSIRequest&) { return true; };
};

// CHECK CONDITION with the sense key and ASC, and INFORMATION 0x00012345.
void reject(SCSIRequest& r, std::uint16_t commandStatus, std::uint8_t key, std::uint8_t asc) {
    // 2 is the SCSI status CHECK CONDITION, which tells the reader of the request that sense data
    // is present.
    r.scsiStatus = 2;
    r.commandStatus = commandStatus;
    // Clears the whole buffer first, so that bytes not set below, such as the ASCQ in byte 13,
    // read as 0. The buffer must hold at least 13 bytes for the ASC written at the end.
    std::memset(r.sense, 0, r.senseLength);
    // Fixed-format sense for a current error, 0x70, with the VALID bit 0x80 added. That bit
    // declares the INFORMATION field in bytes 3 to 6 to be meaningful.
    r.sense[0] = 0xF0;
    r.sense[2] = key;
    // INFORMATION is big-endian: 0x00012345 is 74565 in decimal, the additional status that the
    // flash error case expects.
    r.sense[3] = 0x00, r.sense[4] = 0x01, r.sense[5] = 0x23, r.sense[6] = 0x45;
    // The additional length counts the bytes after byte 7, so 10 describes 18 bytes of sense and
    // covers the ASC in byte 12.
    r.sense[7] = 10;
    r.sense[12] = asc;
}

// Gives an empty string for an available device, so the filter tables can write "" where no reason
// is expected.
std::string reasonOf(const Core::FilterReturn& verdict) {
    return verdict.available ? std::string() : verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON");
}

// A SEP behind a CSMI host bus adapter: no controller checks and no wait.
class SesFlash : public ::testing::Test {
protected:
    void SetUp() override {
        log = flashtest::startFlashErrorLog();
        // The CSMI type is what makes the flash filter accept a SEP behind an adapter; with
        // another type it answers that the operation is not applicable.
        adapter->set("ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA");
        ASSERT_TRUE(root->AddDevice(adapter));
        ASSERT_TRUE(adapter->AddDevice(sep));
    }
    void TearDown() override {
        flashtest::endFlashErrorLog();
    }

    // Performs one flash through the SEP's PerformOperation with a new operation each time, so the
    // cases do not inherit arguments. Args is a map: a name can appear once, and the arguments are
    // set in the order of their names.
    Core::OperationReturn flash(const Args& args) {
        Common::shared_ptr<WriteFlashSESFirmware> operation(new WriteFlashSESFirmware());
        operation->setClock(clock);
        for (const auto& [name, value] : args)
            operation->setArgument(Core::DeviceOperation::makeArgument(name, Core::AttributeValue(value)));
        return sep->PerformOperation(operation);
    }
    // Adds the address and size of the bytes to the given arguments. Just the address is passed
    // on, so the vector must outlive the flash. emplace leaves a name that is already present
    // untouched.
    Args image(const std::vector<std::uint8_t>& bytes, Args more = {}) {
        more.emplace("ATTR_NAME_BUFFER_ADDRESS", std::to_string(reinterpret_cast<std::uintptr_t>(bytes.data())));
        more.emplace("ATTR_NAME_BUFFER_SIZE", std::to_string(bytes.size()));
        return more;
    }

    testsupport::FakeClock clock;
    std::shared_ptr<testsupport::CapturedLog> log;
    Common::shared_ptr<optest::PlainDevice> root = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_MOD_ROOT", "root");
    Common::shared_ptr<optest::PlainDevice> adapter = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_HBA", "hba");
    Common::shared_ptr<ScriptedSep> sep{new ScriptedSep()};
};

TEST_F(SesFlash, EachModeSendsWhatItsArgumentsDescribe) {
    // In segments of 4096 bytes this gives 4096, 4096 and a last one of 1808.
    const std::vector<std::uint8_t> bytes(10000, 0x5A);
    const std::vector<std::uint8_t> exact(8192, 0x5A);
    struct Case {
        const char* what;
        Args args;
        std::vector<Sent> want;
        // A pause follows every full segment and none follows a short last one. 10000 bytes have
        // two full segments of 4096 and so 2 pauses; at 6000 there is one. The exact 8192 bytes
        // also give 2, the second one after the final segment. In mode 239 no further pause
        // precedes the activation.
        std::uint64_t pauses;  // 50 ms each
    } cases[] = {
        {"mode 1 with buffer ID 3", image(bytes, {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "1"}, {"ATTR_NAME_SCSI_WRITE_BUFFER_ID", "3"}}),
         {{1, 3, 0, 4096}, {1, 3, 4096, 4096}, {1, 3, 8192, 1808}}, 2},
        {"mode 5: one command whatever the transfer size",
         image(bytes, {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "5"}, {"ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE", "100"}}),
         {{5, 0, 0, 10000}}, 0},
        {"mode 7 in 6000-byte segments",
         image(bytes, {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "7"}, {"ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE", "6000"}}),
         {{7, 0, 0, 6000}, {7, 0, 6000, 4000}}, 1},
        {"mode 14, an exact multiple: a pause after every segment",
         image(exact, {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "14"}}), {{0x0E, 0, 0, 4096}, {0x0E, 0, 4096, 4096}}, 2},
        {"mode 15: no data and buffer ID 0 whatever is given",
         {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "15"}, {"ATTR_NAME_SCSI_WRITE_BUFFER_ID", "7"}}, {{0x0F, 0, 0, 0}}, 0},
        {"mode 239: 0Eh segments with the buffer ID, then 0Fh with buffer ID 0",
         image(bytes, {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "239"}, {"ATTR_NAME_SCSI_WRITE_BUFFER_ID", "2"}}),
         {{0x0E, 2, 0, 4096}, {0x0E, 2, 4096, 4096}, {0x0E, 2, 8192, 1808}, {0x0F, 0, 0, 0}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sep->sent.clear();
        // The fixture's clock keeps counting over the cases, so each case is measured as a
        // difference.
        const std::uint64_t before = clock.sleeps();
        Core::OperationReturn result = flash(c.args);
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_UNIQUE_ID"), sep->getAttributeString("ATTR_NAME_UNIQUE_ID"));
        // Compares the whole sequence, so an extra command, a missing one or a wrong order fails
        // as well as a wrong field.
        EXPECT_EQ(sep->sent, c.want);
        EXPECT_EQ(clock.sleeps() - before, c.pauses) << "behind an adapter nothing waits for the SEP";
    }
    EXPECT_EQ(log->count("Flash started SCSI WRITE BUFFER - mode:0x07,ts:6000"), 1);
    // Mode 15 sends no data, but its line in the log still shows the default transfer size of
    // 4096.
    EXPECT_EQ(log->count("Flash started SCSI WRITE BUFFER - mode:0x0F,ts:4096"), 1);
    // One line for each of the six cases: the download and the activation of mode 239 count as a
    // single flash.
    EXPECT_EQ(log->count("Flash succeeded"), 6);
    EXPECT_EQ(log->count("Waiting for device"), 0);
}

TEST_F(SesFlash, ArgumentsAreRefusedBeforeAnythingIsSent) {
    const std::vector<std::uint8_t> bytes(1000, 0x5A);
    static const std::vector<std::uint8_t> huge(0x1000000, 0);  // one byte beyond the 24-bit length
    // An empty argument means that the result names none, as for the two refused modes. The
    // address 4096 in the row with size 0 points at nothing of the test; the size is refused
    // before it could be read.
    struct Case {
        const char* what;
        Args args;
        const char* status;
        const char* argument;
    } cases[] = {
        {"nothing: the last missing is named", {}, "ATTR_VALUE_STATUS_ARGUMENT_MISSING", "ATTR_NAME_BUFFER_SIZE"},
        {"no mode", image(bytes), "ATTR_VALUE_STATUS_ARGUMENT_MISSING", "ATTR_NAME_SCSI_WRITE_BUFFER_MODE"},
        {"no address", {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "7"}, {"ATTR_NAME_BUFFER_SIZE", "1000"}},
         "ATTR_VALUE_STATUS_ARGUMENT_MISSING", "ATTR_NAME_BUFFER_ADDRESS"},
        {"mode 6", image(bytes, {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "6"}}), "ATTR_VALUE_STATUS_ARGUMENT_INVALID", ""},
        {"mode 4, a tape mode", image(bytes, {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "4"}}),
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID", ""},
        {"size 0", {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "7"}, {"ATTR_NAME_BUFFER_ADDRESS", "4096"}, {"ATTR_NAME_BUFFER_SIZE", "0"}},
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_BUFFER_SIZE"},
        {"transfer size 0",
         image(bytes, {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "7"}, {"ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE", "0"}}),
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE"},
        {"transfer size beyond 24 bits",
         image(bytes, {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "239"}, {"ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE", "16777216"}}),
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE"},
        {"mode 5 beyond 24 bits", image(huge, {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "5"}}),
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_BUFFER_SIZE"},
    };
    // The rows that concern 24 bits sit one beyond the limit: 16777216 is 0x1000000, while the
    // largest length the CDB can carry is 0xFFFFFF. In mode 5 the limit falls on the image size,
    // because the image goes out in one command.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sep->sent.clear();
        Core::OperationReturn result = flash(c.args);
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), c.status);
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_ARGUMENT_NAME"), c.argument);
        EXPECT_TRUE(sep->sent.empty());
    }
    // Counted over all rows: a refused call must not pause either.
    EXPECT_EQ(clock.sleeps(), 0u);
}

TEST_F(SesFlash, AFailedDownloadIsNotActivatedAndAFlashErrorAddsItsAdditionalStatus) {
    const std::vector<std::uint8_t> bytes(10000, 0x5A);
    // Both rows use sense key 5 and the same INFORMATION bytes. They differ in command status and
    // ASC, and just the first becomes a flash error that carries the INFORMATION value as its
    // additional status. The second keeps the sense details but leaves the additional status
    // empty.
    struct Case {
        const char* what;
        std::uint16_t commandStatus;
        std::uint8_t asc;
        const char* status;
        const char* additional;
    } cases[] = {
        {"a flash error", 0x00FF, 0x2C, "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR", "74565"},
        {"any other refusal", 0x0001, 0x24, "ATTR_VALUE_STATUS_FAILURE", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sep->sent.clear();
        log->text.clear();
        // The lambda refers to the row by reference and is set anew in each round, before the
        // flash that uses it.
        sep->answer = [&](SCSIRequest& r) {
            // send has already recorded the current command, so a size of 2 means the second
            // segment. The first is accepted, which makes this a download that breaks off halfway.
            if (sep->sent.size() == 2) reject(r, c.commandStatus, 5, c.asc);
            return sep->sent.size() != 2;
        };
        Core::OperationReturn result = flash(image(bytes, {{"ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "239"}}));
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), c.status);
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_ADDITIONAL_STATUS"), c.additional);
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_SENSE_KEY"), "5");
        // The attribute is in decimal: 0x2C is expected as "44" and 0x24 as "36".
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_ASC"), std::to_string(c.asc));
        // A failure must name its SEP too, or a caller with several of them could not tell which
        // one failed.
        EXPECT_FALSE(result.getAttributeString("ATTR_NAME_UNIQUE_ID").empty());
        // Three segments and an activation were due. The sequence ends with the refused segment,
        // so it is not repeated, the third is not sent, and a partial image is not activated.
        EXPECT_EQ(sep->sent, (std::vector<Sent>{{0x0E, 0, 0, 4096}, {0x0E, 0, 4096, 4096}})) << "no activation";
        EXPECT_EQ(log->count("Flash failed"), 1);
        // The status name appears in the log for the flash error alone.
        EXPECT_EQ(log->count("ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR"), *c.additional != '\0' ? 1 : 0);
    }
}

// The SEP reset: one mode 0Fh command; a refusal comes back with its status.
TEST_F(SesFlash, TheResetSendsOneActivationAndReportsARefusal) {
    // One operation object serves both halves of the test, so the second call also shows that the
    // earlier success does not linger in its result.
    Common::shared_ptr<WriteResetSEP> reset(new WriteResetSEP());
    reset->setClock(clock);
    Core::OperationReturn result = sep->PerformOperation(reset);
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    // The activation carries no data: buffer ID, offset and length are 0.
    EXPECT_EQ(sep->sent, (std::vector<Sent>{{0x0F, 0, 0, 0}}));

    sep->sent.clear();
    sep->answer = [](SCSIRequest& r) {
        reject(r, 1, 5, 0x2C);
        return false;
    };
    result = sep->PerformOperation(reset);
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILURE");
    // The values given to reject come back in decimal: status 2, sense key 5 and ASC 0x2C as 44.
    // The ASCQ is 0 because reject clears the sense buffer.
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_STATUS"), "2");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_SENSE_KEY"), "5");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_ASC"), "44");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_ASCQ"), "0");
    // A refused reset is not sent again.
    EXPECT_EQ(sep->sent.size(), 1u);
    // Neither the accepted nor the refused reset pauses behind this adapter.
    EXPECT_EQ(clock.sleeps(), 0u);
}

// The two controller firmware tables, row by row at their edges.
TEST(SepControllerFirmwareRules, EachRowAdmitsFromItsMinimum) {
    // Shortens the rows: family("GONTRA") gives the full attribute value that a controller
    // reports.
    auto family = [](const char* name) { return std::string("ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_") + name; };
    // The two flags are the answers of the SES flash table and of the reset table. Most rows come
    // in pairs around a minimum, such as 1.72 and 1.71. KV R-114 and KV R-230 pass for the reset
    // alone, VESHTAL and KIRROW for the flash alone. QUENDREL needs 0.01, so version 0 is refused,
    // while PORVATH and GONTRA pass at 0. The last row shows that a high version does not help a
    // controller that neither table admits.
    struct Case {
        ControllerFirmware controller;
        bool ses, reset;
    } cases[] = {
        {{"KV R-120", "", 1.72f}, true, true},
        {{"KV R-120", "", 1.71f}, false, false},
        {{"KV R-340", "", 2.49f}, true, true},
        {{"KV R-340", "", 2.48f}, false, false},
        {{"KV R-114", "", 1.94f}, false, true},
        {{"KV R-114", "", 1.93f}, false, false},
        {{"KV R-230", "", 1.54f}, false, true},
        {{"KV R-230", "", 1.53f}, false, false},
        {{"", family("VESHTAL"), 1.94f}, true, false},
        {{"", family("VESHTAL"), 1.93f}, false, false},
        {{"", family("KIRROW"), 1.54f}, true, false},
        {{"", family("OSKEL_ULVANE"), 1.54f}, true, true},
        {{"", family("OSKEL_ULVANE"), 1.53f}, false, false},
        {{"", family("TEMBRAI"), 0.02f}, true, true},
        {{"", family("TEMBRAI"), 0.01f}, false, false},
        {{"", family("QUENDREL"), 0.01f}, true, true},
        {{"", family("QUENDREL"), 0.0f}, false, false},
        {{"", family("PORVATH"), 0.0f}, true, true},
        {{"", family("GONTRA"), 0.0f}, true, true},
        {{"", family("OEM1"), 0.0f}, true, true},
        {{"", family("NUVREL"), 0.0f}, true, true},
        {{"KV R-999", family("LODRIX"), 9.0f}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.controller.name + c.controller.family + " " + std::to_string(c.controller.version));
        EXPECT_EQ(admitsSesFirmwareFlash(c.controller), c.ses);
        EXPECT_EQ(admitsSepReset(c.controller), c.reset);
    }

    // A controller without a firmware version: 0, and its name unread.
    auto controller = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "ctrl");
    // The name is set here and still has to come back empty below, as the version is missing.
    controller->set("ATTR_NAME_CONTROLLER_NAME", "KV R-120");
    controller->set("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", family("GONTRA"));
    ControllerFirmware read = controllerFirmwareOf(controller.get());
    EXPECT_EQ(read.name, "");
    EXPECT_EQ(read.version, 0.0f);
    // With the name unread, the GONTRA family decides, and it passes at version 0. Had the name
    // counted, KV R-120 would have needed 1.72.
    EXPECT_TRUE(admitsSesFirmwareFlash(read));
    controller->set("ATTR_NAME_FIRMWARE_VERSION", "1.94b");
    read = controllerFirmwareOf(controller.get());
    EXPECT_EQ(read.name, "KV R-120");
    // The letter after the number is ignored. Exact comparison of floats works because "1.94" and
    // the literal 1.94f give the same nearest float.
    EXPECT_EQ(read.version, 1.94f);
}

TEST(SesFlashFilters, OwnerControllerAndSep) {
    using Attributes = std::map<std::string, std::string>;
    // A controller that passes both firmware tables without a version, so a row built on it can
    // fail for no other reason than the one it adds.
    const Attributes good = {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"},
                             {"ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_GONTRA"}};
    // emplace does not replace a name that is there already, so what a row passes wins over the
    // defaults from good.
    auto with = [&good](Attributes more) {
        for (const auto& [name, value] : good) more.emplace(name, value);
        return more;
    };
    const char* kOfa = "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE";
    const char* kUpgrade = "ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE";
    const char* kNotApplicable = "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE";
    const char* kCannotReset = "ATTR_VALUE_UNAVAILABLE_REASON_SEP_CANNOT_BE_RESET";
    // Each row is one tree with the expected verdicts of both filters, which part in several
    // places. KV R-110 at 1.94 passes for the reset alone, and an adapter of another type stops
    // the flash but not the reset. The product and its revision matter just to the reset. Behind
    // an adapter neither the failed status nor a running activation counts. The rows about
    // controller models leave out the family, because GONTRA would let them through.
    struct Case {
        const char* what;
        const char* ownerType;  // nullptr: no owner
        Attributes owner;
        const char* product;
        const char* revision;
        const char* ses;    // reason, "" for available
        const char* reset;
    } cases[] = {
        {"all well", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER", good, "KV SRV G9 BP 1  ", "0100", "", ""},
        {"activation running", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
         with({{"ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_ACTIVATION_IN_PROGRESS"}}), "KV SRV G9 BP 1  ", "0100",
         kOfa, kOfa},
        {"controller failed", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
         {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED"}}, "KV SRV G9 BP 1  ", "0100",
         "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK",
         "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK"},
        {"model of both tables below its minimum", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
         {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"}, {"ATTR_NAME_CONTROLLER_NAME", "KV R-120"},
          {"ATTR_NAME_FIRMWARE_VERSION", "1.70"}},
         "KV SRV G9 BP 1  ", "0100", kUpgrade, kUpgrade},
        {"a model only the reset knows", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
         {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"}, {"ATTR_NAME_CONTROLLER_NAME", "KV R-110"},
          {"ATTR_NAME_FIRMWARE_VERSION", "1.94"}},
         "KV SRV G9 BP 1  ", "0100", kUpgrade, ""},
        {"a mode 07h model: the flash takes it, the reset does not", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER", good,
         "KV CTRL SEP A   ", "1.00", "", kCannotReset},
        {"a mode 0Eh model", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER", good, "KV SAS EXP 3G   ", "1.00", "", kCannotReset},
        {"below the model's minimum", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER", good, "KV DSHELF 12 LFF", "1.10", "",
         "ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION"},
        {"CSMI adapter: no controller checks", "ATTR_VALUE_TYPE_HBA",
         {{"ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA"}, {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED"}},
         "KV SRV G9 BP 1  ", "0100", "", ""},
        {"another adapter", "ATTR_VALUE_TYPE_HBA", {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED"}},
         "KV SRV G9 BP 1  ", "0100", kNotApplicable, ""},
        {"an adapter knows no activation", "ATTR_VALUE_TYPE_HBA",
         {{"ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA"},
          {"ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING"}},
         "KV SRV G9 BP 1  ", "0100", "", ""},
        {"no controller above", nullptr, {}, "KV SRV G9 BP 1  ", "0100", kNotApplicable, kNotApplicable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto root = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_SERVER", "server");
        // Without an owner the SEP hangs directly below the server, which is the case of no
        // controller above it.
        Common::shared_ptr<optest::PlainDevice> parent = root;
        if (c.ownerType != nullptr) {
            parent = optest::make<optest::PlainDevice>(c.ownerType, "owner");
            for (const auto& [name, value] : c.owner) parent->set(name, value);
            // The owner joins the tree before the SEP is added, so the SEP has its full chain of
            // parents when the filters look upward.
            root->AddDevice(parent);
        }
        auto sep = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_SEP", "sep");
        sep->set("ATTR_NAME_PRODUCT_ID", c.product);
        sep->set("ATTR_NAME_FIRMWARE_REVISION", c.revision);
        parent->AddDevice(sep);
        // The temporary operation lives until the end of the statement, which covers the use of
        // its filter.
        EXPECT_EQ(reasonOf(WriteFlashSESFirmware().pFilterImpl()->apply(sep)), c.ses);
        EXPECT_EQ(reasonOf(WriteResetSEP().pFilterImpl()->apply(sep)), c.reset);
    }
}

// With the any-SEP switch off an unlisted model cannot be reset; the SES
// flash does not look at the model.
TEST(SesFlashFilters, AnUnlistedModelFollowsTheAnySepSwitch) {
    auto root = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_SERVER", "server");
    auto controller = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "ctrl");
    controller->set("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
    // NUVREL passes both firmware tables even without a version, which leaves the product ID as
    // the one thing that can decide.
    controller->set("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_NUVREL");
    root->AddDevice(controller);
    auto sep = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_SEP", "sep");
    sep->set("ATTR_NAME_PRODUCT_ID", "ZT BACKPLANE 12 ");
    sep->set("ATTR_NAME_FIRMWARE_REVISION", "0100");
    controller->AddDevice(sep);
    EXPECT_EQ(reasonOf(WriteResetSEP().pFilterImpl()->apply(sep)), "") << "the generic entry at load";
    // The switch is read when the filter runs and not when the tree is built: the same SEP changes
    // its verdict here.
    Core::CapabilityMask::anySepFlash = false;
    EXPECT_EQ(reasonOf(WriteResetSEP().pFilterImpl()->apply(sep)), "ATTR_VALUE_UNAVAILABLE_REASON_SEP_CANNOT_BE_RESET");
    EXPECT_EQ(reasonOf(WriteFlashSESFirmware().pFilterImpl()->apply(sep)), "");
    // There is no fixture to do this in a TearDown. A failed EXPECT does not leave the test, so
    // this line is still reached and the switch does not stay off for later tests.
    Operations::resetCapabilityMaskForTesting();
}

// The argument tree: the buffer ID, then the modes in order, each with its
// arguments; the driver maximum of the owning controller's driver on the
// transfer size and on the size of the whole-image mode.
TEST(SesFlashArguments, TheTreeCarriesTheDriverMaximum) {
    // Two drivers with different maxima show that the limit is taken from the controller above the
    // SEP and is not a constant.
    for (const char* driver : {"archba.sys", "ZJCISSS3"}) {
        SCOPED_TRACE(driver);
        auto root = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_SERVER", "server");
        auto controller = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "ctrl");
        controller->set("ATTR_NAME_DRIVER_NAME", driver);
        root->AddDevice(controller);
        auto sep = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_SEP", "sep");
        controller->AddDevice(sep);
        // 16777215 is 0xFFFFFF, the most that the 24-bit length field of WRITE BUFFER can hold;
        // 258048 is 252 KiB.
        const std::string maximum = std::string(driver) == "ZJCISSS3" ? "16777215" : "258048";

        Common::shared_ptr<Core::Capability> tree = WriteFlashSESFirmware().pCapabilityImpl(sep);
        // Flattens the tree into lines: one for each top-level argument by name, and below the
        // mode argument one for each mode with its own arguments and their maxima.
        std::vector<std::string> seen;
        for (auto argument = tree->capabilitiesBegin(); argument != tree->capabilitiesEnd(); ++argument) {
            seen.push_back((*argument)->getAttributeString("ATTR_NAME_ATTRIBUTE_NAME"));
            // Just the mode argument is followed further down; the buffer ID contributes its name
            // and nothing more.
            if (seen.back() != "ATTR_NAME_SCSI_WRITE_BUFFER_MODE") continue;
            for (auto mode = (*argument)->capabilitiesBegin(); mode != (*argument)->capabilitiesEnd(); ++mode) {
                // A mode line reads like "5: NAME=maximum NAME=maximum". A mode without arguments
                // ends at the colon, which is why mode 15 is expected as "15:".
                std::string line = (*mode)->getAttributeString("ATTR_NAME_SCSI_WRITE_BUFFER_MODE") + ":";
                for (auto inner = (*mode)->capabilitiesBegin(); inner != (*mode)->capabilitiesEnd(); ++inner)
                    line += " " + (*inner)->getAttributeString("ATTR_NAME_ATTRIBUTE_NAME") + "=" +
                            (*inner)->getAttributeString("ATTR_NAME_MAXIMUM_VALUE");
                seen.push_back(line);
            }
        }
        // Shared by the modes that send segments. The driver limits the single transfer, while the
        // image may have any size up to 4294967295, the largest 32-bit value. The address has no
        // maximum, so nothing follows its equals sign.
        const std::string segments = ": ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE=" + maximum +
                                     " ATTR_NAME_BUFFER_ADDRESS= ATTR_NAME_BUFFER_SIZE=4294967295";
        // The order counts as well as the content: the buffer ID comes first, and 239 stands
        // before 15. Mode 5 has no transfer size, since the image goes out whole, and so its
        // buffer size takes the driver's maximum.
        EXPECT_EQ(seen, (std::vector<std::string>{
                            "ATTR_NAME_SCSI_WRITE_BUFFER_ID", "ATTR_NAME_SCSI_WRITE_BUFFER_MODE", "1" + segments,
                            "5: ATTR_NAME_BUFFER_ADDRESS= ATTR_NAME_BUFFER_SIZE=" + maximum, "7" + segments,
                            "14" + segments, "239" + segments, "15:"}));
    }
}

}  // namespace
