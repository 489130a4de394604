#pragma once
// Faults of one device behind an adapter, from the scenario's "faults" list
// of the device: for every command, or only for one CDB operation code (and
// one BMIC opcode within a 26h/27h CDB), every time or a given number of
// times (after letting a given number of matching commands through), the
// device answers CHECK CONDITION with the given sense, BUSY, TASK SET FULL, a
// shorter reply than it has, or nothing at all (a time-out, or a transport
// error: the driver fails the request with a system error); or it answers
// as usual and the process is then sent a signal: the operator's Ctrl+C
// (SIGINT), or the termination, hang-up or quit signal of a session that
// ends; or it holds the command: no answer comes for a given time, as from
// a device or driver that hangs, and then none at all.
// NVMe commands and the ATA commands of an ATA pass-through take the cut
// reply, the time-out and the check condition (as their own error status).
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/scenario_reader.h"
#include "sim/storage/scsi_target.h"

namespace sim::storage {

struct DeviceFault {
    enum class Reply { CheckCondition, Busy, TaskSetFull, ShortReply, TimeOut, TransportError, Interrupt, Hold };

    Reply reply = Reply::CheckCondition;
    std::optional<std::uint8_t> opcode;       // CDB byte 0
    std::optional<std::uint8_t> bmicOpcode;   // byte 6 of a CDB 26h or 27h
    std::vector<std::uint8_t> sense;          // CheckCondition
    std::uint32_t bytes = 0;                  // ShortReply: at most this many bytes come back
    int remaining = -1;                       // -1: every time
    int after = 0;                            // matching commands that still go through first
    std::uint32_t error = 1117;               // TransportError: the system error (ERROR_IO_DEVICE)
    int signal = SIGINT;                      // Interrupt: the signal raised
    std::uint32_t holdMs = 0;                 // Hold: product time the I/O control takes to return
    std::optional<std::uint8_t> ataCommand = std::nullopt;  // an ATA command of the ATA pass-through (no CDB)

    // Whether the fault takes a command with this CDB (an NVMe command: its
    // opcode alone); a fault naming an ATA command takes none.
    bool matches(const std::vector<std::uint8_t>& cdb) const;
    // Whether the fault takes this ATA command of the ATA pass-through.
    bool matchesAta(std::uint8_t command) const;
    const char* name() const;
};

// One entry of a device's "faults" list (see sim/README.md).
DeviceFault readDeviceFault(ScenarioObject entry);

}  // namespace sim::storage
