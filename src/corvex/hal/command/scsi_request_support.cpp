/*
 * Checks at construction that a CDB, a direction and a buffer agree, and later writes them into
 * the storage layer's request record. The constructor separates commands that move data from those
 * that do not and throws a different exception for each mismatch. fillRequest reads the descriptor
 * anew on each call, so it follows a descriptor that has moved on; later segments must stay within
 * the buffer length given here.
 */
#include "corvex/hal/command/scsi_request_support.h"

#include "corvex/hal/command/read_write_buffer_base.h"
#include "varn/sysmod/command_entry_points.h"

namespace hal {
namespace {

bool isWriteBufferActivation(const CDBInterface& descriptor) {
    // The cast gives null for other descriptor classes, so only buffer commands are asked for
    // their mode.
    const auto* buffer = dynamic_cast<const ReadWriteBufferBase*>(&descriptor);
    return buffer != nullptr && buffer->getOpcode() == 0x3B && buffer->getMode() == 0x0F;
}

}  // namespace

SCSIRequestSupport::SCSIRequestSupport(const CDBInterface& descriptor, int direction, void* data,
                                       std::uint64_t dataLength)
    : descriptor_(&descriptor), data_(static_cast<std::uint8_t*>(data)), direction_(direction) {
    // A buffer command's CDB is null until its first segment is written, so that must happen
    // before this constructor runs.
    if (descriptor.getCDB() == nullptr) throw NullCDBPointerException(__FILE__, __LINE__);
    const unsigned length = descriptor.getCDBLength();
    if (length < 6 || length > 16) {
        throw InvalidCDBSizeException(__FILE__, __LINE__) << "CDB size must be between 6 and 16 bytes\n";
    }
    const std::uint64_t size = descriptor.getSegmentSize();
    const std::uint64_t offset = descriptor.getSegmentOffset();
    // An activation may therefore be built with direction 2, provided it comes with a null buffer
    // and length 0.
    if (direction == directionNone || isWriteBufferActivation(descriptor)) {
        if (data != nullptr || dataLength != 0) throw DataBufferUnsupportedException(__FILE__, __LINE__);
        if (size != 0) throw SegmentSizeNonZeroException(__FILE__, __LINE__);
        if (offset != 0) throw SegmentOffsetNonZeroException(__FILE__, __LINE__);
    } else {
        if (data == nullptr) throw DataBufferRequiredException(__FILE__, __LINE__);
        if (size == 0) throw SegmentSizeZeroException(__FILE__, __LINE__);
        // Compared without forming offset + size, which could wrap.
        if (offset > dataLength || size > dataLength - offset) throw BufferOverRunException(__FILE__, __LINE__);
    }
}

void SCSIRequestSupport::fillRequest(Interface::SysMod::Command::SCSIRequest& request, void* senseBuffer,
                                     std::uint32_t senseLength) const {
    // Null with 0 is allowed and keeps the sense buffer already in the record, as ScsiCommandBase
    // relies on.
    if ((senseBuffer == nullptr) != (senseLength == 0)) throw BadSenseBufferOrSizeException(__FILE__, __LINE__);
    if (senseBuffer != nullptr) {
        if (request.sense != nullptr) throw UnneededSenseBufferException(__FILE__, __LINE__);
        request.sense = static_cast<std::uint8_t*>(senseBuffer);
        request.senseLength = senseLength;
    }
    request.timeout = timeoutSeconds;
    request.direction = static_cast<std::uint32_t>(direction_);
    request.cdb = const_cast<std::uint8_t*>(descriptor_->getCDB());
    request.cdbLength = static_cast<std::uint8_t>(descriptor_->getCDBLength());
    const std::uint64_t size = descriptor_->getSegmentSize();
    // Without a segment data_ may be null, so no pointer is formed and the record's data fields
    // keep their values.
    if (size != 0) {
        request.data = data_ + descriptor_->getSegmentOffset();
        request.dataLength = static_cast<std::uint32_t>(size);
    }
}

}  // namespace hal
