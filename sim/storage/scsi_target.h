#pragma once
// A device that answers SCSI commands: a drive, an enclosure processor, a
// tape drive, or a RAID controller's own LUN (which takes the controller
// commands in CDBs 26h and 27h).
//
// Adapter models decode the driver's request (CISS pass-through, CSMI SSP,
// SIS SRB, SCSI pass-through direct ...), fill one exchange with what the
// initiator sent, hand it to the addressed target, and encode the answer back
// into the driver's reply buffer. Targets know nothing of the road the
// command came by.
#include <cstdint>
#include <vector>

namespace sim::storage {

// SCSI status bytes (SAM).
enum : std::uint8_t {
    kScsiGood = 0x00,
    kScsiCheckCondition = 0x02,
    kScsiBusy = 0x08,
    kScsiTaskSetFull = 0x28,
};

struct ScsiExchange {
    enum class Direction { None, In, Out, Both };

    // What the initiator sent.
    std::vector<std::uint8_t> cdb;
    Direction direction = Direction::None;
    std::vector<std::uint8_t> dataOut;   // bytes sent to the device (Out, Both)
    std::uint32_t allocation = 0;        // bytes the initiator can take in (In, Both)

    // What the target answers. dataIn longer than the allocation is cut by the
    // adapter model; the residue is what the initiator sees as a short transfer.
    std::uint8_t status = kScsiGood;
    std::vector<std::uint8_t> dataIn;
    std::vector<std::uint8_t> sense;     // fixed or descriptor format, as the target reports

    // A target that does not answer at all (a time-out, or a device that has
    // dropped off the bus): the adapter model reports the transport failure
    // its driver would.
    bool noResponse = false;
    // With noResponse: the driver fails the whole request with this system
    // error (a transport error; 0: it reports a time-out as it would).
    std::uint32_t transportError = 0;
};

class ScsiTarget {
public:
    virtual ~ScsiTarget() = default;
    virtual void execute(ScsiExchange& exchange) = 0;
};

}  // namespace sim::storage
