#pragma once
// The builder of the Fenrik image (fenrik_format.h) for one drive: given the
// drive, the firmware bytes and the WRITE BUFFER download mode, it writes
// the header, the status and request blocks, the instructions (a REQUEST
// SENSE, the WRITE BUFFER segments and, for the deferred-activation modes,
// the activating WRITE BUFFER), the data and the four CRCs. A subclass
// supplies the drive's texts and may append instructions of its own; the
// instruction classes are in fenrik_instructions.h. The same class formats
// any Fenrik image as a text dump for the debug log.
//
// The builder throws nothing: missing device texts become blank or zero
// fields. A build that cannot describe the data (a segment size of 0 for a
// segmented mode, a buffer offset or length beyond the 24 bits of the WRITE
// BUFFER CDB, an image beyond 32 bits) leaves no image and answers false.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "varn/common/shared_ptr.h"
#include "varn/commands/fenrik_format.h"

namespace Core {
class Device;
}

class Fenrik {
public:
    class InstructionInterface;
    class ScsiInstruction;
    class CtrlInstruction;
    class RequestSenseInstruction;
    class TestUnitReadyInstruction;
    class StartStopUnitInstruction;
    class WriteBufferInstruction;
    class CtrlSleepInstruction;
    class CtrlBusDeviceResetInstruction;

    // The local time the status block's request date and time come from.
    using TimeSource = std::function<platform::LocalTime()>;

    // WRITE BUFFER modes the builder knows by their segmenting.
    static constexpr std::uint8_t modeDownload = 0x05;                 // one segment
    static constexpr std::uint8_t modeDownloadSegmented = 0x07;
    static constexpr std::uint8_t modeDownloadToVendorBuffer = 0x0A;   // one segment
    static constexpr std::uint8_t modeDownloadDeferredOffsets = 0x0D;  // segments, then activation
    static constexpr std::uint8_t modeDownloadDeferred = 0x0E;         // segments, then activation
    static constexpr std::uint8_t modeActivateDeferred = 0x0F;

    // No device, no instructions, no image; the time of the platform's
    // local clock.
    Fenrik();
    virtual ~Fenrik();
    Fenrik(const Fenrik&) = delete;
    Fenrik& operator=(const Fenrik&) = delete;

    // Builds the image for the device from size bytes of firmware (none when
    // data is null) with the WRITE BUFFER mode; immediate is the caller's
    // option (request flag 10h, and the activating WRITE BUFFER's transfer
    // flags 60h); segmentSize is the WRITE BUFFER transfer length of the
    // segmented modes. Starts from nothing every time.
    virtual bool build(Common::shared_ptr<Core::Device> device, const std::uint8_t* data, std::uint32_t size,
                       std::uint8_t mode, bool immediate, std::uint32_t segmentSize);
    virtual void buildHeader();
    virtual void buildStatus();
    virtual void buildRequest(bool immediate);
    // Appends the REQUEST SENSE, the WRITE BUFFER segments and the
    // activation, and sets the data size. A subclass calls this first and
    // then appends its own instructions. False when the data cannot be
    // segmented (see above).
    virtual bool buildInstructions(const std::uint8_t* data, std::uint32_t size, std::uint8_t mode, bool immediate,
                                   std::uint32_t segmentSize);
    // The drive's texts: empty here; a subclass reads them from the device.
    virtual std::string deviceModel();
    virtual std::string deviceFirmwareRevision();
    virtual std::string deviceSerialNumber();
    virtual std::string minimumEngineVersion();
    // The firmware version the image carries: the drive's current revision
    // unless a subclass knows better.
    virtual std::string componentVersion();
    // "ZERIVAR " and the storage module's version ("ZERIVAR 6.30.8.0").
    virtual std::string componentName();

    // Appends an instruction and takes it over; a null one is ignored.
    void addInstruction(std::unique_ptr<InstructionInterface> instruction);
    std::size_t instructionCount() const { return instructions_.size(); }

    // The text of the named attribute of the device being built for; empty
    // when there is no device or no such attribute.
    std::string deviceAttribute(const std::string& name);

    // The image last built (empty before a build and after a refused one).
    const std::uint8_t* image() const { return image_.data(); }
    std::uint32_t imageSize() const { return static_cast<std::uint32_t>(image_.size()); }

    // The dump text of the image last built.
    std::string dump() const;
    // The dump text of any buffer: a whole image when it begins with the
    // signature, else a buffer that begins with the status block. Never
    // reads outside the buffer.
    static std::string dump(const std::uint8_t* buffer, std::size_t length);
    // The hex dump of the bytes (nothing for none): 16 bytes a line, highest
    // offset first, then the row offset and the bytes as characters.
    static std::string hexDump(const std::uint8_t* bytes, std::size_t length);

    void setTimeSource(TimeSource source) { timeSource_ = std::move(source); }

protected:
    // The request flags from the drive's revision and the component
    // version, and the caller's option.
    void setRequestFlags(bool immediate);
    void updateChecksums();
    // The device being built for (empty before a build).
    const Common::shared_ptr<Core::Device>& device() const { return device_; }

    // Where the next WRITE BUFFER segment and the firmware bytes start
    // inside the data area.
    std::uint32_t dataCursor() const { return dataCursor_; }
    std::uint32_t dataStart() const { return dataStart_; }

private:
    void clear();
    DDFF_HEADER header() const { return Ddff::load<DDFF_HEADER>(image_.data(), 0); }
    void setHeader(const DDFF_HEADER& header) { Ddff::store(image_.data(), 0, header); }
    DDFF_REQUEST request() const { return Ddff::load<DDFF_REQUEST>(image_.data(), Ddff::requestOffset); }
    void setRequest(const DDFF_REQUEST& request) { Ddff::store(image_.data(), Ddff::requestOffset, request); }

    Common::shared_ptr<Core::Device> device_;
    std::vector<std::unique_ptr<InstructionInterface>> instructions_;
    std::vector<std::uint8_t> image_;
    std::uint32_t dataCursor_ = 0;
    std::uint32_t dataStart_ = 0;
    TimeSource timeSource_;
};
