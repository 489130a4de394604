#pragma once
// NVMe identify data, the SMART / health log and the firmware slot log of an
// NVMe drive that the system presents as a disk, read through the system's
// own NVMe support: a storage property query of the adapter's protocol-specific property on the
// disk's node. No vendor driver interface is needed.
//
// Each reader takes the disk interface path (field 4 of the drive's
// address) and a caller-owned buffer from one of the two allocators, and
// answers true when it filled the buffer. On any failure the buffer stays as
// it was; a reply whose header does not match the request, or whose key
// fields are zero, counts as a failure. Nothing is logged.
#include <cstddef>
#include <string>

#include "varn/common/copy_ptr.h"

namespace Core::SysMod {

inline constexpr std::size_t kNVMELogPageBytes = 512;
inline constexpr std::size_t kNVMEIdentifyBytes = 4096;

// Zero-filled byte buffers of 512 bytes (a log page) and 4096 bytes
// (identify data).
Common::copy_ptr<unsigned char> allocateNVMELogPageBuffer();
Common::copy_ptr<unsigned char> allocateNVMEIdentifyBuffer();

// Log page 02h. Accepted when the descriptor's version and size are 48 and
// the data lies at offset 40 with a length of 512.
bool ReadNVMEHealthLog(Common::copy_ptr<unsigned char>& buffer, const std::string& diskPath);
// Log page 03h (firmware slot information), accepted as log 02h is.
bool ReadNVMEFirmwareSlotLog(Common::copy_ptr<unsigned char>& buffer, const std::string& diskPath);
// Identify CNS 1. Accepted at offset 40 with a length of 4096, when the PCI
// vendor id (bytes 0-1) and the number of namespaces (bytes 516-519) are
// not 0.
bool ReadNVMEIdentifyController(Common::copy_ptr<unsigned char>& buffer, const std::string& diskPath);
// Identify CNS 0 of namespace 1. Accepted at offset 40 with a length of
// 4096, when the namespace size (bytes 0-7) is not 0.
bool ReadNVMEIdentifyNamespace(Common::copy_ptr<unsigned char>& buffer, const std::string& diskPath);

}  // namespace Core::SysMod
