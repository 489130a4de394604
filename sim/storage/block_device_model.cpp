/*
 * Answers a disk's capacity, read, mode sense and log sense commands from the geometry, write
 * cache flag and health values given at construction. The constructor registers the handlers with
 * the base class; a handler takes its fields from the CDB and ends in data or in a check
 * condition. MODE SENSE collects its pages through modePage, LOG SENSE through logParameters. A
 * derived class can add mode pages with ownModePage and choose the listed log pages with
 * logPageCodes. None of the handlers changes the model's state.
 */
#include "sim/storage/block_device_model.h"

#include <algorithm>

namespace sim::storage {
namespace {

constexpr SenseCode kLbaOutOfRange{kSenseIllegalRequest, 0x21, 0x00};
// Pages returned for page code 3Fh, in this order. Each code needs a case of its own in modePage,
// because modeSense dereferences the result for these without a test.
constexpr std::uint8_t kModePages[] = {0x01, 0x08, 0x0A, 0x1C};

Bytes big32Value(std::uint32_t value) {
    Bytes out(4);
    putBig32(out, 0, value);
    return out;
}

}  // namespace

// Each byte list begins with the opcode and has one byte for each CDB byte, a mask of the bits in
// use: READ(10) has FFh at bytes 2 to 5 (address) and 7 to 8 (count). The handlers that capture
// this need the object to stay at its address.
BlockDeviceModel::BlockDeviceModel(std::string name, bool descriptorSense, BlockGeometry geometry, bool writeCache,
                                   DriveHealth health)
    : ScsiDeviceModel(std::move(name), kPeripheralDisk, descriptorSense), geometry_(geometry), writeCache_(writeCache),
      health_(health) {
    addCommand(0x25, {0x25, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04},
               [this](ScsiExchange& e) { readCapacity10(e); });
    addServiceAction(0x9E, 0x10,
                     {0x9E, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x04},
                     [this](ScsiExchange& e) { readCapacity16(e); });
    addCommand(0x28, {0x28, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F, 0xFF, 0xFF, 0x04},
               [this](ScsiExchange& e) { read(e, big32At(e, 2), big16At(e, 7)); });
    addCommand(0x88, {0x88, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F, 0x04},
               [this](ScsiExchange& e) { read(e, big64At(e, 2), big32At(e, 10)); });
    addCommand(0x1A, {0x1A, 0x08, 0xFF, 0xFF, 0xFF, 0x04}, [this](ScsiExchange& e) { modeSense(e, false); });
    addCommand(0x5A, {0x5A, 0x18, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x04},
               [this](ScsiExchange& e) { modeSense(e, true); });
    addCommand(0x4D, {0x4D, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x04},
               [this](ScsiExchange& e) { logSense(e); });
    // START STOP UNIT: the medium is always ready; the command is taken as
    // it comes.
    addCommand(0x1B, {0x1B, 0x01, 0x00, 0x0F, 0xF7, 0x04}, [](ScsiExchange&) {});
}

void BlockDeviceModel::readCapacity10(ScsiExchange& e) {
    // Without PMI the address field must be 0.
    if (!(e.cdb[8] & 0x01) && big32At(e, 2) != 0) return invalidFieldInCdb(e, 2);
    // This CDB has no allocation length field, so the limit is the 8 bytes of the reply itself.
    reply(e, encodeReadCapacity10(geometry_.blocks, geometry_.blockLength), 8);
}

void BlockDeviceModel::readCapacity16(ScsiExchange& e) {
    reply(e, encodeReadCapacity16(geometry_.blocks, geometry_.blockLength, geometry_.blocksPerPhysicalExponent),
          big32At(e, 10));
}

void BlockDeviceModel::read(ScsiExchange& e, std::uint64_t lba, std::uint32_t count) {
    // Comparing with blocks - lba avoids the overflow that lba + count could have; the first test
    // keeps the subtraction from wrapping. With 1000 blocks, lba 998 and count 3 is refused (3 >
    // 2), while lba 1000 with count 0 passes and returns no data.
    if (lba > geometry_.blocks || count > geometry_.blocks - lba) return checkCondition(e, kLbaOutOfRange);
    const std::uint64_t total = std::uint64_t{count} * geometry_.blockLength;
    // The data is limited to the host's allocation, so the last block may be partial and the loops
    // below test every index against data.size().
    Bytes data(static_cast<std::size_t>(std::min<std::uint64_t>(total, e.allocation)), 0);
    // The address goes in with its high byte first: block 0102h begins 00 00 00 00 00 00 01 02.
    for (std::uint64_t at = 0, block = lba; at < data.size(); at += geometry_.blockLength, ++block)
        for (int i = 0; i < 8 && at + i < data.size(); ++i)
            data[at + i] = static_cast<std::uint8_t>(block >> (56 - 8 * i));
    // Blocks with contents of their own.
    for (std::uint64_t at = 0, block = lba; at < data.size(); at += geometry_.blockLength, ++block) {
        // The first test must precede the unsigned subtraction, which would wrap for a block
        // before contentsAt_. Empty contents skip every block, since 0 >= 0 holds at the least.
        if (block < contentsAt_ || (block - contentsAt_) * geometry_.blockLength >= contents_.size()) continue;
        const std::uint64_t from = (block - contentsAt_) * geometry_.blockLength;
        // Contents may end inside a block. With 700 bytes and 512-byte blocks, the second block
        // takes 188 bytes from offset 512 and keeps the zeros of the pattern after them.
        for (std::uint64_t i = 0; i < geometry_.blockLength && at + i < data.size() && from + i < contents_.size(); ++i)
            data[at + i] = contents_[from + i];
    }
    e.dataIn = std::move(data);
}

// With changeable set, the result is a mask of the bits a host may change instead of the current
// values. The page code and length in bytes 0 and 1 stay in place, so clearing from byte 2 on
// means that nothing can be changed.
std::optional<Bytes> BlockDeviceModel::modePage(std::uint8_t page, bool changeable) const {
    switch (page) {
    case 0x01: {
        Bytes p = encodeReadWriteErrorRecoveryModePage();
        if (changeable) std::fill(p.begin() + 2, p.end(), 0);
        return p;
    }
    case 0x08: {
        // The mask needs the write cache bit set even when the cache is off, hence the flag is
        // forced to true for it.
        Bytes p = encodeCachingModePage(changeable || writeCache_);
        if (changeable) std::fill(p.begin() + 3, p.end(), 0);  // only WCE changes
        return p;
    }
    case 0x0A: {
        Bytes p = encodeControlModePage(changeable || descriptorSense());
        if (changeable) {
            std::fill(p.begin() + 3, p.end(), 0);
            p[2] = 0x04;  // only D_SENSE changes
        }
        return p;
    }
    case 0x1C: {
        Bytes p = encodeInformationalExceptionsModePage();
        if (changeable) std::fill(p.begin() + 2, p.end(), 0);
        return p;
    }
    default:
        return ownModePage(page, changeable);
    }
}

std::optional<Bytes> BlockDeviceModel::ownModePage(std::uint8_t, bool) const { return std::nullopt; }

void BlockDeviceModel::modeSense(ScsiExchange& e, bool tenByte) {
    const bool dbd = e.cdb[1] & 0x08;
    // Page control 1 asks for the changeable mask; the other three values get the current
    // settings.
    const std::uint8_t pc = e.cdb[2] >> 6;
    const std::uint8_t page = e.cdb[2] & 0x3F;
    const std::uint8_t subpage = e.cdb[3];
    const std::uint32_t allocation = tenByte ? big16At(e, 7) : e.cdb[4];
    // The one subpage accepted besides 0 is FFh together with page 3Fh, and it gives the same
    // pages as 3Fh with subpage 0.
    if (subpage != 0 && !(page == 0x3F && subpage == 0xFF)) return invalidFieldInCdb(e, 3);
    Bytes pages;
    if (page == 0x3F) {
        for (std::uint8_t p : kModePages) {
            Bytes one = *modePage(p, pc == 1);
            pages.insert(pages.end(), one.begin(), one.end());
        }
    } else if (auto one = modePage(page, pc == 1)) {
        pages = *one;
    } else {
        // Bit 5 is the highest bit of the page code field in byte 2.
        return invalidFieldInCdb(e, 2, 5);
    }
    std::optional<std::pair<std::uint64_t, std::uint32_t>> descriptor;
    if (!dbd) descriptor = std::make_pair(geometry_.blocks, geometry_.blockLength);
    reply(e, encodeModeParameterList(tenByte, 0x10 /* DPOFUA */, descriptor, pages), allocation);
}

Bytes BlockDeviceModel::logPageCodes() const {
    Bytes codes = {0x00, 0x0D};
    // Page 11h is listed just when there is an endurance value, because logParameters dereferences
    // it. An override of this method has to keep to that too.
    if (health_.percentageUsed) codes.push_back(0x11);
    codes.push_back(0x15);
    codes.push_back(0x2F);
    return codes;
}

std::optional<std::vector<LogParameter>> BlockDeviceModel::logParameters(std::uint8_t page) const {
    switch (page) {
    case 0x0D:
        return std::vector<LogParameter>{{0x0000, 0x03, {0x00, health_.temperature}},
                                         {0x0001, 0x03, {0x00, 60}}};  // reference temperature
    case 0x11:
        return std::vector<LogParameter>{{0x0001, 0x03, {0x00, 0x00, 0x00, *health_.percentageUsed}}};
    case 0x15: {
        // Background scan status: power-on minutes, reserved, status, scans
        // performed, scan progress, medium scans performed.
        Bytes status(12, 0);
        // The other eight bytes stay 0, so the status and the scan counts read as zero.
        putBig32(status, 0, health_.powerOnMinutes);
        return std::vector<LogParameter>{{0x0000, 0x03, status}};
    }
    case 0x2F: {
        std::vector<LogParameter> parameters = {
            {0x0000, 0x03, {health_.exceptionAsc, health_.exceptionAscq, health_.temperature}}};
        if (health_.powerCycles) parameters.push_back({0x0004, 0x03, big32Value(*health_.powerCycles)});
        return parameters;
    }
    default:
        return std::nullopt;
    }
}

void BlockDeviceModel::logSense(ScsiExchange& e) {
    if (e.cdb[1] & 0x01) return invalidFieldInCdb(e, 1, 0);  // saving parameters is not supported
    if (e.cdb[1] & 0x02) return invalidFieldInCdb(e, 1, 1);  // PPC
    const std::uint8_t page = e.cdb[2] & 0x3F;
    const std::uint8_t subpage = e.cdb[3];
    const std::uint32_t pointer = big16At(e, 5);
    const std::uint32_t allocation = big16At(e, 7);
    if (subpage != 0) return invalidFieldInCdb(e, 3);
    const Bytes codes = logPageCodes();
    if (page == 0x00) return reply(e, encodeSupportedLogPages(codes), allocation);
    // The page must be listed before logParameters is called, and a listed page that logParameters
    // does not know is refused as well. Page 00h has been answered above and needs no parameters.
    auto all = std::find(codes.begin(), codes.end(), page) != codes.end() ? logParameters(page) : std::nullopt;
    if (!all) return invalidFieldInCdb(e, 2, 5);
    std::vector<LogParameter> from;
    for (const LogParameter& p : *all)
        if (p.code >= pointer) from.push_back(p);
    if (from.empty()) return invalidFieldInCdb(e, 5);
    reply(e, encodeLogPage(page, from), allocation);
}

}  // namespace sim::storage
