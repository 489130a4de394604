/*
 * Reads NVMe log pages and identify data through the system's storage property query, so no NVMe
 * command is built here. The public readers each give query() what to ask for and a check the
 * answer has to pass. query() opens the disk for that one call, sends the request, verifies the
 * answer and only then writes to the caller's buffer, so a false result leaves the buffer's
 * contents as they were.
 */
#include "varn/sysmod/nvme_storage_query.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/storage_io.h"
#include "platform/storage_records.h"

namespace Core::SysMod {
namespace {

using namespace platform;

// The query and its answer share one buffer: the 48-byte query record, then
// the largest protocol data asked for.
constexpr std::uint32_t kDataAt = sizeof(StorageProtocolQuery);
// Counted from the protocol-specific part, not from the start of the buffer. That part begins 8
// bytes into the query, so 48 - 8 = 40.
constexpr std::uint32_t kDataOffset = kDataAt - offsetof(StorageProtocolQuery, protocolSpecific);  // 40
constexpr std::uint32_t kQueryBytes = kDataAt + kNVMEIdentifyBytes;                                 // 4144
// Stops the build if a change to the records moves the data, since both the request and the check
// of the answer rely on this layout.
static_assert(kDataOffset == 40 && kQueryBytes == 4144);

constexpr std::uint32_t kCnsNamespace = 0;
constexpr std::uint32_t kCnsController = 1;
constexpr std::uint32_t kLogSmartHealth = 0x02;
constexpr std::uint32_t kLogFirmwareSlot = 0x03;
constexpr std::uint32_t kFirstNamespace = 1;

// The meaning of value follows dataType: the log page's identifier for a log, or the kind of
// structure for an identify, where subValue may name the namespace.
struct Request {
    std::uint32_t dataType;
    std::uint32_t value;
    std::uint32_t subValue;
    std::uint32_t length;
};

// Little-endian, for at most 8 bytes. The index is tested before it is lowered, so the unsigned
// counter ends at byte 0 without wrapping.
std::uint64_t leAt(const unsigned char* p, std::size_t bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = bytes; i-- > 0;) v = v << 8 | p[i];
    return v;
}

// The node of the disk, closed when this goes.
class OpenDisk {
public:
    explicit OpenDisk(const std::string& path) {
        std::uint32_t error = 0;
        handle_ = storageIo().openNode(path, kGenericRead | kGenericWrite, kFileShareRead | kFileShareWrite,
                                       kOpenExisting, kFileAttributeNormal, error);
    }
    ~OpenDisk() {
        if (isOpen()) storageIo().closeNode(handle_);
    }
    // A copy would close the same handle a second time.
    OpenDisk(const OpenDisk&) = delete;
    OpenDisk& operator=(const OpenDisk&) = delete;
    bool isOpen() const { return handle_ != kInvalidStorageHandle; }
    StorageHandle handle() const { return handle_; }

private:
    StorageHandle handle_ = kInvalidStorageHandle;
};

// Sends the query and, when the answer holds its descriptor and all the
// data asked for and accepts() takes them, copies the data into the
// caller's buffer, never past its end.
template <class Accepts>
bool query(Common::copy_ptr<unsigned char>& buffer, const std::string& diskPath, const Request& request,
           Accepts accepts) {
    // Closed by its destructor on every way out of this function.
    OpenDisk disk(diskPath);
    if (!disk.isOpen()) return false;

    // A failed allocation gives null here and so a false result, not an exception. The trailing
    // parentheses zero the buffer.
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[kQueryBytes]());
    if (!bytes) return false;
    StorageProtocolQuery q{};
    q.propertyId = kStorageAdapterProtocolSpecificProperty;
    q.queryType = kPropertyStandardQuery;
    q.protocolSpecific.protocolType = kProtocolTypeNvme;
    q.protocolSpecific.dataType = request.dataType;
    q.protocolSpecific.requestValue = request.value;
    q.protocolSpecific.requestSubValue = request.subValue;
    q.protocolSpecific.dataOffset = kDataOffset;
    q.protocolSpecific.dataLength = request.length;
    std::memcpy(bytes.get(), &q, sizeof q);

    std::uint32_t returned = 0, error = 0;
    if (!storageIo().ioControl(disk.handle(), kIoctlStorageQueryProperty, bytes.get(), kQueryBytes, bytes.get(),
                               kQueryBytes, returned, error))
        return false;
    // An answer without its descriptor and the whole data asked for is none.
    if (returned < kDataAt + request.length) return false;

    StorageProtocolDataDescriptor answer;
    std::memcpy(&answer, bytes.get(), sizeof answer);
    const StorageProtocolSpecificData& data = answer.protocolSpecific;
    // The data is read at a fixed place below, so an answer that puts it elsewhere or gives
    // another length is refused.
    if (data.dataOffset != kDataOffset || data.dataLength != request.length) return false;
    const unsigned char* returnedData = bytes.get() + kDataAt;
    if (!accepts(answer, returnedData)) return false;
    // The smaller size wins: a short caller's buffer gets only the beginning of the data, and a
    // longer one keeps its remaining bytes.
    std::memcpy(buffer.bytes(), returnedData, std::min<std::size_t>(request.length, buffer.byteLength()));
    return true;
}

}  // namespace

Common::copy_ptr<unsigned char> allocateNVMELogPageBuffer() {
    return Common::copy_ptr<unsigned char>(kNVMELogPageBytes);
}

Common::copy_ptr<unsigned char> allocateNVMEIdentifyBuffer() {
    return Common::copy_ptr<unsigned char>(kNVMEIdentifyBytes);
}

bool ReadNVMEHealthLog(Common::copy_ptr<unsigned char>& buffer, const std::string& diskPath) {
    return query(buffer, diskPath, {kNvmeDataTypeLogPage, kLogSmartHealth, 0, kNVMELogPageBytes},
                 [](const StorageProtocolDataDescriptor& answer, const unsigned char*) {
                     // Log pages are judged by the descriptor alone, because both of these fields
                     // must equal its size; the page's contents are not examined.
                     return answer.version == sizeof answer && answer.size == sizeof answer;
                 });
}

bool ReadNVMEFirmwareSlotLog(Common::copy_ptr<unsigned char>& buffer, const std::string& diskPath) {
    return query(buffer, diskPath, {kNvmeDataTypeLogPage, kLogFirmwareSlot, 0, kNVMELogPageBytes},
                 [](const StorageProtocolDataDescriptor& answer, const unsigned char*) {
                     return answer.version == sizeof answer && answer.size == sizeof answer;
                 });
}

// Judged by the data, not the descriptor: an answer with a zero vendor id or no namespaces counts
// as a failure, which also catches a buffer of zeros.
bool ReadNVMEIdentifyController(Common::copy_ptr<unsigned char>& buffer, const std::string& diskPath) {
    return query(buffer, diskPath, {kNvmeDataTypeIdentify, kCnsController, 0, kNVMEIdentifyBytes},
                 [](const StorageProtocolDataDescriptor&, const unsigned char* data) {
                     // PCI vendor id, number of namespaces.
                     return leAt(data, 2) != 0 && leAt(data + 516, 4) != 0;
                 });
}

// Asks for namespace 1 only. A size of 0 blocks means there is no usable namespace under that
// number, so the result is false.
bool ReadNVMEIdentifyNamespace(Common::copy_ptr<unsigned char>& buffer, const std::string& diskPath) {
    return query(buffer, diskPath, {kNvmeDataTypeIdentify, kCnsNamespace, kFirstNamespace, kNVMEIdentifyBytes},
                 [](const StorageProtocolDataDescriptor&, const unsigned char* data) {
                     return leAt(data, 8) != 0;  // namespace size
                 });
}

}  // namespace Core::SysMod
