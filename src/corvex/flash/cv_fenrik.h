#pragma once
// The framework's builder of the Fenrik image for one drive (the layout is
// the storage library's, varn/commands/fenrik_format.h: both builders write
// the same bytes for the same drive, image, mode and time).
//
// build reads the drive's facts from its attributes, fills the header, the
// status and the request block, queues the instruction chain (REQUEST
// SENSE, the WRITE BUFFER segments, the mode's activation or reset, a
// sleep, START STOP UNIT and TEST UNIT READY), fits the chain into one
// controller block by enlarging the segments, copies the firmware behind
// the instructions and computes the CRCs. Every failure is an exception;
// the builder catches nothing. The instruction classes are in
// cv_fenrik_instructions.h.
//
// dump prints any Fenrik image (or a controller's status reply, which
// starts with the status block) as one line per field.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvex/runtime/print_interface.h"
#include "corvex/runtime/runtime_exception_base.h"
#include "varn/commands/fenrik_format.h"

class ImageInterface;

namespace hal {
class DeviceBase;
}

namespace Corvex {

class ComponentXmlHandler;
class FlashDeviceAccess;
class TimeInterface;

class CVFenrik {
public:
    CORVEX_RUNTIME_EXCEPTION(InvalidNullPointerException, RuntimeExceptionBase, "Tried to handle a null pointer");
    CORVEX_RUNTIME_EXCEPTION(FailedAllocMemoryException, RuntimeExceptionBase, "Memory allocation failed");
    CORVEX_RUNTIME_EXCEPTION(InvalidStringLengthException, RuntimeExceptionBase,
                             "Received a string with an invalid length");
    CORVEX_RUNTIME_EXCEPTION(EmptyStringException, RuntimeExceptionBase, "Received an empty string");
    CORVEX_RUNTIME_EXCEPTION(FenrikOverflowException, RuntimeExceptionBase,
                             "Failed attempt to write past Fenrik command data");
    CORVEX_RUNTIME_EXCEPTION(UnreadReplyException, RuntimeExceptionBase, "A reply of the device could not be read");

    class InstructionInterface;
    class ScsiInstruction;
    class CtrlInstruction;
    class WriteBufferInstruction;
    class RequestSenseInstruction;
    class StartStopUnitInstruction;
    class TestUnitReadyInstruction;
    class CtrlSleepInstruction;
    class CtrlBusDeviceResetInstruction;

    // Collects what a dump prints.
    class FenrikDump : public PrintInterface {
    public:
        using PrintInterface::write;
        std::int32_t write(const char* text) override;
        std::string text() const { return text_; }

    private:
        std::string text_;
    };

    // The segment size of the first pass, and the controller block sizes.
    static constexpr std::int32_t kSegmentSize = 32768;
    static constexpr std::int32_t kSmallBlock = 1024;
    static constexpr std::int32_t kLargeBlock = 4096;

    CVFenrik();
    ~CVFenrik();
    CVFenrik(const CVFenrik&) = delete;
    CVFenrik& operator=(const CVFenrik&) = delete;

    // Builds a fresh image for the drive (whose storage interface must be
    // set) from the firmware image, for the WRITE BUFFER mode (5, 7, 10, 13
    // or 14; 15 without data), the expected firmware version, immediate
    // activation or not, and the controller's block size (1024 or 4096).
    void build(hal::DeviceBase* device, ComponentXmlHandler* componentXml, ImageInterface* image,
               const std::string& version, std::int32_t mode, bool immediate, std::int32_t blockSize);

    // Resets, then holds a blank 204-byte image.
    void clear();
    // Drops the image and every queued instruction.
    void reset();
    // Queues an instruction and takes it over; null raises
    // InvalidNullPointerException.
    void addInstruction(InstructionInterface* instruction);
    void addInstruction(std::unique_ptr<InstructionInterface> instruction);
    // The six fixed header values.
    void writeHeader();

    // The image last built (null before a build) and its length.
    const std::uint8_t* getImage() const { return image_.get(); }
    std::int32_t getLength() const { return length_; }
    std::size_t getInstructionCount() const { return instructions_.size(); }
    const InstructionInterface* getInstruction(std::size_t index) const { return instructions_[index].get(); }

    // Prints the image in buffer (length bytes) field by field.
    static void dump(const std::uint8_t* buffer, std::int32_t length, PrintInterface& output);
    // The same for the builder's own image.
    void dumpImage(PrintInterface& output) const;

    // Where the request date and time come from (default: the system's
    // local time) and where the drive's serial number page is read (default:
    // nowhere, so the serial number comes from the drive's attribute). Not
    // owned.
    void setTimeSource(TimeInterface* time) { time_ = time; }
    void setDeviceAccess(FlashDeviceAccess* access) { access_ = access; }

private:
    void allocate();
    void buildStatus(hal::DeviceBase* device);
    void setRequestDateTime();
    void setOldRomVersion(hal::DeviceBase* device);
    void buildRequest(hal::DeviceBase* device, ComponentXmlHandler* componentXml, const std::string& version,
                      bool immediate);
    void setRequestFlags(const std::string& firmware, const std::string& version, bool immediate);
    void setSerialNumber(hal::DeviceBase* device);
    void buildInstructions(hal::DeviceBase* device, ImageInterface* image, std::int32_t mode, bool immediate,
                           std::int32_t blockSize);
    void buildWriteBufferChain(hal::DeviceBase* device, ImageInterface* image, std::int32_t mode, bool immediate,
                               std::uint64_t segmentSize);
    void growImage();
    void writeInstructions();
    void copyImageData(ImageInterface* image);
    void updateChecksums();

    // The attribute's text; EmptyStringException when it is empty, naming
    // the device's reads that failed, if any.
    static std::string requiredAttribute(const hal::DeviceBase* device, const std::string& identifier);
    // Fills width bytes of field with pad, then copies the text's first
    // characters over them; EmptyStringException for an empty text.
    template <std::size_t N>
    static void setField(char (&field)[N], const std::string& text, char pad, std::size_t width = N);

    DDFF_HEADER header() const { return Ddff::load<DDFF_HEADER>(image_.get(), 0); }
    void setHeader(const DDFF_HEADER& header) { Ddff::store(image_.get(), 0, header); }
    DDFF_STATUS status() const { return Ddff::load<DDFF_STATUS>(image_.get(), Ddff::statusOffset); }
    void setStatus(const DDFF_STATUS& status) { Ddff::store(image_.get(), Ddff::statusOffset, status); }
    DDFF_REQUEST request() const { return Ddff::load<DDFF_REQUEST>(image_.get(), Ddff::requestOffset); }
    void setRequest(const DDFF_REQUEST& request) { Ddff::store(image_.get(), Ddff::requestOffset, request); }

    std::vector<std::unique_ptr<InstructionInterface>> instructions_;
    std::unique_ptr<std::uint8_t[]> image_;
    std::int32_t length_ = 0;
    // Where the next WRITE BUFFER segment's data starts in the data block,
    // and where the firmware bytes are placed.
    std::int32_t dataCursor_ = 0;
    std::int32_t dataBase_ = 0;
    TimeInterface* time_ = nullptr;
    FlashDeviceAccess* access_ = nullptr;
};

}  // namespace Corvex
