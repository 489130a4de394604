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

// ---- steps of the controller information operation -----------------------

// Identify-controller information.
void publishIdentifyControllerInfo(Schema::ArrayController& controller, ReplyBytes identify, ReplyBytes featurePages,
                                   bool featurePagesInUse);
// Subsystem information.
void publishSubsystemInformation(Schema::ArrayController& controller, ReplyBytes subsystem);
// Cache status, and backup power and green backup.
void publishCacheStatus(Schema::ArrayController& controller, ReplyBytes cache, ReplyBytes identify,
                        ReplyBytes subsystem, ReplyBytes featurePages, bool featurePagesInUse);
void publishBackupPowerStatus(Schema::ArrayController& controller, ReplyBytes cache);
// Controller parameters (the text argument is always empty).
void publishControllerParameters(Schema::ArrayController& controller, ReplyBytes identify, ReplyBytes parameters,
                                 ReplyBytes subsystem, const std::string& text, ReplyBytes featurePages,
                                 bool featurePagesInUse);

// ---- feature-page readers (feature_page_dispatch.h gives their order) -----

void publishSplitCacheFeatures(Schema::ArrayController& controller, ReplyBytes identify, ReplyBytes featurePages,
                               bool featurePagesInUse);
void publishNoBatteryWriteCacheSupport(Schema::ArrayController& controller, ReplyBytes identify,
                                       ReplyBytes featurePages, bool featurePagesInUse);

}  // namespace Operations
