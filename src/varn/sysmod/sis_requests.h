#pragma once
// Requests of the SIS interface ("AACAPI" miniport I/O controls, time-out
// 180 s, busy retry of 10 tries): the SCSI pass-through of an SRB, the
// firmware information block (FIB) exchange, the adapter probe, the
// single-byte command, and the search for a controller's virtual SEP.
#include <cstdint>

#include "platform/storage_records.h"
#include "varn/sysmod/command_entry_points.h"
#include "varn/sysmod/device_address.h"
#include "varn/sysmod/device_node.h"

namespace Interface::SysMod::Command {

// A bus, target and lun; FFh where unknown.
struct SCSIAddress {
    std::uint8_t bus = 0xFF;
    std::uint8_t target = 0xFF;
    std::uint8_t lun = 0xFF;
};

// What a SIS pass-through answers.
struct SISOutcome {
    std::uint32_t transferred = 0;   // the request block's data transfer length
    std::uint32_t senseLength = 0;   // sense bytes copied
    std::uint8_t scsiStatus = 0;
    std::uint8_t srbStatus = 0;
    std::uint32_t error = 0;         // 0 when delivered; the I/O control's error, 87 for a refused request,
                                     // 1460 (time-out) for a request block that timed out, with its time-out
                                     // as the thread's last no-answer seconds, or 1117 (I/O device error) for
                                     // one that failed otherwise
    bool replyCut = false;           // the I/O control came back without the request block (error 13),
    std::uint32_t returned = 0;      // with this many bytes
};

// The request's CDB, data and sense buffer as an SRB to bus, target and
// lun. Refused without any I/O control: a CDB over 16 bytes, and for every
// direction but no data a missing data buffer or a data length of 0. True
// when the SRB was delivered: SRB status (without its flag bits) success or
// data over/under-run, or an error with a SCSI status the caller judges
// (a CHECK CONDITION with its sense bytes).
bool SISPassThrough(DeviceNode& node, const SCSIAddress& target, const SCSIRequest& request, SISOutcome& outcome);

// One FIB exchange: request size + 60 bytes in, response size + 60 out;
// on success the 512 FIB bytes of the reply go to response and returned is
// the reply's byte count less the 28-byte header (ioctlBytes, when given,
// takes the I/O control's own). An exchange that failed is kept as the
// thread's failed request.
bool SISSendFIB(DeviceNode& node, const platform::SisFib& request, std::uint32_t requestSize,
                platform::SisFib& response, std::uint32_t responseSize, std::uint32_t& returned,
                std::uint32_t& error, std::uint32_t* ioctlBytes = nullptr);

// The adapter probe and the adapter property exchanges; true when the probe
// itself succeeded.
bool SISProbeAdapter(DeviceNode& node);

// The single-byte command of SendSISCommand; true when the driver's return
// code is 1.
bool SendSISByte(DeviceNode& node, std::uint8_t value);

}  // namespace Interface::SysMod::Command

namespace Interface::SysMod::Discovery {

// Asks an SIS controller for its virtual SEP. On success writes
// "SCSI:<bus>:<target>:<lun>" into fields 21 and 24 and answers true; false
// when the node does not open, a FIB exchange fails or the adapter
// reports no virtual SEP. Field 10 says what failed (the open or a FIB
// exchange), and is empty when the adapter answered.
bool FindSISVirtualSEP(DeviceAddressFields& fields);

}  // namespace Interface::SysMod::Discovery
