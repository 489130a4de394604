#pragma once
// What the array information operation reads of an array's physical drives.
//
// IDENTIFY PHYSICAL DRIVE (15h, 3072 bytes, little-endian), sent to each
// data drive through the array with a result of its own:
//   2     word   logical block size
//   4     dword  total blocks (FFFFFFFFh: the qword at 122 on a controller
//                that supports drives over 2 TiB)
//   8     dword  blocks reserved by the controller
//   102   byte   last failure reason (25h: hot-plug drive-type mix)
//   103   byte   bit 0 the drive is usable
//   1222  byte   bit 4 the drive is being erased
//   1795  byte   e: a physical block holds 2^e logical blocks
//   2554  dword  managed-SED flags: bit 0 managed SED, bit 13 Opal, bit 14
//                Enterprise
#include "varn/common/operation_return.h"
#include "varn/schema/array.h"

namespace Operations {

// Publishes the per-drive capacity and reserved blocks (of the smallest
// data drive), the block size, alignment, interface and recording
// technology, the hot-plug error and the managed-SED type of the array;
// answers whether every data drive answered and is usable. Sets erasing
// when a data drive is being erased (never clears it). With unread given, a
// data drive whose identify failed or came back without its identity is
// passed over (it counts neither way) and its failed read is put in unread.
bool readArrayPhysicalDriveInfo(Schema::Array& array, bool& erasing, Core::OperationReturn* unread = nullptr);

// Some data drive of the array (below its owning controller) is on the boot
// connector.
bool hasDataDriveOnBootConnector(Schema::Array& array);
// Some data drive of the array failed due to a predictive spare rebuild.
bool hasDataDriveFailedDueToPSA(Schema::Array& array);
// No spare drive of the array holds fewer blocks than the array's per-drive
// capacity (true without spares).
bool areSpareDrivesLargeEnough(Schema::Array& array);

}  // namespace Operations
