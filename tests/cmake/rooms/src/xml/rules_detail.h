#pragma once
#include "runtime/text.h"
