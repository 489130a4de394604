#pragma once
// Surface analysis, MNP delay and the smallest strip sizes of a controller.
//
// Identify reply (little-endian): byte 0 configured logical drives (255:
// the word at 154); dword 184 bit 11 no surface analysis value; words 385
// and 387 the smallest strip sizes for RAID 0 and 1 and for parity RAID.
// SENSE SURFACE STATUS (70h): word 100 the raw delay (1 also means
// aggressive mode); dword 1430 the valid length, the parallel scan bytes
// 1446 (maximum) and 1447 (current) counting only above 1447.
// SENSE MNP STATUS (72h): word 4 the MNP delay (60 when the controller has
// no logical drive).
#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

// Sets the two minimum strip sizes when "ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED"
// is true; otherwise touches nothing.
void publishMinimumStripSizes(Schema::ArrayController& controller, Schema::ReplyBytes identify);
void publishSurfaceStatus(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                          Schema::ReplyBytes surfaceStatus);
// Publishes the MNP delay on a controller with VOD support or software RAID.
void publishMNPStatus(Schema::ArrayController& controller, Schema::ReplyBytes identify, Schema::ReplyBytes mnpStatus);

}  // namespace Operations
