#include "varn/sysmod/device_node.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/storage_records.h"
#include "varn/commands/retry_rule.h"
#include "varn/common/debug_log.h"
#include "varn/common/failed_request.h"
#include "varn/common/retry_watch.h"

namespace Interface::SysMod {
namespace {

constexpr std::int32_t kNodeErrorCategories = 0x11F0;

std::atomic<platform::Clock*>& retryClock() {
    static std::atomic<platform::Clock*> clock{nullptr};
    return clock;
}

// The time-out of the calling thread's last I/O control when it did not
// come back within it.
thread_local std::uint32_t noAnswerSeconds = 0;

}  // namespace

DeviceNode::DeviceNode(const DeviceAddressFields& fields, bool readOnly) : protocol_(fields[FieldProtocol]) {
    open(fields[FieldNodePath], readOnly, 0);
}

DeviceNode::DeviceNode(const std::string& path, bool readOnly) {
    open(path, readOnly, platform::kFileAttributeNormal);
}

namespace {

DeviceAddressFields splitAddress(const std::string& address) {
    DeviceAddressFields fields;
    SplitDeviceAddress(address, fields);
    return fields;
}

}  // namespace

AddressedNode::AddressedNode(const std::string& address) : fields(splitAddress(address)), node(fields, false) {}

void DeviceNode::open(const std::string& path, bool readOnly, std::uint32_t flags) {
    path_ = path;
    lastError_ = 0;
    handle_ = platform::kInvalidStorageHandle;
    std::uint32_t access = readOnly ? platform::kGenericRead : platform::kGenericRead | platform::kGenericWrite;
    std::uint32_t error = 0;
    handle_ = platform::storageIo().openNode(path, access, platform::kFileShareRead | platform::kFileShareWrite,
                                             platform::kOpenExisting, flags, error);
    if (handle_ == platform::kInvalidStorageHandle) {
        lastError_ = error;
        Common::debugLog(kNodeErrorCategories, "Error opening node (%s). Code: 0x%08X", path.c_str(), error);
    }
}

void DeviceNode::close() {
    if (handle_ == platform::kInvalidStorageHandle) return;
    platform::storageIo().closeNode(handle_);
    handle_ = platform::kInvalidStorageHandle;
}

namespace {

// The I/O control as the retry rule remembers it: its code, and for a
// miniport request the driver interface and function its header names.
std::string controlKey(std::uint32_t controlCode, const void* in, std::uint32_t inSize) {
    char key[48];
    std::snprintf(key, sizeof key, "IOCTL %08X", static_cast<unsigned>(controlCode));
    std::string text = key;
    if (controlCode == platform::kIoctlScsiMiniport && in != nullptr && inSize >= sizeof(platform::SrbIoControl)) {
        platform::SrbIoControl header;
        std::memcpy(&header, in, sizeof header);
        text += ' ';
        for (std::uint8_t c : header.signature) {
            if (c == 0) break;
            text += static_cast<char>(c);
        }
        std::snprintf(key, sizeof key, " %08X", static_cast<unsigned>(header.controlCode));
        text += key;
    }
    return text;
}

}  // namespace

bool DeviceIoControlWithRetry(const DeviceNode& node, std::uint32_t controlCode, const void* in,
                              std::uint32_t inSize, void* out, std::uint32_t outSize, std::uint32_t& bytesReturned,
                              std::uint32_t& error, std::uint32_t maxTries) {
    const platform::StorageHandle handle = node.handle();
    RetryRule rule(ioRetryClock(), node.path(), controlKey(controlCode, in, inSize), maxTries > 0 ? maxTries - 1 : 0);
    // A request whose reply comes back in its own buffer is sent again as it
    // was first sent: a failed call may have left anything in that buffer.
    const auto* inBytes = static_cast<const std::uint8_t*>(in);
    const auto* outBytes = static_cast<const std::uint8_t*>(out);
    const bool shared = maxTries > 1 && in && out && inSize && outSize && inBytes < outBytes + outSize &&
                        outBytes < inBytes + inSize;
    std::vector<std::uint8_t> request;
    if (shared) request.assign(inBytes, inBytes + inSize);
    // The request is waited on up to its own time-out. A device that holds
    // it is not answering: the caller's heartbeat goes on by its own rules,
    // but a thread that waits for what the caller holds is waiting on a
    // device too (Common::DeviceWait).
    const platform::RequestWait wait{platform::requestTimeoutSeconds(controlCode, in, inSize), {}};
    for (bool resend = false;; resend = true) {
        if (shared && resend) std::memcpy(const_cast<void*>(in), request.data(), inSize);
        error = 0;
        bool done;
        {
            Common::DeviceWait waiting;
            done = platform::storageIo().ioControl(handle, controlCode, in, inSize, out, outSize, bytesReturned, error,
                                                   wait);
        }
        if (done) error = 0;
        noAnswerSeconds = !done && error == platform::kErrorRequestTimedOut ? platform::effectiveTimeoutSeconds(wait) : 0;
        // Any answer but busy is the driver's own: it is not waited on.
        if (!rule.again(!done && error == platform::kErrorBusy ? Transient::Busy : Transient::None)) return done;
    }
}

std::uint32_t lastNoAnswerSeconds() { return noAnswerSeconds; }

void noteNoAnswerWithin(std::uint32_t seconds) { noAnswerSeconds = seconds; }

void noteFailedIoControl(std::uint32_t controlCode, const char* signature, std::int64_t function,
                         std::uint32_t error, std::uint32_t waitedSeconds, std::int64_t cutBytes) {
    Common::FailedRequest failed;
    failed.kind = "ioctl";
    failed.controlCode = controlCode;
    failed.signature = signature;
    failed.function = function;
    if (cutBytes >= 0) {
        failed.cutBytes = cutBytes;
    } else {
        failed.answer.lowLevel = error;
        failed.answer.noAnswerSeconds = error == platform::kErrorRequestTimedOut ? waitedSeconds : 0;
    }
    Common::noteFailedRequest(failed);
}

void setIoRetryClock(platform::Clock* clock) { retryClock().store(clock); }

platform::Clock& ioRetryClock() {
    platform::Clock* clock = retryClock().load();
    return clock ? *clock : platform::systemClock();
}

}  // namespace Interface::SysMod
