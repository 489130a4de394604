#pragma once
// Perform Device Management (BMIC 9Ah, data out, 8 bytes little-endian):
//   0  u32  action; 1 asks the controller to query a device again
//   4  i32  the device number, -1 (FFFFFFFFh) for the controller itself
// The controller keeps the device numbers it was asked to query again, in
// order, so that tests can see each request.
#include <cstdint>
#include <vector>

namespace sim::storage {

struct DeviceManagement {
    std::vector<std::int32_t> requeried;
};

}  // namespace sim::storage
