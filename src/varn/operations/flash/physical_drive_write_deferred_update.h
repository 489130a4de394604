#pragma once
// "OPERATION_PHYSICAL_DRIVE_WRITE_DEFERRED_UPDATE": a firmware update of a
// drive behind a RAID controller that the controller carries out itself at
// its next start. The caller's drive image is wrapped in a Fenrik image
// (PhysicalDriveFenrik) naming the drive and telling the controller how to
// download and activate it; the image goes to the controller in 32768-byte
// chunks (BMIC 36h, the last one zero-filled), and the drive's deferred
// update is then marked pending (37h, value 2).
//
// Arguments:
//   "ATTR_NAME_BUFFER_ADDRESS"           decimal address of the drive image (required, not 0)
//   "ATTR_NAME_BUFFER_SIZE"              its length in bytes (required, 1 to 2147483647)
//   "ATTR_NAME_SCSI_WRITE_BUFFER_MODE"   WRITE BUFFER mode of the image's download (default 7)
//   "ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE" bytes per WRITE BUFFER in the image (default
//                                        32768; 1 to 16777215)
// A built image of more than 255 chunks cannot be numbered (the count and
// index are one byte each on the wire) and is refused naming the buffer
// size, before anything is sent.
//
// Debug log: "Flash Started Fenrik Deferred", the chunk lines and "Queuing
// update on next reboot" (category 2, the chunk lines 1FFFh), the image's
// dump after a failed transfer, "Flash succeeded" / "Flash failed".
#include <cstdint>
#include <string>

#include "varn/commands/fenrik_builder.h"
#include "varn/core/capability.h"
#include "varn/core/device_operation.h"
#include "varn/core/filter.h"
#include "varn/schema/physical_drive.h"

namespace Operations {

class PhysicalDriveWriteDeferredUpdate : public Schema::VisitorPhysicalDrive,
                                         public Core::DeviceOperation,
                                         public Core::CapabilityPublisher {
public:
    static constexpr std::uint32_t chunkSize = 32768;
    static constexpr std::uint32_t maxChunks = 255;
    static constexpr std::uint8_t defaultMode = 7;
    static constexpr std::uint32_t defaultTransferSize = 32768;

    // The builder for a drive: the drive's model, revision (trimmed, its
    // first four characters), serial number and the engine version its
    // protocol needs; after the builder's instructions, for modes 5 and 7
    // those the drive's INQUIRY data and activation page call for, then a
    // sleep of 2000, START STOP UNIT and TEST UNIT READY.
    class PhysicalDriveFenrik : public Fenrik {
    public:
        bool buildInstructions(const std::uint8_t* data, std::uint32_t size, std::uint8_t mode, bool immediate,
                               std::uint32_t segmentSize) override;
        std::string deviceModel() override;
        std::string deviceFirmwareRevision() override;
        std::string deviceSerialNumber() override;
        std::string minimumEngineVersion() override;

    private:
        void addActivationInstructions();
    };

    PhysicalDriveWriteDeferredUpdate() : Core::DeviceOperation(7) {}
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::PhysicalDrive& drive) override;
    std::string nameImpl() const override { return "OPERATION_PHYSICAL_DRIVE_WRITE_DEFERRED_UPDATE"; }
    std::int32_t typeImpl() const override { return KindWrite; }
    Common::shared_ptr<Core::Capability> pCapabilityImpl(Common::shared_ptr<Core::Device> device) override;
    // The status operation's controller checks with pending activations
    // refused, then the drive: its type, the HBA modes of the drive, its
    // controller and its port, and a revision of at most four characters.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    // The Fenrik image to the controller, chunk by chunk.
    static Core::OperationReturn transferImage(Schema::PhysicalDrive& drive, const std::uint8_t* image,
                                               std::uint32_t size);
    // Marks the drive's update pending for the next start.
    static Core::OperationReturn queueUpdate(Schema::PhysicalDrive& drive);
};

}  // namespace Operations
