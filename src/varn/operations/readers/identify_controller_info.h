#pragma once
// What the IDENTIFY CONTROLLER reply (11h, 1024 bytes) says of a controller
// beyond its versions: drive and logical-drive counts, stripe and memory
// sizes, the feature bits of the older families, paths and recovery ROM,
// firmware build, tag, compile stamp and part number, hardware, CPLD and
// CPU revisions, the NVRAM checksum status and the drive-firmware image
// format the controller takes. It also has the controller take its RAID
// capabilities and RAID-mode flag from the replies, and runs the encryption
// reader (controller_encryption_info.h) with the same replies.
//
// Identify reply (little-endian; texts cut at their first NUL):
//   0    byte   configured logical drives (255: the word at 154)
//   30   byte   first swapped-cable byte      114  byte  second one
//   36   byte   CPU revision                  40   byte  hardware revision letter
//   53   byte   drives per port (0: 256)      111  byte  CPLD revision
//   54   16     first physical-drive bitmap   70   16    second one (up to 128 drives)
//   113  byte   0 for the ZMR flag            115  byte  bit 0 licence keys full, bit 3 licence keys
//   120  byte   family feature bits 0-7       121  byte  bits 0-2 family feature bits 8-10
//   129  4      inactive firmware revision    133  byte  bit 0 image B, bit 4 no recovery ROM, bit 5 ZMR
//   143  word   memory size / 2048            148  4     drive-firmware image version
//   152  word   maximum logical volumes       158  word  maximum drives per array
//   162  word   offset of the first bitmap    164  word  offset of the second (above 128 drives)
//   184  dword  flags: bits 5, 6, 8, 9, 10-12, 17, 28 (see the .cpp)
//   190  word   firmware build                192  dword maximum safe full stripe / 2048
//   228, 230, 232  words  largest stripe sizes (RAID 0/1, 4/5, 6)
//   240  dword  valid reply bytes             244  24    compile stamp
//   268  dword  extended flags: bits 0-1 NVRAM checksum, bit 7 TOFU
//   276  4      option ROM revision           280  word  option ROM build
//   286  dword  bit 29: build and tag not valid
//   290, 291    PCIe generation and width     293  32    part number    325  32  tag
#include <array>

#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

// Controllers whose licence keys depend on SSD caching (of the Porvath,
// Gontra and Nuvrel families).
inline constexpr std::array<const char*, 15> LicenseKeyRestrictedControllerNames = {
    "ATTR_VALUE_CONTROLLER_NAME_PORVATH_K001", "ATTR_VALUE_CONTROLLER_NAME_PORVATH_K002",
    "ATTR_VALUE_CONTROLLER_NAME_PORVATH_K003", "ATTR_VALUE_CONTROLLER_NAME_PORVATH_K004",
    "ATTR_VALUE_CONTROLLER_NAME_PORVATH_K005", "ATTR_VALUE_CONTROLLER_NAME_PORVATH_K006",
    "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K001",  "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K002",
    "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K003",  "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K004",
    "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K005",  "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K006",
    "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K007",  "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G001",
    "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G002",
};

// Publishes the identify attributes (the RAID-only ones while the
// controller is in RAID mode, as SetRAIDCapabilities leaves it) and runs
// the encryption reader in the middle. Reads no byte beyond the reply.
void publishIdentifyControllerInfo(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                   Schema::ReplyBytes featurePages, bool featurePagesInUse);

}  // namespace Operations
