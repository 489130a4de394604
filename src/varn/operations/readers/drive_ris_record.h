#pragma once
// The reserved-information record a controller keeps on a drive, read
// straight from the drive (READ(10), or READ(16) past block FFFFFFFFh) at
// the area IDENTIFY PHYSICAL DRIVE reports, and checked: signature
// "ZJSA_RIS", a version of 9 to 259 and the CRC-32 of bytes 8 to the
// record's length (big-endian fields). It names the controller that created
// it and the box and bay of each drive of its table.
//
// The record's own length and the drive index come from the drive: a record
// whose length, serial number or drive entry lies beyond the bytes read is
// invalid, and an area of a block size of 0 or of more than
// kMaxRecordBytes is not read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "varn/schema/physical_drive.h"

namespace Operations {

class DriveRISRecord {
public:
    static constexpr std::size_t kMaxRecordBytes = 16u << 20;

    // Identifies the drive (15h) and reads its record.
    explicit DriveRISRecord(Schema::PhysicalDrive& drive);

    bool isValid() const;
    // Valid records only.
    std::string creatingControllerSerialNumber() const;
    std::uint8_t creatingControllerDriveBox() const;
    std::uint8_t creatingControllerDriveBay() const;
    std::uint8_t driveIndex() const { return driveIndex_; }

private:
    void readRecord(Schema::PhysicalDrive& drive, const std::vector<std::uint8_t>& identify);

    std::uint8_t driveIndex_ = 255;
    std::vector<std::uint8_t> record_;
    bool haveRecord_ = false;
};

}  // namespace Operations
