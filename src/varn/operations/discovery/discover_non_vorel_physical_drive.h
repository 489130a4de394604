#pragma once
// Non-RAID drive discovery ("OPERATION_DISCOVER_NON_VOREL_PHYSICAL_DRIVES"):
// one Schema::NonVorelPhysicalDrive per drive that answers an
// identification, below host bus adapters and the enclosures behind them.
//
// - A CSMI adapter: the drives of its attached-device map, in map order,
//   except those hanging from an expander that carries a SEP (the
//   enclosure's own walk finds them); each identified with SCSI commands.
// - Any other adapter: the disks the operating system lists below it, in
//   list order; the protocol from the disk's bus (field 22): "NVME" (or an
//   NVMe adapter) NVMe identify, falling back to SCSI; "SCSI" SCSI; "ATA"
//   and "SCSIPT" ATA IDENTIFY DEVICE; anything else nothing.
// - An enclosure: the drive addresses its discovery recorded on it, SCSI.
//
// The operation is refused below a controller whose marketing name names
// another maker's RAID family, and on an adapter whose PCI ids were not
// read. It never fails: a drive that does not answer is not published. A
// CSMI adapter names the end devices its topology shows but whose INQUIRY
// gave no device type in kUnreadEndDevicesAttribute, one line each
// (describeUnreadEndDevice), and the drives whose identity could not be
// read (nameEndDevice and the read); without such a device it has no such
// attribute. The other walks name their unread drives the same way on the
// adapter (an enclosure's on the adapter it hangs from).
#include <optional>
#include <string>

#include "varn/common/failed_request.h"
#include "varn/core/device.h"
#include "varn/operations/discovery/discover_operation.h"
#include "varn/operations/discovery/unread_devices.h"
#include "varn/schema/host_bus_adapter.h"
#include "varn/schema/non_vorel_physical_drive.h"
#include "varn/schema/storage_enclosure.h"

namespace Operations {

class DiscoverNonVorelPhysicalDrive : public Schema::VisitorHostBusAdapter,
                                      public Schema::VisitorStorageEnclosure,
                                      public DiscoverOperation<DiscoverNonVorelPhysicalDrive> {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_NON_VOREL_PHYSICAL_DRIVES";
    using Core::DeviceOperation::visit;

    Core::OperationReturn visit(Schema::HostBusAdapter& adapter) override;
    Core::OperationReturn visit(Schema::StorageEnclosure& enclosure) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    // The operating system's disks below the adapter at adapterAddress.
    Core::OperationReturn discoverAdapterDrives(Core::Device& adapter, const std::string& adapterAddress, bool nvme);
    // One disk: built with the disk's address and the adapter's (for NVMe
    // commands), identified by the protocol of its bus, published when it
    // answered.
    void discoverDrive(Core::Device& adapter, const std::string& diskAddress, bool nvme,
                       const std::string& adapterAddress);

    // NVMe Identify Controller and Namespace through the drive's NVMe
    // transport, else through the operating system's storage query on the
    // disk's node; publishes the NVMe attributes on the drive and the way
    // the data came ("ATTR_NAME_NVME_DATA_EXTRACTION_METHOD") on the
    // adapter. True when controller data came by either way. An Identify
    // Controller that answered without every field read counts as no
    // answer; shortIdentify, when given, then says how much came back.
    // identifyFailed, when given, receives the failed request of an
    // Identify Controller that got no answer of its own.
    static bool identifyNVMEDrive(Common::shared_ptr<Core::Device> adapter, Common::shared_ptr<Core::Device> drive,
                                  const std::string& diskAddress, std::string* shortIdentify = nullptr,
                                  std::optional<Common::FailedRequest>* identifyFailed = nullptr);
    // INQUIRY with its vital product data pages, MODE SENSE and READ
    // CAPACITY: identity (when a WWID was found), interface, protocol, media
    // and capacity. True when the identity was found or READ CAPACITY(10)
    // answered. The standard INQUIRY and the unit serial number page are
    // each sent once more when they fail or come back cut short of the
    // fields read; when they still do, the drive is unread: false, and
    // unread (when given) says which read failed.
    static bool identifySCSIDrive(Common::shared_ptr<Core::Device> drive, bool nvme, std::string* unread = nullptr);
    // ATA IDENTIFY DEVICE: identity, interface, media and capacity. True
    // when the command answered (sent once more when it did not; unread,
    // when given, then says so).
    static bool identifyATADrive(Common::shared_ptr<Core::Device> drive, std::string* unread = nullptr);
};

// The name of an end device of a CSMI adapter's attached-device map: its SAS
// address and the adapter phy it is attached to or the expander it hangs
// from ("SAS address 5000B5A000000031 on phy 0").
std::string nameEndDevice(const std::string& address);

// One line naming an unread end device by the address the attached-device
// map keeps for it: its SAS address, the adapter phy it is attached to or
// the expander it hangs from, and why it could not be read ("SAS address
// 5000B5A000000031 on phy 0: INQUIRY answered with status BUSY").
std::string describeUnreadEndDevice(const std::string& address);

// Whether the CSMI adapter at address could not read its own identity (its
// discovery named it unread): no discovery looks behind such an adapter.
bool adapterIdentityUnread(const std::string& address);

// The INQUIRY that left that device unread, with the answer its address
// keeps: the system's error, no answer within its time-out, the adapter's
// return code, the SCSI status with its sense, or a reply without data.
Common::FailedRequest unreadEndDeviceRequest(const std::string& address);

// The block size of an NVMe namespace from its Identify Namespace data (at
// least 4096 bytes): the LBA data size exponent of the format FLBAS selects.
// 0 when the exponent is outside 9..15 (a block of 512 bytes to 32 KiB), for
// which no block size or capacity is published.
std::uint16_t nvmeBlockSize(const std::uint8_t* identifyNamespace);

// The serial number of a unit serial number page (VPD 80h) of which
// `received` bytes arrived in a buffer of `bufferLength` bytes: the page
// length's bytes from byte 4; absent when the page ends, at either bound,
// before them (a serial number cut short is unread, not a shorter one).
std::optional<std::string> vpdSerialNumber(const std::uint8_t* page, std::size_t bufferLength, std::size_t received);

// The serial number the drive reports now, asked the way its discovery
// asked it (Schema::NonVorelPhysicalDrive::GetSerialSource) and read as
// discovery reads it: a drive swapped since shows another one. A command
// that does not answer, or whose reply stops short of the serial number,
// reads as the empty text. False, and the empty text,
// when its discovery took no serial number from the drive.
// When failure is given and no serial number came, it receives why: the
// failed command's status as publishCommandFailure writes it, or, for a
// reply that stopped short of the serial number,
// ATTR_NAME_REPLY_CUT_TO_BYTES (the bytes that came, decimal).
inline constexpr const char* ATTR_NAME_REPLY_CUT_TO_BYTES = "ATTR_NAME_REPLY_CUT_TO_BYTES";
bool readNonVorelDriveSerialNumber(Schema::NonVorelPhysicalDrive& drive, std::string& serial,
                                   Core::OperationReturn* failure = nullptr);
// Writes ATTR_NAME_REPLY_CUT_TO_BYTES into failure.
void publishReplyCut(std::uint32_t received, Core::OperationReturn& failure);

}  // namespace Operations
