/*
 * Holds a device record whose id is filled by answerText at construction.
 */
#pragma once
#include "runtime/text.h"

struct Device {
    std::string id = answerText();
};
