/*
 * Declares the function that gives the fixed text "42".
 */
#pragma once
#include <string>

namespace sim {
std::string answer();
}
