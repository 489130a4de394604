// The controller reader steps that are not built yet: each does nothing
// (no command, no attribute) until its own file replaces it. Building one:
// delete its body here and its declaration from pending_controller_readers.h,
// and add its own header and file.
#include "varn/operations/readers/pending_controller_readers.h"

namespace Operations {

// ---- steps of the controller information operation -----------------------

void publishIdentifyControllerInfo(Schema::ArrayController&, ReplyBytes, ReplyBytes, bool) {}
void publishSubsystemInformation(Schema::ArrayController&, ReplyBytes) {}
void publishCacheStatus(Schema::ArrayController&, ReplyBytes, ReplyBytes, ReplyBytes, ReplyBytes, bool) {}
void publishBackupPowerStatus(Schema::ArrayController&, ReplyBytes) {}
void publishControllerParameters(Schema::ArrayController&, ReplyBytes, ReplyBytes, ReplyBytes, const std::string&,
                                 ReplyBytes, bool) {}

// ---- feature-page readers ---------------------------------------------------

void publishSplitCacheFeatures(Schema::ArrayController&, ReplyBytes, ReplyBytes, bool) {}
void publishNoBatteryWriteCacheSupport(Schema::ArrayController&, ReplyBytes, ReplyBytes, bool) {}

}  // namespace Operations
