#pragma once
// The SCSI block commands a simulated drive answers from its state, shared by
// the SAS drive and the SATA drive behind its translation layer: READ
// CAPACITY(10) and (16), READ(10) and (16), MODE SENSE(6) and (10) with the
// read-write error recovery, caching, control and informational exceptions
// pages, and LOG SENSE with the supported pages, temperature, solid state
// media, background scan results and informational exceptions pages.
//
// Reads return a fixed pattern: every block is zero but for its first eight
// bytes, which hold the block's address (big-endian).
#include <cstdint>
#include <optional>
#include <string>

#include "sim/storage/scsi_device_model.h"

namespace sim::storage {

struct BlockGeometry {
    std::uint64_t blocks = 0;
    std::uint32_t blockLength = 512;
    std::uint8_t blocksPerPhysicalExponent = 0;  // 3: 4096-byte physical blocks of 512-byte logical ones
};

// What the drive's log pages report.
struct DriveHealth {
    std::uint32_t powerOnMinutes = 0;
    std::uint8_t temperature = 30;                 // degrees Celsius
    std::optional<std::uint8_t> percentageUsed;    // solid state drives: the endurance indicator (page 11h)
    std::uint8_t exceptionAsc = 0;                 // informational exception reported (5Dh: failure predicted)
    std::uint8_t exceptionAscq = 0;
    std::optional<std::uint32_t> powerCycles;      // vendor parameter 0004h of page 2Fh
};

class BlockDeviceModel : public ScsiDeviceModel {
public:
    const BlockGeometry& geometry() const { return geometry_; }
    bool writeCacheEnabled() const { return writeCache_; }
    const DriveHealth& health() const { return health_; }
    // Blocks that hold the given bytes from lba on, in place of the pattern
    // (the reserved area a controller keeps on the drive).
    void setBlockContents(std::uint64_t lba, Bytes contents) {
        contentsAt_ = lba;
        contents_ = std::move(contents);
    }

protected:
    BlockDeviceModel(std::string name, bool descriptorSense, BlockGeometry geometry, bool writeCache,
                     DriveHealth health);

    // Log pages the drive has, in ascending order.
    virtual Bytes logPageCodes() const;
    // A mode page of the drive's own beyond the shared ones (MODE SENSE of
    // that page only, not among all pages); nothing by default.
    virtual std::optional<Bytes> ownModePage(std::uint8_t page, bool changeable) const;

private:
    void readCapacity10(ScsiExchange& e);
    void readCapacity16(ScsiExchange& e);
    void read(ScsiExchange& e, std::uint64_t lba, std::uint32_t count);
    void modeSense(ScsiExchange& e, bool tenByte);
    std::optional<Bytes> modePage(std::uint8_t page, bool changeable) const;
    void logSense(ScsiExchange& e);
    std::optional<std::vector<LogParameter>> logParameters(std::uint8_t page) const;

    BlockGeometry geometry_;
    bool writeCache_;
    DriveHealth health_;
    std::uint64_t contentsAt_ = 0;
    Bytes contents_;
};

}  // namespace sim::storage
