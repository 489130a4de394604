#pragma once
// How every command object reports its outcome: the transport's error code,
// the controller's command status, the SCSI status and one status text of
// the "ATTR_VALUE_STATUS_" family. SCSIStatus implements it for the BMIC
// and SCSI commands; the ATA, NVMe and CSMI commands have their own.
#include <cstdint>
#include <string>

class CommandStatus {
public:
    // 0 when the command was delivered, else the transport's error code.
    virtual std::uint32_t lowLevelStatus() const = 0;
    virtual std::uint16_t commandStatus() const = 0;
    virtual std::uint8_t scsiStatus() const = 0;
    virtual bool isKnownStatus() const = 0;
    virtual std::string statusString() const = 0;
    // Not delivered because no answer came within the request's time-out:
    // that time-out in seconds (0 otherwise).
    virtual std::uint32_t noAnswerSeconds() const { return 0; }
    // Not delivered because the I/O control that carried it came back cut:
    // true, with the bytes that came.
    virtual bool carrierCut(std::uint32_t& /*bytes*/) const { return false; }
    // That I/O control's code; 0 for the SCSI miniport's.
    virtual std::uint32_t carrierControlCode() const { return 0; }
    virtual ~CommandStatus() = default;
};
