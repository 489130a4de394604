/*
 * Passes the text of sim::answer on as the platform's answer.
 */
#include "platform/files.h"

#include <unistd.h>

#include "sim/model.h"

namespace platform {
std::string readAnswer() { return sim::answer(); }
}  // namespace platform
