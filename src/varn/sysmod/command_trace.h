#pragma once
// The command trace lines of the BMIC, SCSI, CISS and CSMI paths in the
// library's debug log. Each writer does nothing (and formats nothing) while
// the debug log is off; otherwise it writes one stamped line for its
// category: BMIC 10h, SCSI and CISS 20h, CSMI 40h. Byte strings are
// upper-case hexadecimal pairs without separators; a 32-bit status is eight
// hexadecimal digits; other numbers are decimal.
#include <cstdint>
#include <string>

#include "varn/commands/bmic_request.h"
#include "varn/sysmod/command_entry_points.h"

namespace Interface::SysMod::Command {

struct CSMIAddress;

// "In" (0), "Out" (2), "InOut" (4), "None" (5); empty for any other.
const char* DirectionWord(std::uint32_t direction);

// "BMIC(11,00000000) Dir:In,DBS:1024", or ",DBS:(Blocks)8" when the request
// parameter is not 0.
void TraceBMICRequest(const BMICRequest& request);
// "BMIC(11) Status:OK" or "Failed".
void TraceBMICStatus(const BMICRequest& request, bool result);
// "SCSI(<CDB>)".
void TraceSCSIRequest(const SCSIRequest& request);
// "SCSI(<CDB>) Status:OK,bStatus:0,LLCode:0x00000000".
void TraceSCSIStatus(const SCSIRequest& request, bool result);
// "SCSIPT(<CDB>) Dir:In,DBS:36,SBS:32".
void TraceCISSRequest(const SCSIRequest& request);
// "SCSIPT(<CDB>) Status:OK,DBS:36", or "Status:Failed,LLCode:0x0000001F,DBS:36".
void TraceCISSStatus(const SCSIRequest& request, bool result, std::uint32_t lowLevelStatus);
// "CSMIPT(<CDB>) Address:05,5000C50012345678,Dir:In,DBS:36,SBS:32".
void TraceCSMIRequest(const CSMIAddress& address, const SCSIRequest& request);
// "CSMIPT(<CDB>),Status:OK,DBS:36,bStatus:0,LLCode:00000000".
void TraceCSMIStatus(const SCSIRequest& request, bool result, std::uint32_t lowLevelStatus);

}  // namespace Interface::SysMod::Command
