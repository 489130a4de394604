// IOCTL_STORAGE_QUERY_PROPERTY on an adapter's node. The input is a
// STORAGE_PROPERTY_QUERY: the property id (32-bit) at 0, the query type
// (32-bit) at 4 (0 standard, 1 exists), additional parameters at 8.
//
// A miniport driver's adapter has the miniport property (id 5): the exists
// query succeeds. Properties the adapter does not report, and standard
// queries of properties without a descriptor here, are not supported.
#include "sim/storage/bytes.h"
#include "sim/storage/driver_interfaces.h"

namespace sim::storage {
namespace {

constexpr std::uint32_t kIoctlStorageQueryProperty = 0x002D1400;
constexpr std::uint32_t kErrorNotSupported = 50;
constexpr std::uint32_t kStorageMiniportProperty = 5;
constexpr std::uint32_t kPropertyExistsQuery = 1;

bool query(IoControl& r) {
    if (!r.in || r.inSize < 12) {
        r.error = kErrorInvalidParameter;
        return false;
    }
    std::uint32_t property = le32(r.in), type = le32(r.in + 4);
    if (property == kStorageMiniportProperty && type == kPropertyExistsQuery) {
        r.bytesReturned = 0;
        return true;
    }
    r.error = kErrorNotSupported;
    return false;
}

}  // namespace

void installStorageQuery(AdapterModel& adapter) { adapter.setHandler(kIoctlStorageQueryProperty, query); }

}  // namespace sim::storage
