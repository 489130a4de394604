#pragma once
// Encoders of the replies SCSI targets send, each named after the layout it
// writes (SPC, SBC, SAS, SES). Multi-byte fields are big-endian. Written
// from the standards' layouts, independently of the product's decoders.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::storage {

using Bytes = std::vector<std::uint8_t>;

void putBig16(Bytes& out, std::size_t at, std::uint16_t value);
void putBig32(Bytes& out, std::size_t at, std::uint32_t value);
void putBig64(Bytes& out, std::size_t at, std::uint64_t value);
Bytes big64(std::uint64_t value);
// ASCII text in a field of the given width: cut, or padded with blanks.
void putText(Bytes& out, std::size_t at, std::size_t width, const std::string& text);

// Peripheral device types.
enum : std::uint8_t {
    kPeripheralDisk = 0x00,
    kPeripheralEnclosure = 0x0D,
};

// Standard INQUIRY data, 96 bytes (additional length 91).
struct StandardInquiryData {
    std::uint8_t peripheralType = kPeripheralDisk;
    std::uint8_t version = 0x06;  // SPC-4
    bool encServ = false;
    bool multiPort = false;
    bool cmdQue = true;
    std::string vendor;          // 8 characters
    std::string product;         // 16
    std::string revision;        // 4
    std::string vendorSpecific;  // 20, bytes 36 to 55
    std::vector<std::uint16_t> versionDescriptors;  // up to 8, from byte 58
};
Bytes encodeStandardInquiry(const StandardInquiryData& data);

// A VPD page: peripheral byte, page code, 16-bit page length, the body.
Bytes encodeVpdPage(std::uint8_t peripheralType, std::uint8_t pageCode, const Bytes& body);
Bytes encodeSupportedVpdPages(std::uint8_t peripheralType, const Bytes& pageCodes);
Bytes encodeUnitSerialNumberPage(std::uint8_t peripheralType, const std::string& serial);

// One designator of the device identification page.
struct Designator {
    std::uint8_t protocolIdentifier = 0;  // 6: SAS (with PIV)
    std::uint8_t codeSet = 1;             // 1 binary, 2 ASCII, 3 UTF-8
    bool piv = false;
    std::uint8_t association = 0;         // 0 logical unit, 1 target port, 2 target device
    std::uint8_t type = 3;                // 1 T10 vendor id, 3 NAA, 4 relative target port
    Bytes bytes;
};
Bytes encodeDeviceIdentificationPage(std::uint8_t peripheralType, const std::vector<Designator>& designators);
// activateMicrocode: the ACTIVATE MICROCODE field (0 to 3) of byte 4.
Bytes encodeExtendedInquiryPage(std::uint8_t peripheralType, std::uint8_t activateMicrocode = 2);
// Block device characteristics (B1h): medium rotation rate (1: no rotation),
// nominal form factor code.
Bytes encodeBlockDeviceCharacteristicsPage(std::uint16_t rotationRate, std::uint8_t formFactor);

// READ CAPACITY(10) parameter data: last LBA (FFFFFFFFh when it does not
// fit), block length.
Bytes encodeReadCapacity10(std::uint64_t blocks, std::uint32_t blockLength);
// READ CAPACITY(16) parameter data, 32 bytes.
Bytes encodeReadCapacity16(std::uint64_t blocks, std::uint32_t blockLength, std::uint8_t blocksPerPhysicalExponent);

// Mode parameter list: the 4-byte (MODE SENSE(6)) or 8-byte (10) header, an
// optional short block descriptor, then the pages.
Bytes encodeModeParameterList(bool tenByte, std::uint8_t deviceSpecific,
                              std::optional<std::pair<std::uint64_t, std::uint32_t>> blockDescriptor,
                              const Bytes& pages);
Bytes encodeReadWriteErrorRecoveryModePage();
Bytes encodeCachingModePage(bool writeCacheEnabled);
Bytes encodeControlModePage(bool descriptorSense);
Bytes encodeInformationalExceptionsModePage();

// One log parameter: code, control byte, value.
struct LogParameter {
    std::uint16_t code = 0;
    std::uint8_t control = 0x03;  // binary list, target save disable off
    Bytes value;
};
Bytes encodeLogPage(std::uint8_t pageCode, const std::vector<LogParameter>& parameters);
Bytes encodeSupportedLogPages(const Bytes& pageCodes);

// REPORT LUNS parameter data with LUN 0 only.
Bytes encodeReportLunsSingle();

// READ BUFFER descriptor (mode 03h): offset boundary exponent and capacity.
Bytes encodeReadBufferDescriptor(std::uint8_t offsetBoundaryExponent, std::uint32_t capacity);

}  // namespace sim::storage
