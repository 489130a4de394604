#include "varn/sysmod/device_node.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "varn/commands/exhausted_retries.h"
#include "varn/common/debug_log.h"
#include "varn/common/retry_watch.h"

namespace Interface::SysMod {
namespace {

constexpr std::int32_t kNodeErrorCategories = 0x11F0;

std::atomic<platform::Clock*>& retryClock() {
    static std::atomic<platform::Clock*> clock{nullptr};
    return clock;
}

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

bool DeviceIoControlWithRetry(const DeviceNode& node, std::uint32_t controlCode, const void* in,
                              std::uint32_t inSize, void* out, std::uint32_t outSize, std::uint32_t& bytesReturned,
                              std::uint32_t& error, std::uint32_t maxTries) {
    platform::Clock* clock = &ioRetryClock();
    const platform::StorageHandle handle = node.handle();
    // A node that stayed busy through a whole budget before is tried once.
    if (maxTries > 1 && ExhaustedRetries::contains(node.path())) maxTries = 1;
    // A request whose reply comes back in its own buffer is sent again as it
    // was first sent: a failed call may have left anything in that buffer.
    const auto* inBytes = static_cast<const std::uint8_t*>(in);
    const auto* outBytes = static_cast<const std::uint8_t*>(out);
    const bool shared = maxTries > 1 && in && out && inSize && outSize && inBytes < outBytes + outSize &&
                        outBytes < inBytes + inSize;
    std::vector<std::uint8_t> request;
    if (shared) request.assign(inBytes, inBytes + inSize);
    std::uint32_t tries = 0;
    for (;;) {
        if (shared && tries > 0) std::memcpy(const_cast<void*>(in), request.data(), inSize);
        error = 0;
        if (platform::storageIo().ioControl(handle, controlCode, in, inSize, out, outSize, bytesReturned, error)) {
            error = 0;
            return true;
        }
        if (error != platform::kErrorBusy) return false;
        ++tries;
        if (tries >= maxTries) {
            if (maxTries > 1) ExhaustedRetries::add(node.path());
            return false;
        }
        std::uint64_t delay = 1000ull << (tries - 1 < 20 ? tries - 1 : 20);
        clock->sleepMs(static_cast<std::uint32_t>(delay < 10000 ? delay : 10000));
        Common::RetryWatch::resending();
    }
}

void setIoRetryClock(platform::Clock* clock) { retryClock().store(clock); }

platform::Clock& ioRetryClock() {
    platform::Clock* clock = retryClock().load();
    return clock ? *clock : platform::systemClock();
}

}  // namespace Interface::SysMod
