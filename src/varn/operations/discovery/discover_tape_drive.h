#pragma once
// "OPERATION_DISCOVER_TAPE_DRIVES": the sequential-access, write-once and
// optical devices behind an array controller (peripheral types 01h, 04h,
// 07h), one Schema::TapeDrive each, below the drive cage that holds it or
// else below the controller.
//
// Which tape drives a parent keeps (the working map, one bit per device
// number):
//   - a controller: the tape maps of its occupied buses (SENSE BUS
//     PARAMETERS 65h per bus, tape map at 232 / offset at 407) name the
//     drives that sit in cages; the controller keeps every other one;
//   - a drive cage: with IDENTIFY CONTROLLER byte 53 zero, the cage's own
//     bay map; otherwise the sixteen device numbers from
//     (port index x (byte 53 >> 4) + box index) x 16, those of them the map
//     can hold (a base past the map claims none).
//
// Per drive: the pass-through special inquiry (92h, 802 bytes) gives the
// type (280, bit 7 ignored), the inquiry texts (22 vendor, 30 product, 46
// revision, 284 serial, 554/562/578 the second vendor, product, revision)
// and the TEMQ state (14 low five bits = 5 with "DR-" at 58, vendor
// "TOLVEK  " or "ZJ      "); IDENTIFY PHYSICAL DRIVE (15h) its location and
// paths (112 port, 114 box, 115 bay, 142 WWID, 1736/1737 good/failed path
// masks, 1738 active path, 1739 + 2i, 1755 + i, 1951 + 8k).
#include <cstdint>
#include <string>

#include "varn/operations/discovery/discover_operation.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/drive_cage.h"
#include "varn/schema/drive_map.h"
#include "varn/schema/reply_fields.h"

class BMICDevice;

namespace Operations {

// The bits a drive cage claims when identify byte 53 (h) is not zero: the
// sixteen device numbers from (port x (h >> 4) + box) x 16 that lie inside
// the map. The base is computed without wrapping.
void claimCageDeviceNumbers(Schema::DriveMap& map, std::uint8_t boxesPerPortByte, std::uint8_t portIndex,
                            std::uint8_t boxIndex);

// "ATTR_VALUE_TEMQ_MODE_..." of a special-inquiry reply.
std::string temqMode(Schema::ReplyBytes inquiry);

class DiscoverTapeDrive : public Schema::VisitorArrayController,
                          public Schema::VisitorDriveCage,
                          public DiscoverOperation<DiscoverTapeDrive> {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_TAPE_DRIVES";
    using Core::DeviceOperation::visit;

    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    // Below a cage without an array controller above it nothing is sent
    // and the result is a success.
    Core::OperationReturn visit(Schema::DriveCage& cage) override;
    // Unavailable while the controller performs an online firmware
    // activation.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    // The worker: parent is the controller itself (cage null) or one of its
    // cages; commands go through the parent's BMIC interface.
    Core::OperationReturn discover(Core::Device& parent, BMICDevice& bmic, Schema::ArrayController& controller,
                                   const Schema::DriveCage* cage);
};

}  // namespace Operations
