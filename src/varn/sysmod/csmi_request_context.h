#pragma once
// Miniport requests through IOCTL_SCSI_MINIPORT: the CSMI interface (driver
// information, controller configuration and status, SMP and SSP
// pass-through, pause and resume of background activity) and the CISS
// pass-through of the maker's array-controller drivers. Every buffer begins
// with an SRB_IO_CONTROL header and goes in and out as one buffer through
// the busy retry (10 tries).
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/storage_records.h"
#include "varn/sysmod/command_entry_points.h"
#include "varn/sysmod/device_address.h"
#include "varn/sysmod/device_node.h"

namespace Interface::SysMod::Command {

// Tries of every I/O control of the storage I/O layer.
inline constexpr std::uint32_t kIoTries = 10;

// Header length 28, the signature with its terminating zero, the time-out
// and control code, the return code cleared, and the given length.
void fillMiniportHeader(platform::SrbIoControl& header, const char* signature, std::uint32_t timeout,
                        std::uint32_t controlCode, std::uint32_t length);

// A CSMI target: a phy and a SAS address.
struct CSMIAddress {
    std::uint8_t phy = 0;
    std::uint8_t sasAddress[8] = {};
};

class CSMIRequestContext;
bool CISSPassThrough(CSMIRequestContext& context, DeviceNode& node, const std::uint8_t lun[8], SCSIRequest& request,
                     bool reportCommandStatus);

class CSMIRequestContext {
public:
    // makerSignature selects "TVKCSMI" for the driver-information and
    // controller-status requests ("CSMIALL" otherwise).
    explicit CSMIRequestContext(bool makerSignature = false) : makerSignature_(makerSignature) {}

    // Information requests: the reply stays in the context (reply<...>()).
    // True when the I/O control succeeded and returned the whole record (a
    // shorter reply: false, error 13, the reply cleared); the CSMI return
    // code is the caller's to judge.
    bool getDriverInfo(DeviceNode& node);
    bool getControllerConfig(DeviceNode& node);        // "CSMIALL"
    bool getVendorControllerConfig(DeviceNode& node);  // "TVKCSMI"
    bool getControllerStatus(DeviceNode& node);

    // The generic "CSMISAS" exchange over a caller's buffer (header
    // included, filled here): the I/O control's result; the CSMI return
    // code goes to returnCode. A reply shorter than fixedPart (the record's
    // bytes before any area of variable length) is no reply: false, error
    // 13. The bytes of the buffer past the reply are cleared, and
    // lastReturned() tells how many came back.
    bool send(DeviceNode& node, std::uint32_t controlCode, void* buffer, std::uint32_t size,
              std::uint32_t& returnCode, std::uint32_t fixedPart);
    // SMP pass-through of the record's frame; fills frame type, function,
    // function result, response byte 3 and the response. True when
    // delivered with return code 0.
    bool smpPassThrough(DeviceNode& node, SMPRequest& request, std::uint8_t& connectionStatus);
    // SSP pass-through of a SCSI request to the phy and SAS address. On
    // delivery with return code 0 writes the data, the SCSI status, the
    // bytes transferred (as the data length) and the sense bytes.
    bool sspPassThrough(DeviceNode& node, const CSMIAddress& address, SCSIRequest& request);
    // Pause (selector not 0) or resume of the SAS address's background activity.
    bool setBackgroundActivity(DeviceNode& node, const CSMIAddress& address, std::uint8_t selector);

    // 0, the error of the last I/O control, the node's open error, or 13
    // (invalid data) for an information reply shorter than its record.
    std::uint32_t lastError() const { return lastError_; }
    // The bytes of the buffer the last send's reply filled.
    std::uint32_t lastReturned() const { return lastReturned_; }
    // The last send's (or CISS pass-through's) I/O control came back, with
    // fewer bytes than the record it answers with (lastReturned of them).
    bool lastReplyCut() const { return lastReplyCut_; }
    // The CSMI return code of the last send's reply (0 when none came).
    std::uint32_t lastReturnCode() const { return lastReturnCode_; }
    // The reply of the last information request, as its record.
    template <class Record>
    Record reply() const {
        static_assert(sizeof(Record) <= sizeof reply_);
        Record record;
        std::memcpy(&record, reply_, sizeof record);
        return record;
    }

private:
    friend bool CISSPassThrough(CSMIRequestContext&, DeviceNode&, const std::uint8_t[8], SCSIRequest&, bool);
    bool information(DeviceNode& node, const void* request, std::uint32_t size);
    bool sspExchange(DeviceNode& node, const CSMIAddress& address, SCSIRequest& request);

    alignas(8) std::uint8_t reply_[208] = {};
    bool makerSignature_ = false;
    std::uint32_t lastError_ = 0;
    std::uint32_t lastReturned_ = 0;
    bool lastReplyCut_ = false;
    std::uint32_t lastReturnCode_ = 0;
};

// CISS pass-through ("TVKCISS", time-out 180 s) of a SCSI request to the
// LUN address. True when delivered with return code 0; then the data (data
// in and both ways), the SCSI status, up to 40 sense bytes and, when
// reportCommandStatus, the CISS command status are written to the request.
// The context keeps the I/O control's error (declared above, defined in
// csmi_request_context.cpp).

// The worker of SendCSMICommand: field 21 "CSMI:<phy>:<16 hex digits>" names
// the SAS address; any other field gives false without any I/O control.
bool CSMIBackgroundActivity(DeviceNode& node, const DeviceAddressFields& fields, std::uint8_t selector);

}  // namespace Interface::SysMod::Command
