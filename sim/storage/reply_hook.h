#pragma once
// A hook that sees every answer of the simulated storage stack before the
// caller gets it, and may change it: a device's answer to one command
// (data, length, SCSI status and sense; an SMP response; ATA registers; an
// NVMe completion; or no answer at all), before the driver encodes it, and
// each I/O control's answer as it goes back to the caller (its outcome, its
// error, the bytes returned and the bytes of the output buffer).
//
// At most one hook is installed per process; none is by default, and then
// the stack answers as the devices and drivers do (one pointer test per
// answer). Fuzz programs install one to replace the answers with theirs;
// tests install one to check that every answer passes it.
#include <cstdint>

#include "sim/storage/adapter_model.h"
#include "sim/storage/target_directory.h"

namespace sim::storage {

class ReplyHook {
public:
    virtual ~ReplyHook() = default;

    // The I/O control as it arrives, before anything answers it.
    virtual void request(const IoControl&) {}

    // The device's answer as it left the device (and the scenario's faults).
    virtual void scsi(const PlacedDevice&, ScsiExchange&) {}
    virtual void smp(const PlacedDevice&, SmpExchange&) {}
    virtual void ata(const PlacedDevice&, AtaExchange&) {}
    virtual void nvme(const PlacedDevice&, NvmeExchange&) {}

    // The I/O control's answer: ok is its outcome so far, the returned value
    // the one the caller gets (false with request.error set, true with
    // request.bytesReturned of request.out filled). request.data, when set,
    // is the caller's own data buffer the request pointed to, with the
    // bytes of it the device filled.
    virtual bool ioControl(IoControl&, bool ok) { return ok; }
};

// Installs the hook (null: none). The caller keeps it alive while installed.
void setReplyHook(ReplyHook* hook);
ReplyHook* replyHook();

}  // namespace sim::storage
