#pragma once
// "OPERATION_DISCOVER_SLOTS" on the server: one Schema::Slot per SMBIOS
// system-slot structure (type 9), read afresh at each run
// (readers/server_smbios_info_publisher.h). Always succeeds; without a
// table it publishes nothing.
//
// Slot attributes, from the structure's formatted area (fields that the
// structure is too short to hold are not published):
//   04h designation (string)   ATTR_NAME_SLOT_DESIGNATION (not when empty)
//   07h current usage          ATTR_NAME_SLOT_IN_USE (04h: in use)
//   05h slot type              ATTR_NAME_SLOT_TYPE
//   09h slot id (word)         ATTR_NAME_SLOT_ID
//   0Fh bus                    ATTR_NAME_SLOT_BUS
//   10h device/function        ATTR_NAME_SLOT_DEVICE_FUNCTION (the whole byte)
//   0Dh segment group (word)   ATTR_NAME_SLOT_SEGMENT_NUMBER
#include "varn/operations/discovery/discover_operation.h"
#include "varn/schema/server.h"

namespace Operations {

class DiscoverSlot : public DiscoverOperation<DiscoverSlot>, public Schema::VisitorServer {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_SLOTS";
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::Server& server) override;
};

}  // namespace Operations
