#pragma once
// One open device node: the operating-system handle of an adapter, disk or
// volume, opened for one call and closed when the node ends.
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/storage_io.h"
#include "varn/sysmod/device_address.h"

namespace Interface::SysMod {

class DeviceNode {
public:
    // Opens address field 4 (flags 0); the protocol is a copy of field 20.
    DeviceNode(const DeviceAddressFields& fields, bool readOnly);
    // Opens a path with FILE_ATTRIBUTE_NORMAL; no protocol.
    DeviceNode(const std::string& path, bool readOnly);
    ~DeviceNode() { close(); }
    DeviceNode(const DeviceNode&) = delete;
    DeviceNode& operator=(const DeviceNode&) = delete;

    bool isOpen() const { return handle_ != platform::kInvalidStorageHandle; }
    // Closes the handle when it is open; closing twice is harmless.
    void close();

    // 0, or the system error of a failed open.
    std::uint32_t lastError() const { return lastError_; }
    platform::StorageHandle handle() const { return handle_; }
    const std::string& protocol() const { return protocol_; }
    // The path the node was opened by.
    const std::string& path() const { return path_; }

private:
    void open(const std::string& path, bool readOnly, std::uint32_t flags);

    std::uint32_t lastError_ = 0;
    platform::StorageHandle handle_ = platform::kInvalidStorageHandle;
    std::string protocol_;
    std::string path_;
};

// What every command entry point starts with: the address split into its
// fields and the node of field 4 opened (read and write) for the one call;
// the node closes when this goes.
struct AddressedNode {
    explicit AddressedNode(const std::string& address);

    DeviceAddressFields fields;
    DeviceNode node;
};

// An I/O control on the node, waited on up to the time-out its record
// carries (platform::requestTimeoutSeconds), and tried again by the retry
// rule (retry_rule.h) while the driver answers busy (170): at most maxTries
// calls, sleeping 2^(n-1) seconds (at most 10 s) after the n-th busy
// answer. Any other error ends at once. error is 0 on success. A node whose
// driver answered busy to every try of one control's budget is remembered
// by the node's path: each later control is tried once until the driver
// answers one otherwise.
bool DeviceIoControlWithRetry(const DeviceNode& node, std::uint32_t controlCode, const void* in,
                              std::uint32_t inSize, void* out, std::uint32_t outSize, std::uint32_t& bytesReturned,
                              std::uint32_t& error, std::uint32_t maxTries);

// The calling thread's last DeviceIoControlWithRetry got no answer within
// the request's time-out (the error platform::kErrorRequestTimedOut): that
// time-out in seconds; 0 when its last one came back.
std::uint32_t lastNoAnswerSeconds();
// Notes for the calling thread that its request got no answer within
// seconds, where a controller, not the I/O control, waited for the device
// (a pass-through the controller ended at its own time-out).
void noteNoAnswerWithin(std::uint32_t seconds);

// Notes for the calling thread (Common::noteFailedRequest) that the I/O
// control controlCode failed as such: the system error of the call (no
// answer within waitedSeconds, when the error says it timed out), or its
// reply cut to cutBytes bytes (not -1). A miniport request names its
// header's signature and function (else "" and -1).
void noteFailedIoControl(std::uint32_t controlCode, const char* signature, std::int64_t function,
                         std::uint32_t error, std::uint32_t waitedSeconds, std::int64_t cutBytes = -1);

// The clock the busy retries and the other waits of the storage I/O layer
// sleep on (null: the platform clock).
void setIoRetryClock(platform::Clock* clock);
// That clock.
platform::Clock& ioRetryClock();

}  // namespace Interface::SysMod
