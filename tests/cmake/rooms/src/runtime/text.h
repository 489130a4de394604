/*
 * Gives devices their text by a call down to the platform.
 */
#pragma once
#include <string>

#include "platform/files.h"

inline std::string answerText() { return platform::readAnswer(); }
