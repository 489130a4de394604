/*
 * Formats numbers for the descriptors' refusal messages, with or without the "0x" prefix.
 */
#include "corvex/hal/command/cdb_interface.h"

#include "corvex/runtime/text_helpers.h"

namespace hal {

std::string cdbHexDigits(std::uint64_t value) { return Corvex::toHexString(static_cast<std::int64_t>(value), true); }

std::string cdbModeText(std::uint64_t value) { return "0x" + cdbHexDigits(value); }

}  // namespace hal
