#pragma once
// The steps of the controller information operation
// (read_array_controller_info.cpp) and the feature-page readers
// (feature_page_dispatch.cpp) that are not built yet.
//
// Each is declared here with the name, the inputs and the place in the
// operation it has for good, and each does nothing yet: it sends no command
// and publishes no attribute (pending_controller_readers.cpp). A reader that
// is built moves its declaration to its own header, next to its own file,
// and its empty body leaves pending_controller_readers.cpp; the callers stay
// as they are.
#include <cstdint>
#include <string>

#include "varn/common/shared_ptr.h"
#include "varn/core/capability.h"
#include "varn/core/device.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

using Schema::ReplyBytes;

}  // namespace Operations
