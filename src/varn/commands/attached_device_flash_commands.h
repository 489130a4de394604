#pragma once
// The controller commands that reach the devices a RAID controller manages
// beside its drives: the write-cache module, the managed carriers of its
// drives, the microcontroller (PIC) of its backplanes and the NVRAM of its
// I2C devices.
//
//   6Ch  flash attached device  data out, the whole image in one transfer,
//                               request parameter = image length; the block
//                               field tells the target apart (bits 16-23):
//                                 0   the cache module (block field 0)
//                                 1   the carrier of drive n: n's low byte in
//                                     bits 24-31, its high byte in the drive byte
//                                 2   the backplane of box b: b in bits 24-31
//                               A backplane flash without data starts the
//                               flash of an image collected before (D3h/D2h
//                               with drive byte 1).
//   46h  NVRAM pass-through     the I2C id in bits 24-31 of the block field;
//                               bit 16 set for a write (data out, the image,
//                               parameter = its length); a read (data in)
//                               answers 256 bytes
//   65h  sense bus parameters   data in, 1537 bytes; block field = the box
//                               (bus) number
//
// The request parameter travels as the 16-bit transfer length of the
// command block; the data length of an image longer than 65535 bytes is
// carried whole by the request record.
#include <cstdint>
#include <span>

#include "varn/commands/controller_command.h"
#include "varn/commands/controller_firmware_commands.h"

// Selectors of the 6Ch block field.
inline constexpr std::uint32_t attachedFlashCarrier = 0x00010000;
inline constexpr std::uint32_t attachedFlashBackplane = 0x00020000;

// The block field of a carrier flash for the drive's device number.
constexpr std::uint32_t carrierFlashBlock(std::uint16_t deviceNumber) {
    return std::uint32_t(deviceNumber & 0xFF) << 24 | attachedFlashCarrier;
}
// The flash word of a backplane flash for the box index.
constexpr std::uint32_t backplaneFlashWord(std::uint8_t box) {
    return std::uint32_t(box) << 24 | attachedFlashBackplane;
}

// The cache module's firmware: block field 0, drive byte 0.
class FlashFBWC : public SetControllerCommand<FlashFBWCTrait> {
public:
    explicit FlashFBWC(std::span<const std::uint8_t> image);
};

// The firmware of the carrier that holds the drive.
class FlashDriveTessel : public SetControllerCommand<FlashDriveTesselTrait> {
public:
    FlashDriveTessel(std::uint16_t deviceNumber, std::span<const std::uint8_t> image);
};

// A backplane PIC's firmware in one command.
class FlashQuillBackplane : public SetControllerCommand<FlashQuillBackplaneTrait> {
public:
    FlashQuillBackplane(std::uint8_t box, std::span<const std::uint8_t> image);
};

// Starts the flash of the image the backplane's controller has collected.
class FlashQuillBackplaneNoTransfer : public NoTransferControllerCommand<FlashQuillBackplaneTraitNoTransfer> {
public:
    explicit FlashQuillBackplaneNoTransfer(std::uint8_t box)
        : NoTransferControllerCommand(backplaneFlashWord(box)) {}
};

// One segment of an image collected for a device behind the controller: the
// controller firmware's segment (exactly its bytes, the segment word) with
// drive byte 1.
class CollectBufferComponentSegment : public CollectBufferSegment {
public:
    CollectBufferComponentSegment(std::span<const std::uint8_t> segment, std::uint16_t index, std::uint16_t count)
        : CollectBufferSegment(segment, index, count) {
        setDriveByte(1);
    }
};

// The NVRAM of I2C devices: 256 bytes each.
inline constexpr std::uint32_t nvramLength = 256;
constexpr std::uint32_t nvramBlock(std::uint8_t i2cId, bool write) {
    return std::uint32_t(i2cId) << 24 | (write ? 0x00010000u : 0u);
}

// Writes the image (all of it) into the device's NVRAM.
class NVRAMWrite : public SetControllerCommand<NVRAMPassThroughTrait> {
public:
    NVRAMWrite(std::uint8_t i2cId, std::span<const std::uint8_t> image);
};

// Reads the device's NVRAM into a zeroed 256-byte buffer; the request
// parameter is the caller's (256, or the length of an image written).
class NVRAMRead : public SenseControllerCommand<NVRAMPassThroughTrait> {
public:
    NVRAMRead(std::uint8_t i2cId, std::uint32_t requestParameter)
        : SenseControllerCommand(nvramBlock(i2cId, false), 0, requestParameter) {}
};

// The bus (box) parameters of a box; byte 266 is not 0 when the box is there.
class SenseBusParameters : public SenseControllerCommand<SenseBusParametersTrait> {
public:
    explicit SenseBusParameters(std::uint8_t bus) : SenseControllerCommand(bus) {}
};
inline constexpr std::size_t busParametersPresenceOffset = 266;
