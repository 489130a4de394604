#pragma once
// The SCSI commands of fixed CDB: inquiries, sense, mode and capacity
// queries, reads, sanitize, supported operation codes, log pages and the
// CISS scan. Each fills its CDB, data buffer and direction in its send; the
// byte swaps and decodings run only after a successful send with GOOD status.
// Every buffer passed in belongs to the caller and must outlive the
// execution. The device-identification page (VPDPage83, VolumeIdentification)
// is in vpd_page_83.h, the firmware download commands in firmware_download.h.
#include <cstdint>

#include "varn/commands/scsi_command.h"

// INQUIRY, standard data of the given length (only its low byte is sent as
// the allocation length).
class SCSIIdentify : public ScsiCommand {
public:
    SCSIIdentify(std::uint8_t* buffer, std::uint32_t length) : buffer_(buffer), length_(length) {}
    bool send(SCSIDevice& device) override;

private:
    std::uint8_t* buffer_;
    std::uint32_t length_;
};

// INQUIRY, the 95 bytes of standard data.
class ReportStandardInquiry : public ScsiCommand {
public:
    static constexpr std::uint32_t length = 95;
    explicit ReportStandardInquiry(std::uint8_t* buffer) : buffer_(buffer) {}
    bool send(SCSIDevice& device) override;

private:
    std::uint8_t* buffer_;
};

// INQUIRY of a vital product data page.
class SCSIReadVPDPage : public ScsiCommand {
public:
    SCSIReadVPDPage(std::uint8_t* buffer, std::uint32_t length, std::uint8_t pageCode)
        : buffer_(buffer), length_(length), pageCode_(pageCode) {}
    bool send(SCSIDevice& device) override;

private:
    std::uint8_t* buffer_;
    std::uint32_t length_;
    std::uint8_t pageCode_;
};

// INQUIRY of VPD page 80h (unit serial number), 255 bytes.
class VPDPage80 : public ScsiCommand {
public:
    static constexpr std::uint32_t length = 255;
    explicit VPDPage80(std::uint8_t* buffer) : buffer_(buffer) {}
    bool send(SCSIDevice& device) override;

private:
    std::uint8_t* buffer_;
};

// INQUIRY of VPD page 86h (extended inquiry data), 64 bytes.
class VPDPage86 : public ScsiCommand {
public:
    static constexpr std::uint32_t length = 64;
    explicit VPDPage86(std::uint8_t* buffer) : buffer_(buffer) {}
    bool send(SCSIDevice& device) override;

private:
    std::uint8_t* buffer_;
};

// INQUIRY of the vendor VPD page D0h, 60 bytes.
class VPDPageD0 : public ScsiCommand {
public:
    static constexpr std::uint32_t length = 60;
    explicit VPDPageD0(std::uint8_t* buffer) : buffer_(buffer) {}
    bool send(SCSIDevice& device) override;

private:
    std::uint8_t* buffer_;
};

// REQUEST SENSE. Never taken from or stored in the command cache.
class SCSIRequestSense : public ScsiCommand {
public:
    SCSIRequestSense(std::uint8_t* buffer, std::uint32_t length) : buffer_(buffer), length_(length) {}
    bool send(SCSIDevice& device) override;

private:
    std::uint8_t* buffer_;
    std::uint32_t length_;
};

// MODE SENSE(10) without block descriptors.
class SCSIModeSense : public ScsiCommand {
public:
    SCSIModeSense(std::uint8_t* buffer, std::uint16_t length, std::uint8_t page, std::uint8_t subpage)
        : buffer_(buffer), length_(length), page_(page), subpage_(subpage) {}
    bool send(SCSIDevice& device) override;

private:
    std::uint8_t* buffer_;
    std::uint16_t length_;
    std::uint8_t page_;
    std::uint8_t subpage_;
};

// READ CAPACITY(10): result[0] the returned logical block address, result[1]
// the block length, both in host order after a successful send.
class SCSIReadCapacity10 : public ScsiCommand {
public:
    SCSIReadCapacity10(std::uint32_t logicalBlockAddress, std::uint32_t result[2])
        : logicalBlockAddress_(logicalBlockAddress), result_(result) {}
    bool send(SCSIDevice& device) override;

private:
    std::uint32_t logicalBlockAddress_;
    std::uint32_t* result_;
};

// The 32 bytes of READ CAPACITY(16); the first two fields in host order after
// a successful send, the rest as the device sent it.
struct ReadCapacity16Data {
    std::uint64_t returnedLogicalBlockAddress;
    std::uint32_t logicalBlockLength;
    std::uint8_t rest[20];  // protection, exponents, lowest aligned block ...
};
static_assert(sizeof(ReadCapacity16Data) == 32);

class SCSIReadCapacity16 : public ScsiCommand {
public:
    SCSIReadCapacity16(std::uint64_t logicalBlockAddress, ReadCapacity16Data* result)
        : logicalBlockAddress_(logicalBlockAddress), result_(result) {}
    bool send(SCSIDevice& device) override;

private:
    std::uint64_t logicalBlockAddress_;
    ReadCapacity16Data* result_;
};

// READ(10) of length bytes in blocks of the given size. A block size of 0
// fails without sending anything.
class SCSIRead10 : public ScsiCommand {
public:
    SCSIRead10(std::uint32_t logicalBlockAddress, std::uint8_t* buffer, std::uint32_t length, std::uint16_t blockSize)
        : logicalBlockAddress_(logicalBlockAddress), buffer_(buffer), length_(length), blockSize_(blockSize) {}
    bool send(SCSIDevice& device) override;

private:
    std::uint32_t logicalBlockAddress_;
    std::uint8_t* buffer_;
    std::uint32_t length_;
    std::uint16_t blockSize_;
};

// READ(16), as READ(10) with 64-bit addresses and 32-bit block counts.
class SCSIRead16 : public ScsiCommand {
public:
    SCSIRead16(std::uint64_t logicalBlockAddress, std::uint8_t* buffer, std::uint32_t length, std::uint32_t blockSize)
        : logicalBlockAddress_(logicalBlockAddress), buffer_(buffer), length_(length), blockSize_(blockSize) {}
    bool send(SCSIDevice& device) override;

private:
    std::uint64_t logicalBlockAddress_;
    std::uint8_t* buffer_;
    std::uint32_t length_;
    std::uint32_t blockSize_;
};

// REPORT SUPPORTED OPERATION CODES. Never taken from or stored in the command
// cache.
class SCSIReportSupportedOpCodes : public ScsiCommand {
public:
    SCSIReportSupportedOpCodes(std::uint8_t* buffer, std::uint32_t length, std::uint8_t reportingOptions,
                               std::uint8_t requestedOpcode, std::uint16_t requestedServiceAction)
        : buffer_(buffer), length_(length), reportingOptions_(reportingOptions), requestedOpcode_(requestedOpcode),
          requestedServiceAction_(requestedServiceAction) {}
    bool send(SCSIDevice& device) override;

private:
    std::uint8_t* buffer_;
    std::uint32_t length_;
    std::uint8_t reportingOptions_;
    std::uint8_t requestedOpcode_;
    std::uint16_t requestedServiceAction_;
};

// SANITIZE, started in the background (IMMED). Block erase (2),
// cryptographic erase (3) and exit failure mode (1Fh) send no data; every
// other service action sends the overwrite parameter list (one pass of four
// zero bytes). The buffer and length are kept but not sent.
class SCSISanitize : public ScsiCommand {
public:
    static constexpr std::uint8_t overwrite = 0x01;
    static constexpr std::uint8_t blockErase = 0x02;
    static constexpr std::uint8_t cryptographicErase = 0x03;
    static constexpr std::uint8_t exitFailureMode = 0x1F;

    SCSISanitize(std::uint8_t* buffer, std::uint32_t length, std::uint8_t serviceAction, bool allowUnrestrictedExit)
        : buffer_(buffer), length_(length), serviceAction_(serviceAction), ause_(allowUnrestrictedExit) {}
    bool send(SCSIDevice& device) override;

private:
    [[maybe_unused]] std::uint8_t* buffer_;
    [[maybe_unused]] std::uint32_t length_;
    std::uint8_t serviceAction_;
    bool ause_;
    std::uint8_t parameterList_[8] = {};
};

// LOG SENSE of the supported pages list (current values): for each listed
// page code, bit (code AND 7) of byte (code / 8) of the caller's 32-byte
// set is set; bits already set stay set.
class ReadSupportedLogPages : public ScsiCommand {
public:
    static constexpr std::uint32_t length = 260;
    explicit ReadSupportedLogPages(std::uint8_t pages[32]) : pages_(pages) {}
    bool send(SCSIDevice& device) override;

private:
    std::uint8_t* pages_;
};

// The same list as an NVMe translation layer reports it (cumulative values,
// 512 bytes).
class ReadNVMESupportedLogPages : public ScsiCommand {
public:
    static constexpr std::uint32_t length = 512;
    explicit ReadNVMESupportedLogPages(std::uint8_t pages[32]) : pages_(pages) {}
    bool send(SCSIDevice& device) override;

private:
    std::uint8_t* pages_;
};

// LOG SENSE of the solid state media page (11h), 12 bytes.
class ReadSSMLogPage : public ScsiCommand {
public:
    static constexpr std::uint32_t length = 12;
    explicit ReadSSMLogPage(std::uint8_t* buffer) : buffer_(buffer) {}
    bool send(SCSIDevice& device) override;

private:
    std::uint8_t* buffer_;
};

// The first 20 bytes of the background scan results page (15h): the page
// header, the status parameter's header and its power-on minutes, in host
// order after a successful send.
struct PDLogPageData {
    std::uint8_t pageHeader[4];
    std::uint8_t parameterHeader[4];
    std::uint32_t powerOnMinutes;   // page offset 8
    std::uint8_t reserved12[2];
    std::uint16_t word14;           // page offset 14
    std::uint16_t word16;           // page offset 16
    std::uint16_t word18;           // page offset 18
};
static_assert(sizeof(PDLogPageData) == 20);

class ReadPDLogPage : public ScsiCommand {
public:
    explicit ReadPDLogPage(PDLogPageData* result) : result_(result) {}
    bool send(SCSIDevice& device) override;

private:
    PDLogPageData* result_;
};

// LOG SENSE of the vendor wear-level page (36h), 260 bytes; the 16-bit field
// at 21 and the 64-bit fields at 36 and 44 are turned to host order.
class ReadWLLPage : public ScsiCommand {
public:
    static constexpr std::uint32_t length = 260;
    explicit ReadWLLPage(std::uint8_t* buffer) : buffer_(buffer) {}
    bool send(SCSIDevice& device) override;

private:
    std::uint8_t* buffer_;
};

// LOG SENSE of the informational exceptions page (2Fh) from parameter 0,
// 16 bytes.
class ReadWLLSmartPageParam0 : public ScsiCommand {
public:
    static constexpr std::uint32_t length = 16;
    explicit ReadWLLSmartPageParam0(std::uint8_t* buffer) : buffer_(buffer) {}
    bool send(SCSIDevice& device) override;

private:
    std::uint8_t* buffer_;
};

// LOG SENSE of the informational exceptions page (2Fh) from parameter 4,
// 12 bytes.
class ReadWLLSmartPageParam4 : public ScsiCommand {
public:
    static constexpr std::uint32_t length = 12;
    explicit ReadWLLSmartPageParam4(std::uint8_t* buffer) : buffer_(buffer) {}
    bool send(SCSIDevice& device) override;

private:
    std::uint8_t* buffer_;
};

// The CISS scan: operation code 02h in a 16-byte CDB, no data, direction
// "unspecified" (3).
class CISSScan : public ScsiCommand {
public:
    static constexpr std::uint32_t unspecifiedDirection = 3;
    bool send(SCSIDevice& device) override;
};
