/*
 * Assembles in one zero-filled buffer the byte image that tells a controller how to flash one
 * drive: fixed blocks, an instruction chain, then the firmware. The blocks are edited by loading a
 * struct copy from the buffer, changing it and storing it back, so a copy held across a call that
 * stores the same block goes stale. The instructions wait in a queue until their number is known;
 * then the buffer grows once and they are written into it. Header fields carry sizes from one step
 * to the next, which fixes the order of the steps in build.
 */
#include "corvex/flash/cv_fenrik.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "corvex/devices/device_base.h"
#include "corvex/devices/flash_device_base.h"
#include "corvex/flash/cv_fenrik_instructions.h"
#include "corvex/flash/flash_device_access.h"
#include "corvex/flash/fw_image.h"
#include "corvex/hal/command/write_buffer.h"
#include "corvex/runtime/common_time.h"
#include "corvex/runtime/text_helpers.h"
#include "corvex/runtime/version_base.h"
#include "corvex/xml/component_xml_handler.h"

namespace Corvex {
namespace {

constexpr std::uint8_t kWriteBufferOpcode = 0x3B;
// Mode 10 has no constant because it matches none of the mode tests below: its segments are
// followed by neither a reset nor an activating WRITE BUFFER, though its chain can still be
// rebuilt with larger segments.
constexpr std::int32_t kModeDownload = 0x05;
constexpr std::int32_t kModeDownloadSegmented = 0x07;
constexpr std::int32_t kModeDownloadDeferredOffsets = 0x0D;
constexpr std::int32_t kModeDownloadDeferred = 0x0E;
constexpr std::int32_t kModeActivate = 0x0F;

// The flag word of a last segment, and what the activation's parameter
// flags add, when the new firmware is to run at once.
constexpr std::uint16_t kImmediateFlags = 0x60;

// Controller sleeps around the drive's reset, in the controller's units.
constexpr std::uint16_t kSleepAfterDownload = 10000;
constexpr std::uint16_t kSleepBeforeStart = 2000;

// The SPC-4 revision code of INQUIRY byte 2, and the activation codes.
constexpr std::int32_t kSpc4 = 6;
// Code 1 queues no reset after the download, code 2 queues one at once, and other codes of an
// SPC-4 drive queue a sleep before the reset.
constexpr std::int32_t kActivatesItself = 1;
constexpr std::int32_t kActivatesAtHardReset = 2;

// The unit serial number page and the reply the builder reads of it.
constexpr std::uint8_t kSerialNumberPage = 0x80;
// Room for the 4-byte page header and 64 bytes of text: 4 + 64 = 68.
constexpr std::uint32_t kSerialPageBuffer = 68;
constexpr std::uint32_t kSerialTextMost = 64;
constexpr std::size_t kSerialWidth = 16;

// Vendor identification: the model's first 8 characters.
constexpr std::size_t kVendorWidth = sizeof(DDFF_REQUEST::sDeviceVendorId);

const char kFailedWriteBuffer[] = "Failed to allocate memory for Scsi instruction (WriteBuffer)";

}  // namespace

CVFenrik::CVFenrik() = default;

CVFenrik::~CVFenrik() { reset(); }

// Leaves the time source and the device access set, so one builder can serve several builds
// without being given them again.
void CVFenrik::reset() {
    dataCursor_ = 0;
    dataBase_ = 0;
    image_.reset();
    length_ = 0;
    instructions_.clear();
}

// The reset has to come first, since allocate refuses to run while an image is still held.
void CVFenrik::clear() {
    reset();
    allocate();
}

// Ownership is taken before the null check, so a caller can pass the result of a nothrow new
// directly: a failed allocation then surfaces as InvalidNullPointerException.
void CVFenrik::addInstruction(InstructionInterface* instruction) {
    addInstruction(std::unique_ptr<InstructionInterface>(instruction));
}

void CVFenrik::addInstruction(std::unique_ptr<InstructionInterface> instruction) {
    if (!instruction) {
        throw InvalidNullPointerException(__FILE__, __LINE__) << "Attempted to queue NULL pointer to instruction";
    }
    instructions_.push_back(std::move(instruction));
}

void CVFenrik::writeHeader() {
    DDFF_HEADER head = header();
    Ddff::setFixedHeaderFields(head);
    setHeader(head);
}

// buildInstructions leaves the data size in the header for growImage; writeInstructions extends
// the request size, from which copyImageData derives the data offset; the checksums come last
// because they cover what the earlier steps wrote. If a step throws, the partly built image and
// queue stay until the next reset or build.
void CVFenrik::build(hal::DeviceBase* device, ComponentXmlHandler* componentXml, ImageInterface* image,
                     const std::string& version, std::int32_t mode, bool immediate, std::int32_t blockSize) {
    if (!device || !device->getStorageApi()) {
        throw InvalidNullPointerException(__FILE__, __LINE__) << "Null pointer to device interface";
    }
    reset();
    allocate();
    writeHeader();
    buildStatus(device);
    buildRequest(device, componentXml, version, immediate);
    buildInstructions(device, image, mode, immediate, blockSize);
    growImage();
    writeInstructions();
    copyImageData(image);
    updateChecksums();
}

void CVFenrik::allocate() {
    if (image_) throw FailedAllocMemoryException(__FILE__, __LINE__) << "Invalid allocate of already allocated memory";
    // The trailing parentheses zero the buffer. Fields that no later step sets, and the unused
    // ends of text fields, rely on reading as 0.
    image_.reset(new (std::nothrow) std::uint8_t[Ddff::fixedSize]());
    if (!image_) throw FailedAllocMemoryException(__FILE__, __LINE__) << "Failed to allocate memory";
    length_ = static_cast<std::int32_t>(Ddff::fixedSize);
}

// ---------------------------------------------------------------------------
// Status block

void CVFenrik::buildStatus(hal::DeviceBase* device) {
    DDFF_STATUS block = status();
    block.dwFixedSize = Ddff::statusSize;
    setStatus(block);
    setRequestDateTime();
    // setRequestDateTime has stored its own copy of the block meanwhile. Storing the older local
    // copy again would wipe the date and time, so it is loaded afresh.
    block = status();
    block.dwStatus = Ddff::statusAsBuilt;
    setStatus(block);
    setOldRomVersion(device);
}

void CVFenrik::setRequestDateTime() {
    CommonTime now(time_ ? *time_ : systemTime());
    const TimeRecord& t = *now.getRecord();
    DDFF_STATUS block = status();
    // The record counts years from 1900 and months from 0: year 124 and month 2 are encoded as
    // 2024 and 3.
    block.dwRequestDate = Ddff::encodeDate(static_cast<unsigned>(t.year + 1900), static_cast<unsigned>(t.month + 1),
                                           static_cast<unsigned>(t.dayOfMonth));
    block.dwRequestTime = Ddff::encodeTime(static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute),
                                           static_cast<unsigned>(t.second));
    setStatus(block);
}

// A SATA revision that is too long is cut to its end, so with a field of four characters
// "ABCD1234" becomes "1234". For other interfaces a long revision raises
// InvalidStringLengthException instead of being cut.
void CVFenrik::setOldRomVersion(hal::DeviceBase* device) {
    const hal::StorageApiInterface& api = *device->getStorageApi();
    std::string firmware = requiredAttribute(device, api.PhysicalDriveAttrFirmware);
    const std::string interface = requiredAttribute(device, api.PhysicalDriveAttrInterface);
    constexpr std::size_t width = sizeof(DDFF_STATUS::sOldRomVersion);
    // A SATA drive's revision ends with the four characters that count.
    if (interface.find("SATA") != std::string::npos && firmware.size() > width) {
        firmware = firmware.substr(firmware.size() - width);
    }
    if (firmware.size() > width) {
        throw InvalidStringLengthException(__FILE__, __LINE__)
            << "Expected valid string length for OldRomVersion "
            << "(" << firmware << "): "
            << "(" << static_cast<std::uint32_t>(firmware.size()) << "/" << static_cast<std::uint32_t>(width) << ")";
    }
    // A shorter revision leaves the remaining bytes 0.
    DDFF_STATUS block = status();
    // The width passed is the text's own length, so the pad character never shows and the bytes
    // behind the text keep their zeros from allocate.
    setField(block.sOldRomVersion, firmware, ' ', firmware.size());
    setStatus(block);
}

// ---------------------------------------------------------------------------
// Request block

void CVFenrik::buildRequest(hal::DeviceBase* device, ComponentXmlHandler* componentXml, const std::string& version,
                            bool immediate) {
    const hal::StorageApiInterface& api = *device->getStorageApi();
    const std::string firmware = requiredAttribute(device, api.PhysicalDriveAttrFirmware);
    DDFF_REQUEST block = request();
    block.dwFixedSize = Ddff::requestFixedSize;
    setRequest(block);
    // Loads and stores the request block itself, which is why the fixed size is stored before this
    // call and the block is loaded again after it.
    setRequestFlags(firmware, version, immediate);

    if (!componentXml) throw InvalidNullPointerException(__FILE__, __LINE__) << "Null pointer to component XML";
    block = request();
    setField(block.sComponentName, componentXml->getFileName(), ' ');
    setField(block.sComponentVersion, version, ' ');
    setField(block.sComponentROMVersion, version, ' ');

    const std::string interface = device->getAttribute(api.PhysicalDriveAttrInterface);
    // An interface that matches none of the four values leaves the minimum engine version as zero
    // bytes.
    if (interface == api.PhysicalDriveAttrInterfaceValueSATA ||
        interface == api.PhysicalDriveAttrInterfaceValueSSSATA) {
        setField(block.sMinimumEngineVersion, "0102", ' ');
    } else if (interface == api.PhysicalDriveAttrInterfaceValueSAS ||
               interface == api.PhysicalDriveAttrInterfaceValueSSSAS) {
        setField(block.sMinimumEngineVersion, "0101", ' ');
    }

    const std::string model = device->getAttribute(api.PhysicalDriveAttrModel);
    // Exactly 8 characters are refused too, since they would leave nothing for the product ID.
    // With "VENDOR  PRODUCT1" the vendor field gets "VENDOR  " and the product field "PRODUCT1".
    if (model.size() <= kVendorWidth) {
        throw InvalidStringLengthException(__FILE__, __LINE__)
            << "Invalid size of attribute model from disk: "
            << "There needs to be more than " << static_cast<std::uint32_t>(kVendorWidth)
            << " characters for vendor and product ID";
    }
    setField(block.sDeviceVendorId, model, ' ');
    setField(block.sDeviceProductId, model.substr(kVendorWidth), ' ');
    setField(block.sDeviceFWRevision, firmware, ' ');
    setRequest(block);

    // Works on its own copy of the request block, so the local one must be stored before this call
    // and loaded again afterwards.
    setSerialNumber(device);

    block = request();
    // The offset counts from the start of the request block, not of the image; writeInstructions
    // adds dwRequestOffset to it. The size set next is the distance between two instruction slots.
    block.dwInstructionOff = Ddff::requestFixedSize;
    block.dwInstructionSize = Ddff::instructionSize;
    setRequest(block);
}

void CVFenrik::setRequestFlags(const std::string& firmware, const std::string& version, bool immediate) {
    if (firmware.empty() || version.empty()) {
        throw EmptyStringException(__FILE__, __LINE__)
            << "Expected non-empty strings for OldRomVersion:(" << firmware << ")"
            << "and ComponentVersion:(" << version << ")";
    }
    // The drive's present firmware is on the left, so a positive result means it ranks above the
    // new version and the flash is a downgrade. An upgrade sets neither of the two version flags.
    const std::int32_t order = ZJDriveVersion(firmware).compare(ZJDriveVersion(version));
    std::uint32_t flags = 0;
    if (order == 0) flags |= Ddff::requestFlagSameVersion;
    if (order > 0) flags |= Ddff::requestFlagDowngrade;
    if (immediate) flags |= Ddff::requestFlagImmediate;
    DDFF_REQUEST block = request();
    block.dwFlags |= flags;
    setRequest(block);
}

// Prefers the serial number page and falls back to the drive's attribute when there is no device
// access, the inquiry fails, or the page is not usable. Only a reply cut short twice is an error.
void CVFenrik::setSerialNumber(hal::DeviceBase* device) {
    std::string serial;
    bool fromPage = false;
    std::uint8_t page[kSerialPageBuffer] = {};
    std::uint32_t received = 0;
    // Only the bytes that came count: a page the reply's end cuts before
    // the serial number it announces is no page. It is asked for once more,
    // then the drive is given up as unread.
    auto cut = [&] {
        std::memset(page, 0, sizeof page);
        received = sizeof page;
        // received goes in as the buffer's size and comes back as the number of bytes that
        // arrived. A failed inquiry is not a cut reply: it returns false with 0 bytes, which leads
        // to the attribute without a second try.
        if (!access_ || !access_->inquiryVpd(*device, kSerialNumberPage, page, received)) {
            received = 0;
            return false;
        }
        // Fewer than 4 bytes cannot hold the page header and count as cut. A page length of 20
        // announces 24 bytes, so a reply of 20 is cut; a page length of 200 announces 204, but the
        // test is capped at the buffer's 68.
        const std::uint32_t announced = received < 4 ? 4 : 4 + (std::uint32_t{page[2]} << 8 | page[3]);
        return received < std::min<std::uint32_t>(announced, sizeof page);
    };
    // The second inquiry is sent only if the first reply was cut, and page and received then
    // describe the second reply.
    if (cut() && cut()) {
        throw UnreadReplyException(__FILE__, __LINE__)
            << "SCSI Inquiry VPD page 0x80 came back cut short (" << received << " bytes)";
    }
    if (received >= 4 && page[1] == kSerialNumberPage) {
        const std::uint32_t pageLength = std::uint32_t{page[2]} << 8 | page[3];
        // A page length of 64 or more sends the code to the attribute. The length does not bound
        // the text: that ends at the first zero byte or where the received bytes end.
        if (pageLength < kSerialTextMost) {
            const std::uint8_t* text = page + 4;
            const std::size_t most = std::min<std::size_t>(kSerialTextMost, received - 4);
            const void* end = std::memchr(text, 0, most);
            const std::size_t size = end ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - text) : most;
            serial.assign(reinterpret_cast<const char*>(text), size);
            fromPage = true;
        }
    }
    if (!fromPage) {
        serial = requiredAttribute(device, device->getStorageApi()->PhysicalDriveAttrSerialNumber);
        // Right-aligns a short attribute value: 12 characters get 4 leading spaces to make 16.
        // Text from the page is taken as it came.
        if (serial.size() < kSerialWidth) serial.insert(0, kSerialWidth - serial.size(), ' ');
    }
    DDFF_REQUEST block = request();
    setField(block.sDeviceSerialNumber, serial, '\0');
    setRequest(block);
}

// ---------------------------------------------------------------------------
// Instructions

void CVFenrik::buildInstructions(hal::DeviceBase* device, ImageInterface* image, std::int32_t mode, bool immediate,
                                 std::int32_t blockSize) {
    // The first pass queues a full chain with 32768-byte segments, which is then measured. Modes 5
    // and 15 keep this chain whatever its size.
    buildWriteBufferChain(device, image, mode, immediate, kSegmentSize);
    if (mode == kModeDownload || mode == kModeActivate) return;
    const std::int64_t used = static_cast<std::int64_t>(instructions_.size()) * Ddff::instructionSize + Ddff::fixedSize;
    if (used <= blockSize) return;

    // The chain must fit in one controller block: as many segments as the
    // block leaves room for besides the other instructions. The activating
    // WRITE BUFFER counts as a segment.
    const std::int64_t most = (static_cast<std::int64_t>(blockSize) - Ddff::fixedSize) / Ddff::instructionSize;
    std::int64_t others = 0;
    // Counts the instructions that are not WRITE BUFFER and empties the queue in the same loop.
    // Emptying is needed because the second pass appends, and the old chain would otherwise stay
    // in front of the new one.
    while (!instructions_.empty()) {
        const std::uint8_t* record = instructions_.back()->encode();
        const bool writeBuffer =
            record && record[0] == Ddff::scsiTag && record[offsetof(DDFF_SCSI_INST, bCDB)] == kWriteBufferOpcode;
        if (!writeBuffer) ++others;
        instructions_.pop_back();
    }
    // A block too small for even one segment still gets one.
    const std::int64_t segments = most - others < 1 ? 1 : most - others;
    const std::uint64_t length = image ? image->getSize() : 0;
    // Rounds the share of one segment up to a multiple of 512: 1000000 bytes over 8 segments give
    // 125000, which becomes 125440.
    const std::uint64_t segmentSize = (length / static_cast<std::uint64_t>(segments) + 511) / 512 * 512;
    // A second pass is possible because the chain builder assigns the data cursor, the data base
    // and the header's data size anew instead of adding to them.
    buildWriteBufferChain(device, image, mode, immediate, segmentSize);
}

// Queues one complete chain for the given segment size and records in the header how many data
// bytes it needs. It expects an empty queue, and its instruction order is the order in which the
// records are later written.
void CVFenrik::buildWriteBufferChain(hal::DeviceBase* device, ImageInterface* image, std::int32_t mode, bool immediate,
                                     std::uint64_t segmentSize) {
    const hal::StorageApiInterface& api = *device->getStorageApi();
    const bool spc4 = toInt(requiredAttribute(device, api.PhysicalDriveAttrSPCRev), 10) == kSpc4;
    const bool sata = requiredAttribute(device, api.PhysicalDriveAttrInterface).find("SATA") != std::string::npos;
    // The TFWDL attribute is not read for SATA drives, so an empty value there raises no
    // exception.
    const bool tfwdl = !sata && toInt(requiredAttribute(device, api.PhysicalDriveAttrTFWDL), 10) != 0;
    // The activation code counts only for SPC-4 drives; SATA drives take 1.
    std::int32_t activation = 0;
    if (spc4)
        activation = sata ? kActivatesItself : toInt(requiredAttribute(device, api.PhysicalDriveAttrActivateUcode), 10);

    auto* sense = new (std::nothrow) RequestSenseInstruction();
    if (!sense) throw FailedAllocMemoryException(__FILE__, __LINE__);
    addInstruction(sense);
    // The sense data takes the start of the data block, and the firmware follows it. With S sense
    // bytes and a first segment of 32768, the first two segments start at S and S + 32768.
    dataCursor_ = static_cast<std::int32_t>(sense->getDataLength());
    dataBase_ = dataCursor_;

    if (!image) throw InvalidNullPointerException(__FILE__, __LINE__) << "Null pointer to FW image";
    // A null data pointer counts as no bytes, so the loop is skipped and only the surrounding
    // instructions are queued.
    std::uint64_t remaining = image->getData() ? image->getSize() : 0;
    hal::WriteBuffer descriptor(kWriteBufferOpcode, segmentSize);
    std::uint64_t offset = 0;
    while (remaining > 0) {
        // Prepares the command block that getCDB returns below and lowers remaining by the
        // segment's length; both the end of the loop and the test for the last segment depend on
        // that.
        const std::uint64_t length = descriptor.nextSegment(mode, offset, remaining, 0);
        std::unique_ptr<WriteBufferInstruction> segment(new (std::nothrow) WriteBufferInstruction());
        if (!segment) {
            throw FailedAllocMemoryException(__FILE__, __LINE__)
                << kFailedWriteBuffer << " for FW image +" << offset << " of size " << remaining;
        }
        const bool last = remaining == 0;
        // Only the final segment may carry the immediate flags, since the firmware is incomplete
        // before it. With 100000 bytes in segments of 32768, that is the fourth, of 1696 bytes.
        // Drives that activate at a hard reset and drives with TFWDL do not get the flags, and in
        // the deferred modes the activating instruction carries the request instead.
        if (last && immediate && (mode == kModeDownload || mode == kModeDownloadSegmented) &&
            !(spc4 && activation == kActivatesAtHardReset) && !tfwdl) {
            segment->setFlags(kImmediateFlags);
        }
        segment->setCdb(descriptor.getCDB(), static_cast<std::uint8_t>(descriptor.getCDBLength()));
        segment->setDataOffset(static_cast<std::uint32_t>(dataCursor_));
        segment->setDataLength(static_cast<std::uint32_t>(length));
        // Advances only after the offset has been stored. The segments must adjoin without gaps,
        // because copyImageData copies the firmware as one run.
        dataCursor_ += static_cast<std::int32_t>(length);
        addInstruction(std::move(segment));
    }

    if (mode == kModeDownload || mode == kModeDownloadSegmented) {
        // The reset is for SPC-4 drives that do not activate the firmware themselves. SATA drives
        // and drives of other SPC revisions go straight on to the closing instructions.
        if (spc4 && activation != kActivatesItself) {
            if (activation != kActivatesAtHardReset)
                addInstruction(std::make_unique<CtrlSleepInstruction>(kSleepAfterDownload));
            addInstruction(std::make_unique<CtrlBusDeviceResetInstruction>());
        }
    } else if (mode == kModeDownloadDeferredOffsets || mode == kModeDownloadDeferred) {
        std::uint64_t activateOffset = 0;
        std::uint64_t activateLength = 0;
        // Reuses the descriptor for a command without data: offset and length are 0, and no data
        // offset or length is set on the instruction.
        descriptor.nextSegment(kModeActivate, activateOffset, activateLength, 0);
        std::unique_ptr<WriteBufferInstruction> activate(new (std::nothrow) WriteBufferInstruction());
        if (!activate) {
            throw FailedAllocMemoryException(__FILE__, __LINE__)
                << kFailedWriteBuffer << " for activating FW with mode " << mode;
        }
        activate->setCdb(descriptor.getCDB(), static_cast<std::uint8_t>(descriptor.getCDBLength()));
        activate->setParameterFlags(Ddff::scsiParameterDataOut +
                                    (immediate && !tfwdl ? Ddff::scsiParameterImmediate : 0));
        addInstruction(std::move(activate));
    }

    addInstruction(std::make_unique<CtrlSleepInstruction>(kSleepBeforeStart));
    addInstruction(new (std::nothrow) StartStopUnitInstruction());
    addInstruction(new (std::nothrow) TestUnitReadyInstruction());

    // At this point the cursor equals the sense bytes plus all segments, which is the size of the
    // data block that growImage has to make room for.
    DDFF_HEADER head = header();
    head.dwDataSize = static_cast<std::uint32_t>(dataCursor_);
    setHeader(head);
}

// ---------------------------------------------------------------------------
// Assembly

void CVFenrik::growImage() {
    // The sum is formed in 64 bits and checked before use, because length_ holds it as a signed
    // 32-bit number.
    const std::uint64_t grown = std::uint64_t{header().dwDataSize} +
                                std::uint64_t{instructions_.size()} * Ddff::instructionSize + Ddff::fixedSize;
    if (grown > static_cast<std::uint64_t>(INT32_MAX)) throw FailedAllocMemoryException(__FILE__, __LINE__);
    std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[grown]());
    if (!bytes) throw FailedAllocMemoryException(__FILE__, __LINE__);
    // Copies the fixed blocks by the old length; length_ may change only after this, or the copy
    // would read past the end of the old buffer.
    std::memcpy(bytes.get(), image_.get(), static_cast<std::size_t>(length_));
    image_ = std::move(bytes);
    length_ = static_cast<std::int32_t>(grown);
}

void CVFenrik::writeInstructions() {
    DDFF_REQUEST block = request();
    // The count starts at 0 and rises with each record stored, so it matches what has been
    // written.
    block.dwInstructionCount = 0;
    setRequest(block);
    for (std::size_t k = 0; k < instructions_.size(); ++k) {
        InstructionInterface* instruction = instructions_[k].get();
        const std::uint8_t* record = instruction ? instruction->encode() : nullptr;
        if (!record) throw InvalidNullPointerException(__FILE__, __LINE__) << "Unexpected NULL pointer to instruction";
        DDFF_HEADER head = header();
        block = request();
        const std::uint64_t place =
            std::uint64_t{head.dwRequestOffset} + block.dwInstructionOff + std::uint64_t{k} * block.dwInstructionSize;
        // Two limits apply: a record must fit its slot, or it would run into the next one, and the
        // slot's content must end within the image.
        if (instruction->size() > block.dwInstructionSize) {
            throw FenrikOverflowException(__FILE__, __LINE__) << "Oversized instruction";
        }
        if (place + instruction->size() > static_cast<std::uint64_t>(length_)) {
            throw FenrikOverflowException(__FILE__, __LINE__) << "Not enough space allocated for instruction";
        }
        std::memcpy(image_.get() + place, record, instruction->size());
        // Grows by a whole slot even when the record is shorter; the rest of the slot stays 0.
        // copyImageData finds the start of the data from this total.
        head.dwRequestSize += block.dwInstructionSize;
        ++block.dwInstructionCount;
        setHeader(head);
        setRequest(block);
    }
}

void CVFenrik::copyImageData(ImageInterface* image) {
    const std::uint8_t* data = image ? image->getData() : nullptr;
    if (!data) throw InvalidNullPointerException(__FILE__, __LINE__) << "Null pointer to FW image";
    DDFF_HEADER head = header();
    // Right only once every instruction has been written, because the data block begins where the
    // request block with its instructions ends.
    head.dwDataOffset = head.dwRequestSize + head.dwRequestOffset;
    setHeader(head);
    // Skips the area kept for the sense data, so that the bytes land where the offsets of the
    // WRITE BUFFER segments point.
    const std::uint64_t place = std::uint64_t{head.dwDataOffset} + static_cast<std::uint64_t>(dataBase_);
    const std::uint64_t size = image->getSize();
    if (place + size > static_cast<std::uint64_t>(length_)) {
        throw FenrikOverflowException(__FILE__, __LINE__) << "Not enough memory allocated for FW image";
    }
    std::memcpy(image_.get() + place, data, size);
}

void CVFenrik::updateChecksums() {
    if (!Ddff::updateChecksums(image_.get(), static_cast<std::size_t>(length_))) {
        throw FenrikOverflowException(__FILE__, __LINE__) << "A block lies outside the image";
    }
}

// Before a build this passes a null pointer and a length of 0.
void CVFenrik::dumpImage(PrintInterface& output) const { dump(image_.get(), length_, output); }

// ---------------------------------------------------------------------------
// Tools

std::string CVFenrik::requiredAttribute(const hal::DeviceBase* device, const std::string& identifier) {
    std::string value = device->getAttribute(identifier);
    if (!value.empty()) return value;
    // An empty value that a failed read left: the reads that failed are
    // named, else those the device refused.
    const std::vector<std::string> failed = hal::failedAttributeReads(*device);
    // Reached only for an empty value, to explain it in the message. Failed reads take precedence
    // over refused ones, and without either the message names just the attribute.
    hal::StorageApiInterface* api = device->getStorageApi();
    const std::vector<std::string> refused =
        api != nullptr ? api->GetRefusedAttributeReads(device->getUniqueId()) : std::vector<std::string>();
    throw EmptyStringException(__FILE__, __LINE__)
        << "Empty value for attribute: " << identifier
        << (!failed.empty()    ? " (" + join(failed, ", ") + " failed)"
            : !refused.empty() ? " (" + join(refused, ", ") + " refused as not offered)"
                               : "");
}

// Longer text is cut to the width, and no terminating zero is added. Bytes beyond a width smaller
// than the field stay as they were: "AB12" with width 4 in an 8-byte field changes only the first
// 4 bytes.
template <std::size_t N>
void CVFenrik::setField(char (&field)[N], const std::string& text, char pad, std::size_t width) {
    if (text.empty()) throw EmptyStringException(__FILE__, __LINE__);
    if (width >= N) {
        Ddff::putText(field, text, pad);
        return;
    }
    std::memset(field, pad, width);
    std::memcpy(field, text.data(), text.size() < width ? text.size() : width);
}

}  // namespace Corvex
