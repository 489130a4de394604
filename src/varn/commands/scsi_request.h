#pragma once
// The request record of a SCSI command, handed by the SCSI transport to the
// SCSI entry point of the storage I/O layer. The caller owns it and every
// buffer it points to.
#include <cstdint>

#include "varn/commands/data_direction.h"

namespace Interface::SysMod::Command {

class SCSIRequest {
public:
    std::uint32_t direction = NoData;   // DataDirection
    std::uint32_t timeout = 0;          // seconds
    std::uint8_t* cdb = nullptr;
    std::uint8_t cdbLength = 0;         // at most 16 bytes are sent
    std::uint8_t* data = nullptr;
    std::uint32_t dataLength = 0;       // in; the CSMI SSP path writes back the bytes transferred
    std::uint32_t transferred = 0;      // out: the data bytes the transfer moved, as the driver counts them
                                        // (at most dataLength; for data in, the bytes that arrived)
    std::uint32_t lowLevelStatus = 0;   // out: 0, or the system or driver error of the transfer
    std::uint16_t commandStatus = 0;    // out: 0 from the routing
    std::uint8_t scsiStatus = 0;        // out
    std::uint8_t* sense = nullptr;
    std::uint32_t senseLength = 0;      // in; the operating-system pass-through lowers it to 32
    bool notSent = false;               // out: the command never left the host: the adapter's node did not
                                        // open, or its driver answered busy to every try
    std::uint32_t noAnswerSeconds = 0;  // out: not 0 when no answer came within the request's time-out, that
                                        // many seconds (lowLevelStatus then says so)
    bool carrierCut = false;            // out: the I/O control that carried it came back cut (lowLevelStatus
    std::uint32_t carrierBytes = 0;     // then says so), to carrierBytes bytes; its control code, 0 for
    std::uint32_t carrierControlCode = 0;  // the SCSI miniport's
};

}  // namespace Interface::SysMod::Command
