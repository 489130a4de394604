// NVMe commands through the NVMe driver's miniport interface ("NvmeMini"):
// the submission queue entry, direction, queue and data in one buffer; the
// driver writes the completion entry (and data in) back into it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "varn/sysmod/csmi_request_context.h"
#include "varn/sysmod/request_workers.h"

namespace Interface::SysMod::Command {
namespace {

using namespace platform;

constexpr const char* kSignature = "NvmeMini";
constexpr std::uint32_t kErrorInvalidData = 13;
constexpr std::uint32_t kErrorInvalidParameter = 87;
// Completion dword 3 (buffer offset 128): the status field from bit 17,
// status code and the low two bits of the status code type.
constexpr std::uint32_t kStatusShift = 17;
constexpr std::uint32_t kStatusMask = 0x3FF;

std::uint32_t nvmeDirection(std::uint32_t direction) {
    switch (direction) {
    case DataIn: return kNvmeDeviceToHost;
    case DataOut: return kNvmeHostToDevice;
    case DataBoth: return kNvmeBothWays;
    default: return kNvmeNoData;
    }
}

}  // namespace

bool SendNVMERequest(std::uint32_t& lowLevelStatus, DeviceNode& node, std::uint32_t direction,
                     const std::uint8_t* command, std::uint32_t queue, std::uint8_t* data, std::uint32_t dataLength,
                     std::uint32_t timeout, std::uint16_t& nvmeStatus, std::uint32_t& transferred) {
    transferred = 0;
    if (!node.isOpen()) {
        lowLevelStatus = node.lastError();
        return false;
    }
    if (!command || (dataLength && !data) || dataLength > 0xFFFFFFFFu - sizeof(NvmePassThroughBuffer)) {
        lowLevelStatus = kErrorInvalidParameter;
        return false;
    }
    bool takes = direction == DataIn || direction == DataBoth;
    bool sends = direction == DataOut || direction == DataBoth;
    auto total = static_cast<std::uint32_t>(sizeof(NvmePassThroughBuffer) + dataLength);
    std::vector<std::uint8_t> bytes(total);
    NvmePassThroughBuffer nvme{};
    fillMiniportHeader(nvme.header, kSignature, timeout ? timeout : 1, kNvmePassThrough,
                       total - sizeof(SrbIoControl));
    std::memcpy(nvme.command, command, sizeof nvme.command);
    nvme.direction = nvmeDirection(direction);
    nvme.queueId = queue;
    nvme.dataLength = sends ? dataLength : 0;
    nvme.metadataLength = 0;
    nvme.returnBufferLength = takes ? total : static_cast<std::uint32_t>(sizeof nvme);
    std::memcpy(bytes.data(), &nvme, sizeof nvme);
    if (sends && dataLength) std::memcpy(bytes.data() + sizeof nvme, data, dataLength);

    std::uint32_t returned = 0;
    if (!DeviceIoControlWithRetry(node, kIoctlScsiMiniport, bytes.data(), total, bytes.data(), total,
                                  returned, lowLevelStatus, kIoTries))
        return false;
    // Without the record back there is no completion to read: the I/O
    // control that carried the command came back cut.
    if (returned < sizeof nvme) {
        lowLevelStatus = kErrorInvalidData;
        noteFailedIoControl(kIoctlScsiMiniport, kSignature, kNvmePassThrough, 0, 0, returned);
        return false;
    }
    std::memcpy(&nvme, bytes.data(), sizeof nvme);
    std::uint32_t dword3;
    std::memcpy(&dword3, nvme.completion + 12, sizeof dword3);
    auto status = static_cast<std::uint16_t>((dword3 >> kStatusShift) & kStatusMask);
    if (status != 0) {
        nvmeStatus = status;
        return false;
    }
    if (takes) {
        // The driver's count of returned bytes, record included, bounded by
        // the buffer; the rest of the caller's buffer holds nothing of it.
        std::uint32_t returnedData = returned > sizeof nvme ? returned - static_cast<std::uint32_t>(sizeof nvme) : 0;
        transferred = std::min(returnedData, dataLength);
        if (transferred) std::memcpy(data, bytes.data() + sizeof nvme, transferred);
        if (dataLength > transferred) std::memset(data + transferred, 0, dataLength - transferred);
    } else if (sends) {
        transferred = dataLength;
    }
    return true;
}

}  // namespace Interface::SysMod::Command
