#include "sim/model.h"

namespace sim {
std::string answer() { return "42"; }
}  // namespace sim
