#pragma once
// The header our firmware images begin with: the 8-byte mark "CVXFWIMG",
// the whole image's length (4 bytes, big-endian), the firmware revision the
// image holds (8 ASCII characters padded with blanks), the product it is
// for (40 characters) and 4 zero bytes. A device that takes the image runs
// (or holds) that revision afterwards, whatever the file's name says.
//
// Every class of image this package carries (a controller's, a drive's, an
// enclosure processor's) begins with it. An enclosure processor's image may
// be Motorola S-record text instead: the image its data records describe
// starts at the lowest address they place a byte at, with the header as a
// binary image holds it.
#include <cstdint>
#include <string>

namespace hal {
class DeviceBase;
}

// What an image's header says, as far as it could be read.
struct FirmwareImageHeader {
    bool read = false;     // the mark and the revision field stand whole
    std::string revision;  // the revision field's 8 bytes as they stand
    // Why no header was read, as a phrase that follows "FW Image <path> "
    // ("does not begin with the mark CVXFWIMG ..."); empty when read.
    std::string fault;
};

// The header at the start of the image, or, where the image is S-record
// text (after at most two line ends, "S" and a record type), at the start
// of the image its data records describe.
FirmwareImageHeader readFirmwareImageHeader(const std::uint8_t* data, std::uint64_t size);

// Why an image whose revision field holds revision (its 8 bytes) is not
// firmware of version, as the package writes it: the field holds the
// version exactly, then blanks or NULs alone ("05.20" is not "5.20", nor
// "ZJ5.20", which the version rules read as 5.20, and which the refusal
// says were not written as the package writes its version). A phrase that
// follows "FW Image <path> "; empty when it is.
std::string firmwareImageRevisionFault(const std::string& revision, const std::string& version);

// Both: why the image may not be flashed as firmware of version (no header
// that can be read, or one that names other firmware); empty when it may.
std::string firmwareImageHeaderFault(const std::uint8_t* data, std::uint64_t size, const std::string& version);

// Whether the images of the device's class carry the header: those of
// every flash device (controllers and host bus adapters, drives, enclosure
// processors); a device of no flash class takes no image of ours.
bool firmwareImagesCarryTheHeader(const hal::DeviceBase* device);
