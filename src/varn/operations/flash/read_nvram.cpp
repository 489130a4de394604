/*
 * Copies the NVRAM of one I2C device behind a controller into a file the caller names.
 * ReadNVRAM::visit checks the arguments and the I2C id, then hands over to readNVRAMToFile, which
 * runs the command first and opens the file only once that has succeeded, so a failed command
 * leaves an existing file as it was. The argument tree and the filter come from helpers told that
 * the access is a read.
 */
#include "varn/operations/flash/read_nvram.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/files.h"
#include "varn/commands/attached_device_flash_commands.h"
#include "varn/commands/publish_command_status.h"
#include "varn/operations/flash/backplane_nvram.h"
#include "varn/operations/flash/flash_operation_frame.h"
#include "varn/operations/settings/publish_argument_status.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {
namespace {

void failFileWrite(Core::OperationReturn& result, int error) {
    failOperation(result, ATTR_VALUE_STATUS_FAILURE, ATTR_VALUE_OPERATION_FAILURE_REASON_FILE_WRITE_ERROR);
    publishAttribute(&result,
                     Core::Attribute("ATTR_NAME_OPERATION_FAILURE_REASON_ERRNO", Core::AttributeValue(std::int32_t(error))),
                     true);
}

}  // namespace

Core::OperationReturn readNVRAMToFile(Core::Device& controller, std::uint8_t i2cId, const std::string& fileName) {
    Core::OperationReturn result;
    NVRAMRead read(i2cId, nvramLength);
    if (!publishCommandStatus(read, &controller, result)) return result;
    // Opened the platform's safe way: without waiting, never through a link
    // at its name, only a regular file, emptied once it has been judged.
    const platform::OpenedFile opened =
        platform::openRegularFile(fileName, platform::FileUse::Rewrite, platform::FileLinks::NotFollowed);
    if (opened.file == nullptr) {
        failFileWrite(result, refusedOpenErrorNumber(opened));
        return result;
    }
    std::FILE* file = opened.file;
    errno = 0;
    // The length is capped at nvramLength, but a shorter reply is still written and then fails the
    // check below: 200 bytes written against 256 is an error even when fwrite took them all.
    const std::size_t length = std::min<std::size_t>(read.dataLength(), nvramLength);
    const std::size_t written = std::fwrite(read.data(), 1, length, file);
    // Saved before the close, which may change errno; EIO stands in when nothing set it, as after
    // a short reply.
    int error = errno != 0 ? errno : EIO;
    const bool closed = platform::closeFile(file) == 0;
    // The close counts too, because buffered bytes may reach the disk only then and fail there.
    if (written != nvramLength || !closed) failFileWrite(result, errno != 0 ? errno : error);
    return result;
}

Core::OperationReturn ReadNVRAM::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result;
    for (const char* name : {"ATTR_NAME_OUTPUT_FILE_NAME", "ATTR_NAME_BMIC_I2C_ID"})
        if (!hasArgument(name)) publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, name, &result);
    if (!result.isSuccess()) return result;
    std::uint8_t id = 0;
    if (!readI2CId(*this, controller, id, result)) return result;
    return readNVRAMToFile(controller, id, getArgument("ATTR_NAME_OUTPUT_FILE_NAME"));
}

Common::shared_ptr<Core::Capability> ReadNVRAM::pCapabilityImpl(Common::shared_ptr<Core::Device> device) {
    // The tree builder is given the device by dereference, so a null one has to be answered here.
    if (!device) return Common::shared_ptr<Core::Capability>(new Core::Capability());
    return nvramArgumentTree(*device, NVRAMAccess::Read);
}

Common::shared_ptr<Core::Filter> ReadNVRAM::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new NVRAMFilter(*this, NVRAMAccess::Read));
}

}  // namespace Operations
