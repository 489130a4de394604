#pragma once
// Controller commands that set fixed fields of their request before the
// send of their template (controller_command.h).
#include <cstdint>
#include <span>

#include "varn/commands/controller_command.h"

// Management interfaces: one opcode, told apart by the block field.
class SenseI2CInfo : public SenseControllerCommand<SenseI2CInfoTrait> {
public:
    SenseI2CInfo() : SenseControllerCommand(0x10000) {}
};
class SenseMCTPInfo : public SenseControllerCommand<SenseMCTPInfoTrait> {
public:
    SenseMCTPInfo() : SenseControllerCommand(0x20000) {}
};
class SenseOOBMessageInterface : public SenseControllerCommand<SenseOOBMessageInterfaceTrait> {
public:
    SenseOOBMessageInterface() : SenseControllerCommand(0x60000) {}
};

class GetDefaultPowerMode : public SenseControllerCommand<GetDefaultPowerModeTrait> {};
class GetPowerMode : public SenseControllerCommand<GetPowerModeTrait> {};
class GetTotalBoardPower : public SenseControllerCommand<GetTotalBoardPowerTrait> {};
// The controller's feature pages; the caller gives block field, drive byte
// and request parameter.
class GetSenseFeaturePages : public SenseControllerCommand<SenseFeaturePagesTrait> {
public:
    using SenseControllerCommand::SenseControllerCommand;
};
// The temperature sensors: selector 1 in the drive byte.
class SenseSensorInfoTemps : public SenseControllerCommand<SenseSensorInfoTrait> {
public:
    SenseSensorInfoTemps() : SenseControllerCommand(0, 1) {}
};

// A managed-SED foreign key identifier by key index: sub-code 3 (7 for the
// extended record), the key index as the word at request offset 16. The
// template's send then writes the drive byte (0) over byte 17, so only the
// low 8 bits of the index reach the controller.
template <class Trait, std::uint32_t SubCode>
class SenseManagedSEDKeyByIndex : public SenseControllerCommand<Trait> {
public:
    explicit SenseManagedSEDKeyByIndex(std::uint16_t keyIndex) : keyIndex_(keyIndex) {}
    bool send(BMICDevice& device) override {
        this->request()->setLogicalDriveNumber(keyIndex_);
        this->setBlock(SubCode);
        return SenseControllerCommand<Trait>::send(device);
    }
    std::uint16_t keyIndex() const { return keyIndex_; }

private:
    std::uint16_t keyIndex_;
};

class SenseManagedSEDForeignKeyIdentifier
    : public SenseManagedSEDKeyByIndex<SenseManagedSEDForeignKeyIdentifierTrait, 3> {
public:
    using SenseManagedSEDKeyByIndex::SenseManagedSEDKeyByIndex;
};
class SenseManagedSEDForeignKeyIdentifierExtended
    : public SenseManagedSEDKeyByIndex<SenseManagedSEDForeignKeyIdentifierExtendedTrait, 7> {
public:
    using SenseManagedSEDKeyByIndex::SenseManagedSEDKeyByIndex;
};

// Extended data of a physical drive: the index in block byte 0, the drive
// addressing in bytes 1 to 3.
class GetExtendedDriveData : public SensePhysicalDriveCommand<ExtendedDriveDataTrait, 0> {
public:
    GetExtendedDriveData(std::uint16_t driveNumber, std::uint8_t index) : SensePhysicalDriveCommand(driveNumber) {
        setBlock(block() | index);
    }
};

// MNP statistics of a physical drive: block byte 3 the drive, byte 2 the
// first index, byte 1 the second, byte 0 zero.
class SenseMNPStatistics : public SensePhysicalDriveCommand<SenseMNPStatisticsTrait, 0> {
public:
    SenseMNPStatistics(std::uint16_t driveNumber, std::uint8_t first, std::uint8_t second)
        : SensePhysicalDriveCommand(driveNumber) {
        setBlock((block() & 0xFF000000u) | std::uint32_t(first) << 16 | std::uint32_t(second) << 8);
    }
};

// SSD cache pages: block field (page << 16) | logical drive, request byte 16 = 1.
class SenseControllerCacheConfigStatusBase : public SenseControllerCommand<SenseSSDCacheLUNTrait> {
public:
    SenseControllerCacheConfigStatusBase(std::uint16_t page, std::uint16_t logicalDrive)
        : page_(page), logicalDrive_(logicalDrive) {}
    bool send(BMICDevice& device) override {
        setBlock(std::uint32_t(page_) << 16 | logicalDrive_);
        request()->commandByte = 1;
        return SenseControllerCommand::send(device);
    }

private:
    std::uint16_t page_;
    std::uint16_t logicalDrive_;
};

class SenseControllerCacheConfigSettings : public SenseControllerCacheConfigStatusBase {
public:
    explicit SenseControllerCacheConfigSettings(std::uint16_t logicalDrive)
        : SenseControllerCacheConfigStatusBase(0, logicalDrive) {}
};
class SenseControllerCacheConfigStatistics : public SenseControllerCacheConfigStatusBase {
public:
    explicit SenseControllerCacheConfigStatistics(std::uint16_t logicalDrive)
        : SenseControllerCacheConfigStatusBase(1, logicalDrive) {}
};
class SenseControllerCacheRamInfo : public SenseControllerCacheConfigStatusBase {
public:
    SenseControllerCacheRamInfo() : SenseControllerCacheConfigStatusBase(3, 0) {}
};

// Online firmware activation: initiate (block 2) and soft reset (block 5)
// travel as "both ways", abort (block 4) as data out.
class SetOFAInitiate : public SetControllerCommand<SetOFAInitiateTrait> {
public:
    explicit SetOFAInitiate(std::span<const std::uint8_t> record = {}) : SetControllerCommand(record, 2) {
        setDirection(DataBoth);
    }
};
class SetOFASoftReset : public SetControllerCommand<SetOFASoftResetTrait> {
public:
    explicit SetOFASoftReset(std::span<const std::uint8_t> record = {}) : SetControllerCommand(record, 5) {
        setDirection(DataBoth);
    }
};
class SetOFAAbort : public SetControllerCommand<SetOFAAbortTrait> {
public:
    explicit SetOFAAbort(std::span<const std::uint8_t> record = {}) : SetControllerCommand(record, 4) {}
};

// Image segments of a drive update collected by the controller (drive byte 1).
class CollectBufferComponent : public SetControllerCommand<CollectBufferTrait> {
public:
    explicit CollectBufferComponent(std::span<const std::uint8_t> record, std::uint32_t block = 0)
        : SetControllerCommand(record, block, 1) {}
};
class FreeCollectBufferComponent : public NoTransferControllerCommand<FreeCollectedBufferTrait> {
public:
    explicit FreeCollectBufferComponent(std::uint32_t block = 0) : NoTransferControllerCommand(block) {
        setDriveByte(1);
    }
};
