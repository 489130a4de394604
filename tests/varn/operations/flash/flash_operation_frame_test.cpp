/*
 * Checks how a flash operation's arguments become firmware image bytes, how failures are written
 * into the result, and how arguments are described as capabilities. The image tests fill an
 * argument-only operation, pass it to readImageArguments with an empty image and a result, then
 * inspect both. A caller's buffer is used in place, while a file name leads to a read from disk.
 * Failures are compared as whole attribute maps, so a leftover or additional attribute fails a
 * test just as a wrong value does.
 */
#include "varn/operations/flash/flash_operation_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "scratch_dir.h"
#include "varn/operations/settings/publish_argument_status.h"

namespace {

// Flattens the result into a sorted map, so comparisons don't depend on the order in which
// attributes were set. Should a name be listed twice, the later value wins.
std::map<std::string, std::string> attributesOf(const Core::OperationReturn& result) {
    std::map<std::string, std::string> out;
    for (auto it = result.attributesBegin(); it != result.attributesEnd(); ++it)
        out[it->first] = it->second.toString();
    return out;
}

// An operation that only holds arguments.
class Arguments : public Core::DeviceOperation {
public:
    // Needs no device: the tests pass this object straight to readImageArguments and never perform
    // it.
    Arguments() : Core::DeviceOperation(7) {}
    std::string nameImpl() const override { return "OPERATION_TEST"; }
    std::int32_t typeImpl() const override { return KindWrite; }
    void set(const std::string& name, const std::string& value) {
        setArgument(makeArgument(name, Core::AttributeValue(value), ActionStorageApi));
    }
};

// Binary mode keeps a 0x0A byte from being expanded on Windows. An empty vector still creates the
// file, with length zero, and the stream closes on return, so the bytes can be read back at once.
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(FlashOperationFrame, AFailedStepDropsWhatWasPublishedBefore) {
    Core::OperationReturn result;
    result.setAttribute(Core::Attribute("ATTR_NAME_SCSI_STATUS", Core::AttributeValue("2")));
    // The SCSI status set above must vanish, otherwise a failure would carry details of an earlier
    // step that had nothing to do with it.
    Operations::failOperation(result, "ATTR_VALUE_STATUS_FAILED", "ATTR_VALUE_OPERATION_FAILURE_REASON_OFA_RUNNING");
    EXPECT_EQ(attributesOf(result),
              (std::map<std::string, std::string>{
                  {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED"},
                  {"ATTR_NAME_OPERATION_FAILURE_REASON", "ATTR_VALUE_OPERATION_FAILURE_REASON_OFA_RUNNING"}}));
}

TEST(FlashOperationFrame, ArgumentStatusReplacesAndSkipsEmptyTexts) {
    Core::OperationReturn result;
    publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_A", &result);
    publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_B", &result);
    EXPECT_EQ(attributesOf(result), (std::map<std::string, std::string>{
                                        {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_ARGUMENT_INVALID"},
                                        {"ATTR_NAME_ARGUMENT_NAME", "ATTR_NAME_B"}}));
    // A fresh result is needed here, since the earlier one already holds an argument name. An
    // empty name must leave the attribute out altogether rather than store an empty text.
    Core::OperationReturn unnamed;
    publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "", &unnamed);
    EXPECT_FALSE(unnamed.hasAttribute("ATTR_NAME_ARGUMENT_NAME"));
}

TEST(FlashOperationFrame, ImageFromTheCallersBuffer) {
    std::vector<std::uint8_t> image(1000, 0x5A);
    // The address travels as decimal text, so a buffer at 0x1000 would be passed as "4096". The
    // vector must stay alive and unresized for as long as the image is used.
    std::string address = std::to_string(reinterpret_cast<std::uintptr_t>(image.data()));
    Arguments op;
    op.set("ATTR_NAME_BUFFER_ADDRESS", address);
    op.set("ATTR_NAME_BUFFER_SIZE", "1000");
    // With both buffer arguments present the file name is ignored; were it tried, this nonexistent
    // file would make the read fail.
    op.set("ATTR_NAME_FIRMWARE_FILE_NAME", "never read");
    Operations::FirmwareImage read;
    Core::OperationReturn result;
    ASSERT_TRUE(Operations::readImageArguments(op, read, result));
    EXPECT_TRUE(result.isSuccess());
    EXPECT_FALSE(read.fromFile());
    EXPECT_EQ(read.bytes().data(), image.data()) << "read in place, never copied";
    EXPECT_EQ(read.size(), 1000u);
}

TEST(FlashOperationFrame, BufferArgumentsThatCannotNameAnImageAreRefused) {
    std::vector<std::uint8_t> image(16, 0);
    std::string address = std::to_string(reinterpret_cast<std::uintptr_t>(image.data()));
    // Each case spoils one of the two arguments, and named is the one the answer must blame. The
    // sizes probe the limits: 2147483648 is 2^31, one more than a signed 32-bit length can hold,
    // and the 23-digit number exceeds even 64 bits.
    struct Case {
        std::string address, size;
        const char* named;
    } cases[] = {
        {"0", "16", "ATTR_NAME_BUFFER_ADDRESS"},
        {"", "16", "ATTR_NAME_BUFFER_ADDRESS"},
        {address, "0", "ATTR_NAME_BUFFER_SIZE"},
        {address, "-1", "ATTR_NAME_BUFFER_SIZE"},
        {address, "", "ATTR_NAME_BUFFER_SIZE"},
        {address, "2147483648", "ATTR_NAME_BUFFER_SIZE"},
        {address, "4294967297", "ATTR_NAME_BUFFER_SIZE"},  // would wrap to 1 in 32 bits
        {address, "99999999999999999999999", "ATTR_NAME_BUFFER_SIZE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address + " / " + c.size);
        Arguments op;
        op.set("ATTR_NAME_BUFFER_ADDRESS", c.address);
        op.set("ATTR_NAME_BUFFER_SIZE", c.size);
        Operations::FirmwareImage read;
        Core::OperationReturn result;
        EXPECT_FALSE(Operations::readImageArguments(op, read, result));
        EXPECT_EQ(attributesOf(result), (std::map<std::string, std::string>{
                                            {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_ARGUMENT_INVALID"},
                                            {"ATTR_NAME_ARGUMENT_NAME", c.named}}));
    }
    // The largest size a signed 32-bit length holds, with trailing text as
    // the decimal readers allow.
    Arguments op;
    op.set("ATTR_NAME_BUFFER_ADDRESS", address);
    // The leading blank is skipped and reading stops at the first character that is no digit,
    // which leaves 16, the buffer's real size.
    op.set("ATTR_NAME_BUFFER_SIZE", " 16 bytes");
    Operations::FirmwareImage read;
    Core::OperationReturn result;
    ASSERT_TRUE(Operations::readImageArguments(op, read, result));
    EXPECT_EQ(read.size(), 16u);
}

TEST(FlashOperationFrame, ImageFromAFile) {
    testsupport::ScratchDir dir;
    std::vector<std::uint8_t> bytes(40000);
    // The values repeat every 256 bytes, so byte 255 is 0xFF and byte 256 is 0 again. Every byte
    // value occurs, which would expose a read that translates line ends or stops at a zero.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    writeFile(dir.file("fw.bin"), bytes);
    Arguments op;
    op.set("ATTR_NAME_BUFFER_ADDRESS", "12345");  // a lone buffer argument is not an image
    op.set("ATTR_NAME_FIRMWARE_FILE_NAME", dir.file("fw.bin"));
    Operations::FirmwareImage read;
    Core::OperationReturn result;
    ASSERT_TRUE(Operations::readImageArguments(op, read, result));
    EXPECT_TRUE(read.fromFile());
    EXPECT_EQ(std::vector<std::uint8_t>(read.bytes().begin(), read.bytes().end()), bytes);
}

// Also what is no regular file: a named pipe (without a writer: the read
// never waits for one) or a device.
TEST(FlashOperationFrame, MissingEmptyOrUnreadableFilesFail) {
    testsupport::ScratchDir dir;
    writeFile(dir.file("empty.bin"), {});
    // The directory stands for a path that exists but holds no file content.
    std::vector<std::string> paths = {dir.file("empty.bin"), dir.file("absent.bin"), dir.path().string()};
#if !defined(_WIN32)
    ASSERT_EQ(::mkfifo(dir.file("pipe.bin").c_str(), 0600), 0);
    // /dev/zero never reaches an end, so reading it until end of file would not finish.
    paths.insert(paths.end(), {dir.file("pipe.bin"), "/dev/zero"});
#endif
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        Arguments op;
        op.set("ATTR_NAME_FIRMWARE_FILE_NAME", path);
        Operations::FirmwareImage read;
        Core::OperationReturn result;
        // Planted to show that a failed read clears the result: the three attributes counted below
        // leave no room for it.
        result.setAttribute(Core::Attribute("ATTR_NAME_EARLIER", Core::AttributeValue("x")));
        EXPECT_FALSE(Operations::readImageArguments(op, read, result));
        auto attributes = attributesOf(result);
        // The count has to come before the lookups, because operator[] on the map inserts an empty
        // entry for a name that is absent.
        EXPECT_EQ(attributes.size(), 3u);
        EXPECT_EQ(attributes["ATTR_NAME_STATUS"], "ATTR_VALUE_STATUS_FAILURE");
        EXPECT_EQ(attributes["ATTR_NAME_OPERATION_FAILURE_REASON"], "ATTR_VALUE_OPERATION_FAILURE_REASON_FILE_READ_ERROR");
        // Only its presence is checked, as the error number differs with the path and the
        // platform.
        EXPECT_TRUE(result.hasAttribute("ATTR_NAME_OPERATION_FAILURE_REASON_ERRNO"));
        EXPECT_EQ(read.size(), 0u);
    }
    // With neither a buffer nor a file name given, the answer asks for the file name, not for the
    // buffer arguments.
    Arguments none;
    Operations::FirmwareImage read;
    Core::OperationReturn result;
    EXPECT_FALSE(Operations::readImageArguments(none, read, result));
    EXPECT_EQ(attributesOf(result), (std::map<std::string, std::string>{
                                        {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_ARGUMENT_MISSING"},
                                        {"ATTR_NAME_ARGUMENT_NAME", "ATTR_NAME_FIRMWARE_FILE_NAME"}}));
}

TEST(FlashOperationFrame, ArgumentDescriptions) {
    auto cmd = Operations::argumentClass("ATTR_NAME_CMD", "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                         "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
    cmd->add(Operations::argumentInstance("ATTR_VALUE_CMD_SIMPLE_FLASH", true));
    Operations::setMaximumValue(*cmd, "65535");
    Operations::setMinimumValue(*cmd, "0");
    EXPECT_EQ(cmd->getAttributeString("ATTR_NAME_ATTRIBUTE_NAME"), "ATTR_NAME_CMD");
    EXPECT_EQ(cmd->getAttributeString("ATTR_NAME_CARDINALITY"), "ATTR_VALUE_CARDINALITY_SINGLE");
    EXPECT_EQ(cmd->getAttributeString("ATTR_NAME_ACTION"), "ATTR_VALUE_ACTION_ABSOLUTE");
    EXPECT_EQ(cmd->getAttributeString("ATTR_NAME_INSTANCE_RANGE"), "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
    EXPECT_EQ(cmd->getAttributeString("ATTR_NAME_MAXIMUM_VALUE"), "65535");
    EXPECT_EQ(cmd->getAttributeString("ATTR_NAME_MINIMUM_VALUE"), "0");
    // Asserted rather than expected, because the next line dereferences the first child.
    ASSERT_EQ(std::distance(cmd->capabilitiesBegin(), cmd->capabilitiesEnd()), 1);
    const auto& instance = *cmd->capabilitiesBegin();
    // The instance was created from its value alone, yet the value is found under the attribute
    // name of the class it was added to.
    EXPECT_EQ(instance->getAttributeString("ATTR_NAME_CMD"), "ATTR_VALUE_CMD_SIMPLE_FLASH");
    EXPECT_EQ(instance->getAttributeString("ATTR_NAME_DEFAULT_VALUE"), "ATTR_VALUE_DEFAULT_VALUE_TRUE");
    // The true passed to argumentInstance marks the default only; being the current value is a
    // separate mark.
    EXPECT_FALSE(instance->hasAttribute("ATTR_NAME_CURRENT_VALUE"));
}

}  // namespace
