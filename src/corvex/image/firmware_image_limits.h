#pragma once
// The largest firmware image each kind of flash device can take, from what
// its flash roads can carry. An image file beyond it is refused before a
// byte of it is read into memory.
//
// - Controllers (array controllers and host bus adapters): the controller
//   flash moves the image into the collect buffer in segments of 16 KiB
//   numbered by a 16-bit index and count: 65535 x 16384 = 1,073,725,440
//   bytes.
// - Enclosure processors (SEPs): WRITE BUFFER, whose buffer offset has 24
//   bits, so the last piece starts at FFFFFFh at most. A raw image goes in
//   pieces of the transfer size (4 KiB): 16 MiB; S-record text in pieces of
//   whole records gathered up to 11264 characters plus one record (at most
//   516): less than 16 MiB + 12 KiB. The cap is 16 MiB + 16 KiB.
// - Drives: a direct WRITE BUFFER (SAS drives, and NVMe drives through the
//   disk class driver) carries 16 MiB (24-bit offset, 32 KiB segments; one
//   command below 16 MiB for modes 05h and 0Ah); a Fenrik image the
//   controller holds, 255 chunks of 32 KiB (8,355,840 bytes with its header
//   and instructions); ATA DOWNLOAD MICROCODE a 16-bit count of 512-byte
//   blocks: 65535 x 512 = 33,553,920 bytes, the largest of them.
#include <cstdint>
#include <string>

namespace hal {
class DeviceBase;
}

extern const std::uint64_t kLargestControllerImage;
extern const std::uint64_t kLargestSepImage;
extern const std::uint64_t kLargestDiskImage;

// The largest image for the device's kind; the largest of all kinds for a
// device that is not a flash device.
std::uint64_t largestFirmwareImage(const hal::DeviceBase* device);

// "controller", "SEP" or "drive"; "device" for a device that is not a flash
// device.
std::string firmwareImageKindName(const hal::DeviceBase* device);
