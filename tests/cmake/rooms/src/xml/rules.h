#pragma once
#include <outside.h>

#include "devices/device.h"
#include "platform/files.h"
#include "rules_detail.h"
