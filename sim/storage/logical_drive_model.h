#pragma once
// The logical drives of a simulated RAID controller. Each keeps the blocks
// the host wrote for the run (blocks never written read as zeros) and is
// reached two ways:
// - at its own LUN address, as a SCSI target (LogicalDriveModel): READ(16)
//   (88h), WRITE(16) (8Ah), READ CAPACITY(16) (9Eh/10h), TEST UNIT READY;
// - through its controller, by the BMIC logical-drive read (20h, CDB 26h)
//   and write (30h, CDB 27h) of bmic_logical_drive_io.cpp: logical drive
//   number in CDB bytes 1 (low) and 9 (high), LBA bits 31-0 in 2 to 5 and
//   63-32 in 10 to 13, block count bits 15-0 in 7 and 8 and 31-16 in 14
//   and 15, each most significant byte first.
// Blocks past the end are CHECK CONDITION, ILLEGAL REQUEST, LOGICAL BLOCK
// ADDRESS OUT OF RANGE; a write with fewer data bytes than its blocks need
// INVALID FIELD IN CDB.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "sim/storage/bmic_identify.h"
#include "sim/storage/raid_configuration.h"
#include "sim/storage/scsi_target.h"
#include "sim/storage/target_factory.h"

namespace sim::storage {

class LogicalDriveStore {
public:
    LogicalDriveStore(std::uint16_t number, LunAddress lun, std::uint64_t blocks, std::uint32_t blockSize)
        : number_(number), lun_(lun), blocks_(blocks), blockSize_(blockSize) {}

    std::uint16_t number() const { return number_; }
    const LunAddress& lunAddress() const { return lun_; }
    std::uint64_t blocks() const { return blocks_; }
    std::uint32_t blockSize() const { return blockSize_; }

    // The answer to a read or write of count blocks from lba: the data in,
    // or the data out kept; cdbCountByte names the CDB byte a short write is
    // blamed on.
    void read(std::uint64_t lba, std::uint32_t count, ScsiExchange& exchange) const;
    void write(std::uint64_t lba, std::uint32_t count, ScsiExchange& exchange, std::uint16_t cdbCountByte);

private:
    std::uint16_t number_;
    LunAddress lun_;
    std::uint64_t blocks_;
    std::uint32_t blockSize_;
    std::map<std::uint64_t, std::vector<std::uint8_t>> written_;  // by block
};

using LogicalDrives = std::map<std::uint16_t, std::shared_ptr<LogicalDriveStore>>;

class LogicalDriveModel : public ScsiTarget {
public:
    explicit LogicalDriveModel(std::shared_ptr<LogicalDriveStore> store) : store_(std::move(store)) {}
    void execute(ScsiExchange& exchange) override;
    LogicalDriveStore& store() { return *store_; }

private:
    std::shared_ptr<LogicalDriveStore> store_;
};

// The "logicalDrives" member of a RAID controller entry, when it is a list
// (a number only counts the configured logical drives, bmic_identify.h):
//   [{"number": 0, "blocks": 2048, "blockSize": 512, "lunAddress": "0000004000000000"}]
// number required; blocks default 2048; blockSize a multiple of 512
// (default 512); lunAddress default the logical LUN address of the number
// (its low byte, its high byte, 00h, 40h, four zero bytes). Each logical
// drive is placed behind the adapter as "<controller>.ld<number>". The
// entries' RAID members go to the configuration (raid_configuration.h),
// which then lists them.
LogicalDrives placeLogicalDrives(TargetContext& context, const ControllerIdentity& identity,
                                 RaidConfiguration& configuration);

}  // namespace sim::storage
