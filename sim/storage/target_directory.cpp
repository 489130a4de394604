/*
 * Keeps the placed devices and runs SCSI, SMP, ATA and NVMe exchanges against them. A caller looks
 * a device up by one of its addresses or its name and passes it to the execute overload for the
 * protocol, which writes the answer into the exchange itself. Each overload starts a trace line,
 * lets a due fault or the device's model decide the answer (SMP consults no faults), calls the
 * reply hook, and hands the finished line to note. The fault counters live in the device and
 * change with each matching command, so the order of commands affects the results.
 */
#include "sim/storage/target_directory.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "sim/storage/reply_hook.h"

namespace sim::storage {

// Two-digit hex separated by single blanks, so the bytes 26h and 00h give "26 00"; a count of zero
// gives an empty string. The four-byte buffer just holds a blank, two digits and the terminator.
std::string hexText(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    char pair[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, i ? " %02X" : "%02X", bytes[i]);
        text += pair;
    }
    return text;
}

// Each device gets an allocation of its own, so the returned reference and the pointers from the
// lookups stay good when the list grows. Duplicate addresses or names are not rejected; the
// lookups then find the one added first.
PlacedDevice& TargetDirectory::add(PlacedDevice device) {
    devices_.push_back(std::make_unique<PlacedDevice>(std::move(device)));
    return *devices_.back();
}

// Compares all eight bytes as they stand, so two encodings of the same unit number count as
// different. A device without a LUN address is never found this way.
PlacedDevice* TargetDirectory::byLun(const std::uint8_t lun[8]) {
    for (auto& d : devices_)
        if (d->lunAddress && std::memcmp(d->lunAddress->data(), lun, 8) == 0) return d.get();
    return nullptr;
}

PlacedDevice* TargetDirectory::byScsiAddress(const ScsiAddress& address) {
    for (auto& d : devices_)
        if (d->scsiAddress && *d->scsiAddress == address) return d.get();
    return nullptr;
}

PlacedDevice* TargetDirectory::bySasAddress(const std::uint8_t sas[8]) {
    for (auto& d : devices_)
        if (d->sasAddress && std::memcmp(d->sasAddress->data(), sas, 8) == 0) return d.get();
    return nullptr;
}

PlacedDevice* TargetDirectory::byName(const std::string& name) {
    for (auto& d : devices_)
        if (d->name == name) return d.get();
    return nullptr;
}

namespace {

// The first of the faults that matches and has let through the commands it
// lets pass (each of those counts down); it counts the command and names
// itself on the trace line.
template <class Match>
DeviceFault* takeFault(std::vector<DeviceFault>& faults, Match matches, std::string& line) {
    for (DeviceFault& f : faults) {
        if (!matches(f)) continue;
        // With after = 2 and remaining = 1, the first two matching commands pass and the third
        // takes the fault, leaving remaining at 0. A command let through here goes on to the later
        // faults, so it can count down several of them or still be hit by one.
        if (f.after > 0) {
            --f.after;  // this one still goes through
            continue;
        }
        // Only a positive count goes down; a negative one stays as it is and so never runs out
        // here.
        if (f.remaining > 0) --f.remaining;
        line += " (fault " + std::string(f.name()) + ")";
        return &f;
    }
    return nullptr;
}

}  // namespace

// Without a list to collect them, the lines are dropped.
void TargetDirectory::note(std::string line) {
    if (notes_) notes_->push_back(std::move(line));
}

void TargetDirectory::execute(PlacedDevice& device, ScsiExchange& exchange) {
    std::string line = "  scsi " + device.name + " cdb=" + hexText(exchange.cdb.data(), exchange.cdb.size()) +
                       " out=" + std::to_string(exchange.dataOut.size()) +
                       " alloc=" + std::to_string(exchange.allocation);
    DeviceFault* fault =
        takeFault(device.faults, [&exchange](const DeviceFault& f) { return f.matches(exchange.cdb); }, line);
    // The faults that replace the answer come ahead of the test for a SCSI model, so they also
    // work on a device that has none. In these branches the model never sees the command and its
    // state stays unchanged.
    if (fault && fault->reply == DeviceFault::Reply::CheckCondition) {
        exchange.status = kScsiCheckCondition;
        exchange.dataIn.clear();
        exchange.sense = fault->sense;
    } else if (fault && (fault->reply == DeviceFault::Reply::Busy || fault->reply == DeviceFault::Reply::TaskSetFull)) {
        exchange.status = fault->reply == DeviceFault::Reply::Busy ? kScsiBusy : kScsiTaskSetFull;
        exchange.dataIn.clear();
        exchange.sense.clear();
    } else if (fault && fault->reply == DeviceFault::Reply::TimeOut) {
        exchange.noResponse = true;
    } else if (fault && fault->reply == DeviceFault::Reply::Hold) {
        // The device hangs on the command: the I/O control comes back only
        // after the hold, without an answer.
        exchange.noResponse = true;
        // Added rather than assigned, so that several held commands sum up: two holds of 5000 ms
        // make 10000.
        if (holdMs_) *holdMs_ += fault->holdMs;
    } else if (fault && fault->reply == DeviceFault::Reply::TransportError) {
        exchange.noResponse = true;
        exchange.transportError = fault->error;
    } else if (!device.scsi) {
        // A device that does not speak SCSI (an expander) drops the command.
        exchange.noResponse = true;
    } else if (fault && fault->reply == DeviceFault::Reply::Interrupt) {
        // The command goes through; then the operator presses Ctrl+C (or
        // the session ends), which reaches the process as a signal on the
        // thread that sent it.
        device.scsi->execute(exchange);
        // The signal comes after the model has finished, so the command has taken effect and its
        // answer is in the exchange. A handler runs before raise returns; the hook and the trace
        // line follow only if it does return.
        std::raise(fault->signal);
    } else {
        device.scsi->execute(exchange);
        // Cuts only and never pads: with bytes = 36, a reply of 96 bytes comes back as 36 and one
        // of 20 stays 20. The status is left as the model set it.
        if (fault && exchange.dataIn.size() > fault->bytes) exchange.dataIn.resize(fault->bytes);
    }
    // Called after the answer is settled and before its outcome is put in the line, so the trace
    // shows the exchange as the hook leaves it.
    if (ReplyHook* hook = replyHook()) hook->scsi(device, exchange);
    if (exchange.noResponse && exchange.transportError) {
        line += " -> transport error " + std::to_string(exchange.transportError);
    } else if (exchange.noResponse) {
        line += " -> no response";
    } else {
        char status[8];
        std::snprintf(status, sizeof status, "0x%02X", exchange.status);
        line += std::string(" -> status=") + status + " data=" + std::to_string(exchange.dataIn.size());
        if (!exchange.sense.empty())
            line += " sense=" + hexText(exchange.sense.data(), std::min<std::size_t>(exchange.sense.size(), 18));
    }
    note(std::move(line));
}

// The function is byte 1 of the request and the result byte 2 of the response; frames too short to
// hold them are traced with 0 in that place.
void TargetDirectory::execute(PlacedDevice& device, SmpExchange& exchange) {
    char head[48];
    std::snprintf(head, sizeof head, " function=0x%02X request=%zu", exchange.request.size() > 1 ? exchange.request[1] : 0,
                  exchange.request.size());
    std::string line = "  smp " + device.name + head;
    if (device.smp) device.smp->execute(exchange);
    else exchange.noResponse = true;
    if (ReplyHook* hook = replyHook()) hook->smp(device, exchange);
    if (exchange.noResponse) {
        line += " -> no response";
    } else {
        char tail[48];
        std::snprintf(tail, sizeof tail, " -> result=0x%02X response=%zu",
                      exchange.response.size() > 2 ? exchange.response[2] : 0, exchange.response.size());
        line += tail;
    }
    note(std::move(line));
}

void TargetDirectory::execute(PlacedDevice& device, AtaExchange& exchange) {
    const AtaRegisters& in = exchange.registers;
    char head[96];
    std::snprintf(head, sizeof head, " command=0x%02X features=0x%04X count=0x%04X lba=0x%012llX device=0x%02X",
                  in.command, in.features, in.count, static_cast<unsigned long long>(in.lba), in.device);
    std::string line = "  ata " + device.name + head + " out=" + std::to_string(exchange.dataOut.size()) +
                       " alloc=" + std::to_string(exchange.allocation);
    // Of the device's faults the ATA pass-through takes those that name
    // its command: a cut reply, no answer, or the command aborted (the ATA
    // form of a check condition).
    const std::uint8_t command = in.command;
    DeviceFault* fault = takeFault(
        device.faults, [command](const DeviceFault& f) { return f.matchesAta(command); }, line);
    if (fault && fault->reply == DeviceFault::Reply::TimeOut) {
        exchange.noResponse = true;
    } else if (fault && fault->reply == DeviceFault::Reply::CheckCondition) {
        // Starts from fresh outputs so that the aborted command reports no register values besides
        // the status and error set here.
        exchange.outputs = AtaOutputs{};
        exchange.outputs.status = 0x51;  // DRDY, ERR
        exchange.outputs.error = 0x04;   // ABRT
        exchange.dataIn.clear();
    } else if (device.ata) {
        device.ata->execute(exchange);
        if (fault && exchange.dataIn.size() > fault->bytes) exchange.dataIn.resize(fault->bytes);
    } else {
        exchange.noResponse = true;
    }
    if (ReplyHook* hook = replyHook()) hook->ata(device, exchange);
    if (exchange.noResponse) {
        line += " -> no response";
    } else {
        char tail[48];
        std::snprintf(tail, sizeof tail, " -> status=0x%02X error=0x%02X", exchange.outputs.status,
                      exchange.outputs.error);
        // The std::string in the middle makes this a string concatenation; a char array and a
        // literal cannot be added to each other.
        line += tail + std::string(" data=") + std::to_string(exchange.dataIn.size());
    }
    note(std::move(line));
}

void TargetDirectory::execute(PlacedDevice& device, NvmeExchange& exchange) {
    char head[64];
    std::snprintf(head, sizeof head, " opcode=0x%02X queue=%u nsid=%u", exchange.opcode(), exchange.queue,
                  exchange.namespaceId());
    std::string line = "  nvme " + device.name + head + " out=" + std::to_string(exchange.dataOut.size()) +
                       " alloc=" + std::to_string(exchange.allocation);
    // Of the device's faults an NVMe controller takes the short replies, the
    // time-outs and the check conditions (answered as the generic status
    // Internal Error, 06h), by the command's opcode.
    DeviceFault* fault = takeFault(
        device.faults,
        [&exchange](const DeviceFault& f) {
            // The reply kind is tested inside the match because takeFault counts down whatever
            // matches; a fault of another kind, such as Busy, thus keeps its counts for SCSI
            // commands. The opcode is passed as a one-byte command, in the place where a CDB has
            // its operation code.
            return (f.reply == DeviceFault::Reply::ShortReply || f.reply == DeviceFault::Reply::TimeOut ||
                    f.reply == DeviceFault::Reply::CheckCondition) &&
                   f.matches({exchange.opcode()});
        },
        line);
    if (fault && fault->reply == DeviceFault::Reply::TimeOut) {
        exchange.noResponse = true;
    } else if (fault && fault->reply == DeviceFault::Reply::CheckCondition) {
        exchange.fail(kNvmeTypeGeneric, kNvmeInternalError);
    } else if (device.nvme) {
        device.nvme->execute(exchange);
        // Only a short reply can be left as the fault here, since the match admits three kinds and
        // the other two were handled above.
        if (fault && exchange.dataIn.size() > fault->bytes) exchange.dataIn.resize(fault->bytes);
    } else {
        exchange.noResponse = true;
    }
    if (ReplyHook* hook = replyHook()) hook->nvme(device, exchange);
    if (exchange.noResponse) {
        line += " -> no response";
    } else {
        char tail[48];
        std::snprintf(tail, sizeof tail, " -> type=%u code=0x%02X", exchange.statusType, exchange.statusCode);
        line += tail + std::string(" data=") + std::to_string(exchange.dataIn.size());
    }
    note(std::move(line));
}

}  // namespace sim::storage
