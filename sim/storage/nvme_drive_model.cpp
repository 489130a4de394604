#include "sim/storage/nvme_drive_model.h"

#include <algorithm>

#include "sim/storage/bytes.h"

namespace sim::storage {
namespace {

constexpr std::uint8_t kGetLogPage = 0x02;
constexpr std::uint8_t kIdentify = 0x06;
constexpr std::uint8_t kCnsNamespace = 0x00;
constexpr std::uint8_t kCnsController = 0x01;
constexpr std::uint8_t kCnsActiveNamespaces = 0x02;
constexpr std::uint8_t kLogErrorInformation = 0x01;
constexpr std::uint8_t kLogSmartHealth = 0x02;
constexpr std::uint8_t kLogFirmwareSlot = 0x03;
constexpr std::size_t kIdentifySize = 4096;
constexpr std::size_t kLogSize = 512;

// A text field: ASCII, space-padded.
void putPadded(std::uint8_t* p, std::size_t size, const std::string& text) {
    for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
}

void putLe64(std::uint8_t* p, std::uint64_t v) {
    putLe32(p, static_cast<std::uint32_t>(v));
    putLe32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

void identify(NvmeDriveModel& drive, NvmeExchange& e) {
    const NvmeDriveState& state = drive.state();
    std::uint8_t cns = static_cast<std::uint8_t>(e.dword(10));
    std::uint32_t nsid = e.namespaceId();
    switch (cns) {
    case kCnsController: e.dataIn = encodeIdentifyController(state); return;
    case kCnsNamespace:
        if (nsid == 0 || nsid > state.namespaces) {
            e.fail(kNvmeTypeGeneric, kNvmeInvalidNamespace);
            return;
        }
        e.dataIn = encodeIdentifyNamespace(state);
        return;
    case kCnsActiveNamespaces: {
        e.dataIn.assign(kIdentifySize, 0);
        std::size_t at = 0;
        for (std::uint32_t n = nsid + 1; n <= state.namespaces && at + 4 <= kIdentifySize && n > nsid; ++n, at += 4)
            putLe32(&e.dataIn[at], n);
        return;
    }
    default: e.fail(kNvmeTypeGeneric, kNvmeInvalidField);
    }
}

void getLogPage(NvmeDriveModel& drive, NvmeExchange& e) {
    std::uint8_t log = static_cast<std::uint8_t>(e.dword(10));
    std::uint64_t dwords = ((std::uint64_t(e.dword(11) & 0xFFFF) << 16) | (e.dword(10) >> 16)) + 1;
    std::vector<std::uint8_t> page;
    switch (log) {
    case kLogErrorInformation: page.assign(64, 0); break;
    case kLogSmartHealth: page = encodeSmartHealthLog(drive.state()); break;
    case kLogFirmwareSlot: page = encodeFirmwareSlotLog(drive.state()); break;
    default: e.fail(kNvmeTypeCommandSpecific, kNvmeInvalidLogPage); return;
    }
    page.resize(static_cast<std::size_t>(std::min<std::uint64_t>(dwords * 4, 1u << 20)), 0);
    e.dataIn = std::move(page);
}

}  // namespace

NvmeDriveModel::NvmeDriveModel(NvmeDriveState state) : state_(std::move(state)) {
    admin_[kIdentify] = identify;
    admin_[kGetLogPage] = getLogPage;
}

void NvmeDriveModel::execute(NvmeExchange& e) {
    auto it = admin_.find(e.opcode());
    if (e.queue != 0 || it == admin_.end()) e.fail(kNvmeTypeGeneric, kNvmeInvalidOpcode);
    else it->second(*this, e);
}

std::vector<std::uint8_t> encodeIdentifyController(const NvmeDriveState& s) {
    std::vector<std::uint8_t> d(kIdentifySize, 0);
    putLe16(&d[0], s.vendorId);
    putLe16(&d[2], s.subsystemVendorId);
    putPadded(&d[4], 20, s.serialNumber);
    putPadded(&d[24], 40, s.model);
    putPadded(&d[64], 8, s.firmwareRevision);
    d[72] = 6;                       // recommended arbitration burst
    d[77] = 5;                       // maximum data transfer size: 2^5 pages
    putLe16(&d[78], 1);              // controller identifier
    putLe32(&d[80], 0x00010400);     // version 1.4
    putLe16(&d[256], 0x0006);        // format, firmware download and commit
    d[258] = 3;                      // abort command limit
    d[259] = 3;                      // asynchronous event request limit
    d[260] = 0x14;                   // two firmware slots, activation without reset
    d[261] = 0x02;                   // command effects log
    d[262] = 63;                     // error log entries
    d[512] = 0x66;                   // submission queue entry size
    d[513] = 0x44;                   // completion queue entry size
    putLe32(&d[516], s.namespaces);  // number of namespaces
    return d;
}

std::vector<std::uint8_t> encodeIdentifyNamespace(const NvmeDriveState& s) {
    std::vector<std::uint8_t> d(kIdentifySize, 0);
    putLe64(&d[0], s.namespaceBlocks);   // size
    putLe64(&d[8], s.namespaceBlocks);   // capacity
    putLe64(&d[16], s.namespaceBlocks);  // utilisation
    d[25] = 0;                           // one LBA format
    d[26] = 0;                           // format 0 in use
    putLe32(&d[128], 9u << 16);          // format 0: 512-byte blocks, no metadata
    return d;
}

std::vector<std::uint8_t> encodeSmartHealthLog(const NvmeDriveState& s) {
    std::vector<std::uint8_t> d(kLogSize, 0);
    putLe16(&d[1], s.temperatureKelvin);
    d[3] = 100;                          // available spare
    d[4] = 10;                           // available spare threshold
    d[5] = s.percentageUsed;
    putLe64(&d[128], s.powerOnHours);
    return d;
}

std::vector<std::uint8_t> encodeFirmwareSlotLog(const NvmeDriveState& s) {
    std::vector<std::uint8_t> d(kLogSize, 0);
    d[0] = 0x01;                         // slot 1 active
    putPadded(&d[8], 8, s.firmwareRevision);
    return d;
}

TargetModels makeNvmeDrive(TargetContext& context) {
    ScenarioObject& e = context.entry;
    NvmeDriveState s;
    s.vendorId = e.number<std::uint16_t>("vendorId", s.vendorId);
    s.subsystemVendorId = e.number<std::uint16_t>("subsystemVendorId", s.vendorId);
    s.serialNumber = e.text("serialNumber", s.serialNumber);
    s.model = e.text("model", s.model);
    s.firmwareRevision = e.text("firmwareRevision", s.firmwareRevision);
    if (s.serialNumber.size() > 20) e.fail("serialNumber", "has more than 20 characters");
    if (s.model.size() > 40) e.fail("model", "has more than 40 characters");
    if (s.firmwareRevision.size() > 8) e.fail("firmwareRevision", "has more than 8 characters");
    s.namespaces = e.number<std::uint32_t>("namespaces", s.namespaces, 0, 1024);
    s.namespaceBlocks = e.number<std::uint64_t>("namespaceBlocks", s.namespaceBlocks, 0);
    s.temperatureKelvin = e.number<std::uint16_t>("temperature", s.temperatureKelvin);
    s.percentageUsed = e.number<std::uint8_t>("percentageUsed", s.percentageUsed);
    s.powerOnHours = e.number<std::uint64_t>("powerOnHours", s.powerOnHours);
    TargetModels models;
    models.nvme = std::make_shared<NvmeDriveModel>(std::move(s));
    return models;
}

}  // namespace sim::storage
