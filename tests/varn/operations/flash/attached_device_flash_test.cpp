// The one-command flashes of a controller's attached devices (cache module,
// drive carrier) and the backplane PIC flash, through the simulated
// controller: the commands it receives, the version the device reports
// afterwards, the refusals, the filters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attached_devices.h"
#include "sim/storage/microcode_download.h"
#include "varn/operations/flash/write_flash_backplane_pic.h"
#include "varn/operations/flash/write_flash_drive_tessel.h"
#include "varn/operations/flash/write_flash_fbwc.h"
#include "varn/schema/physical_drive.h"

namespace {

using flashtest::reasonOf;
using flashtest::setArgument;
using flashtest::setImage;
using flashtest::statusOf;
using flashtest::Command;

template <class Op>
Common::shared_ptr<Op> make() {
    return Common::shared_ptr<Op>(new Op());
}

class AttachedDeviceFlash : public flashtest::AttachedDevicesController {};

// ---- cache module ---------------------------------------------------------

TEST_F(AttachedDeviceFlash, ACacheModuleImageGoesWholeInOneCommandAndTheModuleRunsIt) {
    startArray(R"("cacheModule": {"firmwareVersion": "1.10"})");
    std::vector<std::uint8_t> image = sim::storage::makeTestImage("2.50", 100 * 1024);
    auto flash = make<Operations::WriteFlashFBWC>();
    setImage(*flash, image);
    EXPECT_EQ(statusOf(array->PerformOperation(flash)), "ATTR_VALUE_STATUS_SUCCESS");
    // The parameter is the length (102400); the command block carries its
    // low 16 bits, the pass-through the whole image.
    EXPECT_EQ(commands(), (std::vector<Command>{{0x6C, 0, 0, 102400 & 0xFFFF}}));
    EXPECT_EQ(attached().cacheModuleVersion, "2.50");
    EXPECT_EQ(attached().cacheModuleFlashes, 1u);
}

TEST_F(AttachedDeviceFlash, AControllerWithoutACacheModuleRefusesTheImage) {
    startArray("");
    std::vector<std::uint8_t> image = sim::storage::makeTestImage("2.50", 4096);
    auto flash = make<Operations::WriteFlashFBWC>();
    setImage(*flash, image);
    Core::OperationReturn result = array->PerformOperation(flash);
    EXPECT_EQ(statusOf(result), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_SENSE_KEY"), "5");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_ASC"), "36");  // 24h, invalid field in CDB
}

// The image arguments of the flashes that take them only from memory.
TEST_F(AttachedDeviceFlash, ImageArgumentsMissingOrUnusableSendNothing) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> arguments;
        const char* status;
        const char* argument;
    } cases[] = {
        {{{"ATTR_NAME_FIRMWARE_FILE_NAME", "cache.bin"}}, "ATTR_VALUE_STATUS_ARGUMENT_MISSING", "ATTR_NAME_BUFFER_SIZE"},
        {{{"ATTR_NAME_BUFFER_ADDRESS", "4096"}}, "ATTR_VALUE_STATUS_ARGUMENT_MISSING", "ATTR_NAME_BUFFER_SIZE"},
        {{{"ATTR_NAME_BUFFER_SIZE", "16"}}, "ATTR_VALUE_STATUS_ARGUMENT_MISSING", "ATTR_NAME_BUFFER_ADDRESS"},
        {{{"ATTR_NAME_BUFFER_ADDRESS", "0"}, {"ATTR_NAME_BUFFER_SIZE", "16"}}, "ATTR_VALUE_STATUS_ARGUMENT_INVALID",
         "ATTR_NAME_BUFFER_ADDRESS"},
        {{{"ATTR_NAME_BUFFER_ADDRESS", "4096"}, {"ATTR_NAME_BUFFER_SIZE", "0"}}, "ATTR_VALUE_STATUS_ARGUMENT_INVALID",
         "ATTR_NAME_BUFFER_SIZE"},
        {{{"ATTR_NAME_BUFFER_ADDRESS", "4096"}, {"ATTR_NAME_BUFFER_SIZE", "-16"}}, "ATTR_VALUE_STATUS_ARGUMENT_INVALID",
         "ATTR_NAME_BUFFER_SIZE"},
        {{{"ATTR_NAME_BUFFER_ADDRESS", "4096"}, {"ATTR_NAME_BUFFER_SIZE", "4294967312"}},
         "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_BUFFER_SIZE"},
    };
    startArray(R"("cacheModule": {}, "carriers": [{"drive": 5}], "backplanes": [{"box": 1}])");
    auto drive = Common::shared_ptr<Schema::PhysicalDrive>(new Schema::PhysicalDrive("", 5, 0, 0));
    array->AddDevice(drive);
    auto enclosure = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "box1");
    array->AddDevice(enclosure);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front().first + "=" + c.arguments.front().second);
        std::vector<std::pair<Common::shared_ptr<Core::Device>, Common::shared_ptr<Core::DeviceOperation>>> runs = {
            {array, make<Operations::WriteFlashFBWC>()},
            {drive, make<Operations::WriteFlashDriveTessel>()},
            {enclosure, make<Operations::WriteFlashBackplanePIC>()}};
        for (auto& [device, operation] : runs) {
            for (const auto& [name, value] : c.arguments) setArgument(*operation, name, value);
            Core::OperationReturn result = device->PerformOperation(operation);
            EXPECT_EQ(statusOf(result), c.status) << operation->name();
            EXPECT_EQ(result.getAttributeString("ATTR_NAME_ARGUMENT_NAME"), c.argument) << operation->name();
        }
    }
    EXPECT_TRUE(commands().empty());
}

TEST(CacheModuleFlashFilter, FamilyModuleAndControllerState) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> changes;
        const char* reason;  // empty: available
    } cases[] = {
        {{}, ""},
        {{{"ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_LODRIX"}}, ""},
        {{{"ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TEMBRAI"}},
         "ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED"},
        {{{"ATTR_NAME_SKALDOR_CACHE_SUPPORTED", "ATTR_VALUE_SKALDOR_CACHE_SUPPORTED_FALSE"}},
         "ATTR_VALUE_UNAVAILABLE_REASON_WRITE_CACHE_NOT_SUPPORTED"},
        {{{"ATTR_NAME_SKALDOR_CACHE_INSTALLED", "ATTR_VALUE_SKALDOR_CACHE_INSTALLED_FALSE"}},
         "ATTR_VALUE_UNAVAILABLE_REASON_WRITE_CACHE_NOT_INSTALLED"},
        {{{"ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING"}}, "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE"},
        {{{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_NOT_OK"}}, "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK"},
    };
    for (const Case& c : cases) {
        Common::shared_ptr<optest::PlainDevice> root;
        auto controller = flashtest::controllerInTree(root);
        controller->set("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
        controller->set("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SKALDOR");
        controller->set("ATTR_NAME_SKALDOR_CACHE_SUPPORTED", "ATTR_VALUE_SKALDOR_CACHE_SUPPORTED_TRUE");
        controller->set("ATTR_NAME_SKALDOR_CACHE_INSTALLED", "ATTR_VALUE_SKALDOR_CACHE_INSTALLED_TRUE");
        for (const auto& [name, value] : c.changes) controller->set(name, value);
        EXPECT_EQ(reasonOf(Operations::WriteFlashFBWC().pFilterImpl()->apply(controller)), c.reason)
            << (c.changes.empty() ? "as set" : c.changes.front().second);
    }
}

// ---- drive carrier --------------------------------------------------------

TEST_F(AttachedDeviceFlash, ACarrierImageIsAddressedByTheDriveNumberAndTheDriveReportsTheNewVersion) {
    struct Case {
        std::uint32_t drive;
        std::uint32_t block;
        std::uint8_t driveByte;
    } cases[] = {{5, 0x05010000, 0}, {300, 0x2C010000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drive);
        startArray(R"("maxPhysicalDrives": 512, "physicalDrives": [{"number": 5}, {"number": 300}],
                      "carriers": [{"drive": 5, "firmwareVersion": 3}, {"drive": 300, "firmwareVersion": 3}])");
        auto drive = Common::shared_ptr<Schema::PhysicalDrive>(new Schema::PhysicalDrive("", c.drive, 0, 0));
        array->AddDevice(drive);
        std::vector<std::uint8_t> image = sim::storage::makeTestImage("7", 70000);
        auto flash = make<Operations::WriteFlashDriveTessel>();
        setImage(*flash, image);
        EXPECT_EQ(statusOf(drive->PerformOperation(flash)), "ATTR_VALUE_STATUS_SUCCESS");
        EXPECT_EQ(commands(), (std::vector<Command>{{0x6C, c.block, c.driveByte, 70000 & 0xFFFF}}));
        // IDENTIFY PHYSICAL DRIVE reports the carrier's application version at 1864.
        std::vector<std::uint8_t> identify =
            readBmic(0x15, (c.drive & 0xFF) << 24, static_cast<std::uint8_t>(c.drive >> 8), 3072);
        EXPECT_EQ(identify[1864], 7);
        EXPECT_EQ(attached().carrierVersions.at(c.drive == 5 ? 300 : 5), 3) << "the other carrier is untouched";
    }
}

TEST(CarrierFlashFilter, OnlyActivationFamilyAndCarrierAuthenticationDecide) {
    struct Case {
        const char* controllerChange;  // name=value on the controller, or null
        const char* authentication;    // null: absent
        const char* reason;
    } cases[] = {
        {nullptr, "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_OK", ""},
        {"ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED=ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE",
         "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_OK", ""},
        {"ATTR_NAME_STATUS=ATTR_VALUE_STATUS_NOT_OK", "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_OK", ""},
        {nullptr, nullptr, "ATTR_VALUE_UNAVAILABLE_REASON_CARRIER_AUTHENTICATION_STATUS_NOT_OK"},
        {nullptr, "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_NOT_APPLICABLE_OK",
         "ATTR_VALUE_UNAVAILABLE_REASON_CARRIER_AUTHENTICATION_STATUS_NOT_OK"},
        {"ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY=ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_GONTRA",
         "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_OK", "ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED"},
        {"ATTR_NAME_OFA_STATUS=ATTR_VALUE_OFA_STATUS_INITIATE_PENDING", "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_OK",
         "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.controllerChange ? c.controllerChange : "-") + " " +
                     (c.authentication ? c.authentication : "-"));
        Common::shared_ptr<optest::PlainDevice> root;
        auto controller = flashtest::controllerInTree(root);
        controller->set("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
        controller->set("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_LODRIX");
        if (c.controllerChange) {
            std::string change = c.controllerChange;
            auto eq = change.find('=');
            controller->set(change.substr(0, eq), change.substr(eq + 1));
        }
        auto drive = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "d");
        if (c.authentication) drive->set("ATTR_NAME_CARRIER_AUTHENTICATION_STATUS", c.authentication);
        controller->AddDevice(drive);
        Core::FilterReturn verdict = Operations::WriteFlashDriveTessel().pFilterImpl()->apply(drive);
        EXPECT_EQ(reasonOf(verdict), c.reason);
    }
    // No array controller to carry the command.
    auto lone = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "lone");
    lone->set("ATTR_NAME_CARRIER_AUTHENTICATION_STATUS", "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_OK");
    EXPECT_EQ(reasonOf(Operations::WriteFlashDriveTessel().pFilterImpl()->apply(lone)),
              "ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED");
}

// ---- backplane PIC ---------------------------------------------------------

class BackplaneFlash : public flashtest::AttachedDevicesController {
protected:
    // A controller with the backplane of box 3; the enclosure below it.
    void startBackplane(const char* chunking, const char* ubmVersion, const std::string& faults = "[]",
                        const char* ofaStatus = nullptr) {
        std::map<std::string, std::string> attributes;
        if (chunking) attributes["ATTR_NAME_UBM_FW_CHUNKING_SUPPORTED"] = chunking;
        if (ofaStatus) attributes["ATTR_NAME_OFA_STATUS"] = ofaStatus;
        startArray(R"("backplanes": [{"box": 3, "picVersion": 4, "ubmVersion": 5}])", attributes, faults);
        enclosure = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "box3");
        enclosure->set("ATTR_NAME_BOX_INDEX", "3");
        if (ubmVersion) enclosure->set("ATTR_NAME_BACKPLANE_UBM_VERSION", ubmVersion);
        array->AddDevice(enclosure);
    }
    Core::OperationReturn flash(std::size_t size, const char* revision = "9") {
        image = sim::storage::makeTestImage(revision, size);
        auto operation = make<Operations::WriteFlashBackplanePIC>();
        setImage(*operation, image);
        return enclosure->PerformOperation(operation);
    }
    std::vector<std::uint8_t> image;
    Common::shared_ptr<optest::PlainDevice> enclosure;
};

constexpr const char* kChunking = "ATTR_VALUE_UBM_FW_CHUNKING_SUPPORTED_TRUE";
constexpr std::uint32_t kFlashWordBox3 = 0x03020000;

TEST_F(BackplaneFlash, OneCommandUnlessTheBackplaneAndControllerTakeSegmentsAndTheImageNeedsThem) {
    struct Case {
        const char* chunking;
        const char* ubm;
        std::size_t size;
    } cases[] = {
        {kChunking, "5", 16384},  // one segment's worth: one command
        {kChunking, "4", 40000},
        {kChunking, nullptr, 40000},
        {"ATTR_VALUE_UBM_FW_CHUNKING_SUPPORTED_FALSE", "5", 40000},
        {nullptr, "5", 40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chunking ? c.chunking : "-") + " UBM " + (c.ubm ? c.ubm : "-") + " " +
                     std::to_string(c.size));
        startBackplane(c.chunking, c.ubm);
        EXPECT_EQ(statusOf(flash(c.size)), "ATTR_VALUE_STATUS_SUCCESS");
        EXPECT_EQ(commands(),
                  (std::vector<Command>{{0x6C, kFlashWordBox3, 0, static_cast<std::uint16_t>(c.size)}}));
        EXPECT_EQ(attached().backplanes.at(3).picVersion, 9);
    }
}

TEST_F(BackplaneFlash, SegmentsGoThroughTheCollectBufferWithDriveByteOneThenTheFlashWithoutData) {
    struct Case {
        std::size_t size;
        std::vector<Command> segments;
    } cases[] = {
        {16385, {{0xD2, 0x00000201, 1, 16384}, {0xD2, 0x00000202, 1, 1}}},
        {49152, {{0xD2, 0x00000301, 1, 16384}, {0xD2, 0x00000302, 1, 16384}, {0xD2, 0x00000303, 1, 16384}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        startBackplane(kChunking, "5");
        EXPECT_EQ(statusOf(flash(c.size, "12")), "ATTR_VALUE_STATUS_SUCCESS");
        std::vector<Command> expected = {{0xD3, 0, 1, 0}};
        expected.insert(expected.end(), c.segments.begin(), c.segments.end());
        expected.push_back({0x6C, kFlashWordBox3, 0, 0});
        EXPECT_EQ(commands(), expected);
        // The bus parameters of box 3 report the new PIC version at 1190.
        std::vector<std::uint8_t> box = readBmic(0x65, 3, 0, 1537);
        EXPECT_EQ(box[266], 1);
        EXPECT_EQ(box[1190], 12);
    }
}

TEST_F(BackplaneFlash, TheSegmentedWayStopsAtTheFirstFailureAndWaitsForAnActivation) {
    // The second segment refused: its sense, nothing after it.
    startBackplane(kChunking, "5",
                   R"([{"bmicOpcode": "0xD2", "reply": "checkCondition", "sense": {"key": 5, "asc": "0x24", "ascq": 0},
                        "after": 1, "count": 1}])");
    Core::OperationReturn result = flash(49152);
    EXPECT_EQ(statusOf(result), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_SENSE_KEY"), "5");
    EXPECT_EQ(opcodes(), (std::vector<std::uint8_t>{0xD3, 0xD2, 0xD2}));
    EXPECT_EQ(attached().backplanes.at(3).picVersion, 4);

    // An activation pending at the controller: nothing sent.
    startBackplane(kChunking, "5", "[]", "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING");
    result = flash(49152);
    EXPECT_EQ(statusOf(result), "ATTR_VALUE_STATUS_FAILED");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"),
              "ATTR_VALUE_OPERATION_FAILURE_REASON_OFA_RUNNING");
    EXPECT_TRUE(commands().empty());
}

TEST(BackplaneFlashFilter, ThePICMustBeThereAndNoActivationRunAtTheOwner) {
    struct Case {
        const char* present;  // null: absent
        const char* ofa;
        const char* reason;
    } cases[] = {
        {"ATTR_VALUE_BACKPLANE_PIC_PRESENT_TRUE", nullptr, ""},
        {"ATTR_VALUE_BACKPLANE_PIC_PRESENT_FALSE", nullptr, "ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE"},
        {nullptr, nullptr, "ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE"},
        {"ATTR_VALUE_BACKPLANE_PIC_PRESENT_TRUE", "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING",
         "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE"},
    };
    for (const Case& c : cases) {
        Common::shared_ptr<optest::PlainDevice> root;
        auto controller = flashtest::controllerInTree(root);
        if (c.ofa) controller->set("ATTR_NAME_OFA_STATUS", c.ofa);
        auto enclosure = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "e");
        if (c.present) enclosure->set("ATTR_NAME_BACKPLANE_PIC_PRESENT", c.present);
        controller->AddDevice(enclosure);
        Core::FilterReturn verdict = Operations::WriteFlashBackplanePIC().pFilterImpl()->apply(enclosure);
        EXPECT_EQ(reasonOf(verdict), c.reason) << (c.present ? c.present : "-");
        if (c.present && std::string(c.reason) == "ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE") {
            EXPECT_EQ(verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON_COMMENT"),
                      "The operation is only supported for when the backplane has PIC present.");
        }
    }
}

}  // namespace
