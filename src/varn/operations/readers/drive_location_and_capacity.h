#pragma once
// Three small helpers of the drive readers and of drive discovery: where a
// drive sits relative to the controller's memory, the block count of the
// capacity a drive is sold with, and the IDE channels of an adapter.
#include <string>

#include "varn/common/list.h"
#include "varn/common/shared_ptr.h"
#include "varn/core/device.h"

namespace Operations {

// "ATTR_VALUE_LOCATION_HINT_FARTHEST_FROM_MEMORY" for bay "6" and
// "ATTR_VALUE_LOCATION_HINT_CLOSEST_TO_MEMORY" for bay "7" of box "0" behind
// a controller named "ATTR_VALUE_CONTROLLER_NAME_VASKRO";
// "ATTR_VALUE_LOCATION_HINT_NONE" for every other drive.
std::string getLocationHint(Common::shared_ptr<Core::Device> controller, Core::Device& drive);

// The marketed block count of a drive, from its "ATTR_NAME_TOTAL_BLOCKS" and
// "ATTR_NAME_BLOCK_SIZE" (512 when absent): the table's value for a known
// count, else the capacity in decimal units cut to one decimal, taken in
// binary units, in blocks, rounded up to the next multiple of ten (a
// multiple of ten goes up by ten). Empty without a total block count, and
// for a block size of 0.
std::string getMarketingBlockCount(Core::Device& drive);

// The IDE channels (and the disks on them) of the adapter at the address,
// through the command cache. The disks found but not read are not among
// them: they go to `unread` when it is given (their unread addresses,
// Interface::SysMod::Discovery::unreadDiskAddress).
Common::list<std::string> getIDEChannelList(const std::string& address, Common::list<std::string>* unread = nullptr);

}  // namespace Operations
