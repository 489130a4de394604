// The controller reader steps that are not built yet: each does nothing
// (no command, no attribute) until its own file replaces it. Building one:
// delete its body here and its declaration from pending_controller_readers.h,
// and add its own header and file.
#include "varn/operations/readers/pending_controller_readers.h"

namespace Operations {

}  // namespace Operations
