#pragma once
// The request record of an SMP command: defined beside the SMP command that
// fills it (varn/commands/smp_request.h).
#include "varn/commands/smp_request.h"
