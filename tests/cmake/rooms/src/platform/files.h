/*
 * Declares readAnswer without including the sim header it is built on.
 */
#pragma once
#include <string>

namespace platform {
std::string readAnswer();
}
