// The NVRAM write with its read-back and the NVRAM read to a file, through
// the simulated controller: the I2C ids offered from the family and the bus
// probes, the commands, what the device holds afterwards, the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "attached_devices.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/flash/backplane_nvram.h"
#include "varn/operations/flash/read_nvram.h"
#include "varn/operations/flash/write_flash_nvram.h"

namespace {

using flashtest::Command;
using flashtest::reasonOf;
using flashtest::setArgument;
using flashtest::setImage;
using flashtest::statusOf;

constexpr const char* kTembrai = "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TEMBRAI";
constexpr const char* kGontra = "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_GONTRA";
constexpr const char* kNuvrel = "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_NUVREL";
constexpr const char* kPorvath = "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PORVATH";

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

// The ids an argument tree offers, in order; "none: <reason>" without any.
std::string offered(const Common::shared_ptr<Core::Capability>& tree) {
    if (tree->hasAttribute("ATTR_NAME_UNAVAILABLE_REASON"))
        return "none: " + tree->getAttributeString("ATTR_NAME_UNAVAILABLE_REASON");
    std::string ids;
    for (auto argument = tree->capabilitiesBegin(); argument != tree->capabilitiesEnd(); ++argument) {
        if ((*argument)->getAttributeString("ATTR_NAME_ATTRIBUTE_NAME") != "ATTR_NAME_BMIC_I2C_ID") continue;
        for (auto id = (*argument)->capabilitiesBegin(); id != (*argument)->capabilitiesEnd(); ++id)
            ids += (ids.empty() ? "" : " ") + (*id)->getAttributeString("ATTR_NAME_BMIC_I2C_ID");
    }
    return ids;
}

class BackplaneNVRAM : public flashtest::AttachedDevicesController {};

TEST_F(BackplaneNVRAM, TheIdsOfferedComeFromTheFamilyAndTheBusProbes) {
    struct Case {
        const char* family;
        const char* nvram;  // the controller's "nvram" member
        const char* write;
        const char* read;
    } cases[] = {
        {kGontra, "[]", "1 8", "1"},
        {kTembrai, R"([{"i2cId": 4, "bus": 0}])", "4", "4"},
        {kTembrai, R"([{"i2cId": 4, "bus": 0}, {"i2cId": 5, "bus": 1}])", "4 5", "4 5"},
        {kTembrai, R"([{"i2cId": 5, "bus": 1}])", "5", "5"},
        {kPorvath, R"([{"i2cId": 5, "bus": 1}])", "5 8", "5"},
        {kTembrai, "[]", "none: ATTR_VALUE_UNAVAILABLE_REASON_NVRAM_NOT_FOUND",
         "none: ATTR_VALUE_UNAVAILABLE_REASON_NVRAM_NOT_FOUND"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + c.nvram);
        startArray(std::string(R"("nvram": )") + c.nvram, {{"ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", c.family}});
        EXPECT_EQ(offered(Operations::WriteFlashNVRAM().pCapabilityImpl(array)), c.write);
        EXPECT_EQ(offered(Operations::ReadNVRAM().pCapabilityImpl(array)), c.read);
        for (const Command& probe : commands()) {
            EXPECT_EQ(probe.opcode, 0x65);
            EXPECT_LE(probe.block, 1u);
        }
    }
}

TEST_F(BackplaneNVRAM, AWriteReadsBackWhatItWroteAndTheDeviceHoldsIt) {
    struct Case {
        std::size_t size;
        std::uint16_t readBackParameter;
    } cases[] = {{256, 256}, {100, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        startArray(R"("nvram": [{"i2cId": 4, "bus": 0}])", {{"ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", kTembrai}});
        std::vector<std::uint8_t> image = pattern(c.size, 3);
        auto write = Common::shared_ptr<Operations::WriteFlashNVRAM>(new Operations::WriteFlashNVRAM());
        setImage(*write, image);
        setArgument(*write, "ATTR_NAME_BMIC_I2C_ID", "4");
        EXPECT_EQ(statusOf(array->PerformOperation(write)), "ATTR_VALUE_STATUS_SUCCESS");
        EXPECT_EQ(commands(), (std::vector<Command>{{0x46, 0x04010000, 0, static_cast<std::uint16_t>(c.size)},
                                                    {0x46, 0x04000000, 0, c.readBackParameter}}));
        const std::vector<std::uint8_t>& held = attached().nvram.at(4).contents;
        EXPECT_TRUE(std::equal(image.begin(), image.end(), held.begin()));
    }
}

TEST(NVRAMFlash, AReadBackThatDiffersFailsTheFlash) {
    auto controller = optest::make<optest::TransportDevice>("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "c");
    std::vector<std::uint8_t> image = pattern(64, 9);
    std::uint8_t flipAt = 0xFF;  // no flip
    controller->bmicAnswer = [&](BMICRequest& request) {
        if (request.direction == DataIn) {
            std::copy(image.begin(), image.end(), request.data);
            if (flipAt < image.size()) request.data[flipAt] ^= 1;
        }
        return true;
    };
    EXPECT_EQ(statusOf(Operations::flashNVRAM(*controller, 5, image)), "ATTR_VALUE_STATUS_SUCCESS");
    flipAt = 63;
    Core::OperationReturn result = Operations::flashNVRAM(*controller, 5, image);
    EXPECT_EQ(statusOf(result), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"),
              "ATTR_VALUE_OPERATION_FAILURE_REASON_VERIFICATION_FAILED");
    // A rejected write is not read back.
    controller->bmicSent.clear();
    controller->bmicAnswer = [](BMICRequest& request) {
        request.scsiStatus = 2;
        return false;
    };
    EXPECT_NE(statusOf(Operations::flashNVRAM(*controller, 5, image)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(controller->bmicSent.size(), 1u);
}

TEST_F(BackplaneNVRAM, TheI2CIdIsAByteThatTheFamilyAllows) {
    struct Case {
        const char* family;
        const char* id;
        const char* status;
        const char* argument;
    } cases[] = {
        {kTembrai, "257", "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_BMIC_I2C_ID"},  // never cut to 1
        {kTembrai, "-4", "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_BMIC_I2C_ID"},
        {kTembrai, "four", "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_BMIC_I2C_ID"},
        {kTembrai, "1", "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_BMIC_I2C_ID"},
        {kNuvrel, "8", "ATTR_VALUE_STATUS_ARGUMENT_INVALID", ""},
        {kTembrai, " 4", "ATTR_VALUE_STATUS_SUCCESS", ""},
        {kGontra, "1", "ATTR_VALUE_STATUS_SUCCESS", ""},
        {kGontra, "8", "ATTR_VALUE_STATUS_SUCCESS", ""},
    };
    std::vector<std::uint8_t> image = pattern(32, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " id " + c.id);
        startArray(R"("nvram": [{"i2cId": 1}, {"i2cId": 4, "bus": 0}, {"i2cId": 8}])",
                   {{"ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", c.family}});
        auto write = Common::shared_ptr<Operations::WriteFlashNVRAM>(new Operations::WriteFlashNVRAM());
        setImage(*write, image);
        setArgument(*write, "ATTR_NAME_BMIC_I2C_ID", c.id);
        Core::OperationReturn result = array->PerformOperation(write);
        EXPECT_EQ(statusOf(result), c.status);
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_ARGUMENT_NAME"), c.argument);
        if (std::string(c.status) != "ATTR_VALUE_STATUS_SUCCESS") {
            EXPECT_TRUE(commands().empty());
        }
    }
}

TEST_F(BackplaneNVRAM, MissingArgumentsNameTheLastOneMissing) {
    startArray(R"("nvram": [{"i2cId": 4, "bus": 0}])", {{"ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", kTembrai}});
    auto write = Common::shared_ptr<Operations::WriteFlashNVRAM>(new Operations::WriteFlashNVRAM());
    setArgument(*write, "ATTR_NAME_BUFFER_SIZE", "16");
    Core::OperationReturn result = array->PerformOperation(write);
    EXPECT_EQ(statusOf(result), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_ARGUMENT_NAME"), "ATTR_NAME_BMIC_I2C_ID");
    auto read = Common::shared_ptr<Operations::ReadNVRAM>(new Operations::ReadNVRAM());
    setArgument(*read, "ATTR_NAME_BMIC_I2C_ID", "4");
    result = array->PerformOperation(read);
    EXPECT_EQ(statusOf(result), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_ARGUMENT_NAME"), "ATTR_NAME_OUTPUT_FILE_NAME");
    EXPECT_TRUE(commands().empty());
}

TEST_F(BackplaneNVRAM, AReadWritesExactlyTheNVRAMIntoTheFileAndReportsAFileItCannotWrite) {
    std::vector<std::uint8_t> contents = pattern(256, 40);
    startArray(R"("nvram": [{"i2cId": 5, "bus": 1, "contents": ")" + Common::toHexString(contents.data(), 256, "") +
                   R"("}])",
               {{"ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", kTembrai}});
    const std::string file = dir_.file("nvram.bin");
    {
        std::ofstream longer(file, std::ios::binary);
        longer << std::string(1000, 'x');
    }
    auto read = Common::shared_ptr<Operations::ReadNVRAM>(new Operations::ReadNVRAM());
    setArgument(*read, "ATTR_NAME_OUTPUT_FILE_NAME", file);
    setArgument(*read, "ATTR_NAME_BMIC_I2C_ID", "5");
    EXPECT_EQ(statusOf(array->PerformOperation(read)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(commands(), (std::vector<Command>{{0x46, 0x05000000, 0, 256}}));
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, contents);

    setArgument(*read, "ATTR_NAME_OUTPUT_FILE_NAME", dir_.file("no-such-folder/nvram.bin"));
    setArgument(*read, "ATTR_NAME_BMIC_I2C_ID", "5");
    Core::OperationReturn result = array->PerformOperation(read);
    EXPECT_EQ(statusOf(result), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"),
              "ATTR_VALUE_OPERATION_FAILURE_REASON_FILE_WRITE_ERROR");
    EXPECT_TRUE(result.hasAttribute("ATTR_NAME_OPERATION_FAILURE_REASON_ERRNO"));
}

// The output file is opened as every file the library writes: never
// through a link at its name, without waiting, and only a regular file.
// What stands there instead fails the read and is left as it was.
TEST_F(BackplaneNVRAM, AReadIntoAnythingButARegularFileFailsAndTouchesNothing) {
    startArray(R"("nvram": [{"i2cId": 5, "bus": 1}])", {{"ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", kTembrai}});
    const std::filesystem::path folder = dir_.path() / "out";
    std::filesystem::create_directories(folder / "a-folder.bin");
    {
        std::ofstream victim(folder / "victim.bin", std::ios::binary);
        victim << "kept";
    }
    std::vector<std::string> names = {"a-folder.bin"};
#if !defined(_WIN32)
    std::filesystem::create_symlink(folder / "victim.bin", folder / "link.bin");
    ASSERT_EQ(::mkfifo((folder / "pipe.bin").c_str(), 0600), 0);
    // A reader waits at the pipe: an open for writing would not wait.
    const int reader = ::open((folder / "pipe.bin").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    names.insert(names.end(), {"link.bin", "pipe.bin"});
#endif
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        auto read = Common::shared_ptr<Operations::ReadNVRAM>(new Operations::ReadNVRAM());
        setArgument(*read, "ATTR_NAME_OUTPUT_FILE_NAME", (folder / name).string());
        setArgument(*read, "ATTR_NAME_BMIC_I2C_ID", "5");
        Core::OperationReturn result = array->PerformOperation(read);
        EXPECT_EQ(statusOf(result), "ATTR_VALUE_STATUS_FAILURE");
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"),
                  "ATTR_VALUE_OPERATION_FAILURE_REASON_FILE_WRITE_ERROR");
        EXPECT_TRUE(result.hasAttribute("ATTR_NAME_OPERATION_FAILURE_REASON_ERRNO"));
    }
    std::ifstream victim(folder / "victim.bin", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), std::istreambuf_iterator<char>()), "kept");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "a-folder.bin"));
#if !defined(_WIN32)
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "the NVRAM was written into the pipe";
    ::close(reader);
#endif
}

TEST_F(BackplaneNVRAM, FiltersOfTheWriteAndTheRead) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> attributes;
        const char* write;
        const char* read;
    } cases[] = {
        {{}, "", ""},
        {{{"ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING"}},
         "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE", ""},
        {{{"ATTR_NAME_FIRMWARE_VERSION", "0.01"}}, "", "ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE"},
        {{{"ATTR_NAME_FIRMWARE_VERSION", "B1.00"}}, "", "ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE"},
        {{{"ATTR_NAME_FIRMWARE_VERSION", "0.02"}}, "", ""},
        {{{"ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SKALDOR"}},
         "ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED", "ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED"},
        {{{"ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED", "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE"}},
         "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONTROLLER_LOCKED",
         "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONTROLLER_LOCKED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes.empty() ? std::string("as set") : c.attributes.front().second);
        std::map<std::string, std::string> attributes = {{"ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", kTembrai}};
        for (const auto& [name, value] : c.attributes) attributes[name] = value;
        startArray(R"("nvram": [{"i2cId": 4, "bus": 0}])", attributes);
        Operations::WriteFlashNVRAM write;
        Operations::ReadNVRAM read;
        EXPECT_EQ(reasonOf(write.pFilterImpl()->apply(array)), c.write);
        EXPECT_EQ(reasonOf(read.pFilterImpl()->apply(array)), c.read);
    }
    // Nothing found on the buses of a family without ids of its own.
    startArray(R"("nvram": [])", {{"ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", kTembrai}});
    EXPECT_EQ(reasonOf(Operations::ReadNVRAM().pFilterImpl()->apply(array)),
              "ATTR_VALUE_UNAVAILABLE_REASON_NVRAM_NOT_FOUND");
}

}  // namespace
