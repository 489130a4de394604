// The command trace lines of the BMIC, SCSI, CISS and CSMI paths: their
// exact text, their categories, and their place around the command.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "storage_server.h"
#include "varn/commands/bmic_request.h"
#include "varn/sysmod/command_entry_points.h"
#include "varn/sysmod/command_trace.h"
#include "varn/sysmod/csmi_request_context.h"

namespace {

using namespace Interface::SysMod;
using namespace Interface::SysMod::Command;
using testsupport::CapturedLog;

// The lines of a captured log without their time stamps.
std::vector<std::string> messages(const CapturedLog& log) {
    // Only text closed by a newline becomes an entry. An unfinished last line is dropped, so the
    // log has to end in a newline for its last message to be seen.
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = log.text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = log.text.substr(start, end - start);
        std::size_t stamp = line.find("] ");
        // The stamp is cut after the first "] ", so "[x] BMIC(11)" gives "BMIC(11)". An empty line
        // is kept as it is, since reading index 0 of an empty std::string yields a null character.
        out.push_back(line[0] == '[' && stamp != std::string::npos ? line.substr(stamp + 2) : line);
    }
    return out;
}

// Matches whole lines, not parts of them, and is meant for checks where the position in the log
// does not matter.
bool has(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

// Values that are none of the four directions give an empty word rather than a null pointer, so
// they can be printed without a check. The "Dir:," line in the next test comes from this.
TEST(CommandTrace, DirectionWords) {
    EXPECT_STREQ(DirectionWord(DataIn), "In");
    EXPECT_STREQ(DirectionWord(DataOut), "Out");
    EXPECT_STREQ(DirectionWord(DataBoth), "InOut");
    EXPECT_STREQ(DirectionWord(NoData), "None");
    EXPECT_STREQ(DirectionWord(1), "");
    EXPECT_STREQ(DirectionWord(3), "");
}

TEST(CommandTrace, LinesOfEachFormInTheirCategory) {
    Common::resetDebugLogForTesting();
    auto bmic = std::make_shared<CapturedLog>();
    auto scsi = std::make_shared<CapturedLog>();
    auto csmi = std::make_shared<CapturedLog>();
    // Each stream takes one category bit. A line traced under the wrong category would then be
    // missing from one list below and extra in another.
    Common::addDebugOutputStream(0x10, bmic);
    Common::addDebugOutputStream(0x20, scsi);
    Common::addDebugOutputStream(0x40, csmi);

    BMICRequest request{};
    request.direction = DataIn;
    request.opcode = 0x11;
    request.block = 0x0102A0FF;
    request.dataLength = 512;
    // A nonzero request parameter is printed as a block count in place of the byte count:
    // "(Blocks)8", not 512. Set back to 0 below, the line falls back to "DBS:512".
    request.requestParameter = 8;
    TraceBMICRequest(request);
    request.requestParameter = 0;
    request.direction = 3;
    TraceBMICRequest(request);
    TraceBMICStatus(request, true);
    // The status line carries the opcode alone, without the block. 0x0A checks that it is padded
    // to two hex digits.
    request.opcode = 0x0A;
    TraceBMICStatus(request, false);

    // One byte longer than the trace may show. 0x7E is the sixteenth byte and the last one
    // expected in the text; 0x99 must not appear.
    std::uint8_t cdb[17] = {0x12, 0x01, 0x83, 0x00, 0xFC, 0x00, 0xAB, 0xCD, 0xEF, 0x10, 0, 0, 0, 0, 0, 0x7E, 0x99};
    SCSIRequest s;
    s.direction = DataIn;
    s.cdb = cdb;
    s.cdbLength = 6;
    s.dataLength = 252;
    s.senseLength = 32;
    s.scsiStatus = 2;
    // The SCSI status line takes its LLCode from this field, while the CISS and CSMI status calls
    // below are handed theirs as an argument.
    s.lowLevelStatus = 0x1F;
    TraceSCSIRequest(s);
    TraceSCSIStatus(s, false);
    TraceCISSRequest(s);
    TraceCISSStatus(s, true, 0);
    TraceCISSStatus(s, false, 0x1F);
    s.cdbLength = 17;  // at most 16 bytes are shown
    s.direction = DataBoth;
    TraceCISSRequest(s);
    CSMIAddress address;
    address.phy = 0x1A;
    // These bytes are printed in the order they are stored, giving 5000C5001234ABCD, and the phy
    // is printed in hex as 1A.
    const std::uint8_t sas[8] = {0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0xAB, 0xCD};
    std::memcpy(address.sasAddress, sas, 8);
    s.cdbLength = 6;
    s.direction = NoData;
    TraceCSMIRequest(address, s);
    // The code passed here differs from the request's own 0x1F, so LLCode:000004D2 shows that the
    // argument is what gets printed. The bStatus of 2 still comes from the request.
    TraceCSMIStatus(s, false, 0x4D2);

    // Comparing the whole list checks the order of the lines too, and that no further line was
    // written.
    EXPECT_EQ(messages(*bmic), (std::vector<std::string>{
                                   "BMIC(11,0102A0FF) Dir:In,DBS:(Blocks)8",
                                   "BMIC(11,0102A0FF) Dir:,DBS:512",
                                   "BMIC(11) Status:OK",
                                   "BMIC(0A) Status:Failed",
                               }));
    // The SCSI and CISS forms share category 0x20, so both arrive in this stream in the order of
    // the calls. A CISS line for a command that succeeded has no LLCode.
    EXPECT_EQ(messages(*scsi), (std::vector<std::string>{
                                   "SCSI(12018300FC00)",
                                   "SCSI(12018300FC00) Status:Failed,bStatus:2,LLCode:0x0000001F",
                                   "SCSIPT(12018300FC00) Dir:In,DBS:252,SBS:32",
                                   "SCSIPT(12018300FC00) Status:OK,DBS:252",
                                   "SCSIPT(12018300FC00) Status:Failed,LLCode:0x0000001F,DBS:252",
                                   "SCSIPT(12018300FC00ABCDEF1000000000007E) Dir:InOut,DBS:252,SBS:32",
                               }));
    EXPECT_EQ(messages(*csmi), (std::vector<std::string>{
                                   "CSMIPT(12018300FC00) Address:1A,5000C5001234ABCD,Dir:None,DBS:252,SBS:32",
                                   "CSMIPT(12018300FC00),Status:Failed,DBS:252,bStatus:2,LLCode:000004D2",
                               }));
    // Stamped lines of their own.
    EXPECT_EQ(bmic->text.compare(0, 1, "["), 0);
    EXPECT_EQ(bmic->text.back(), '\n');
    Common::resetDebugLogForTesting();
}

class CommandTraceOnTheRoad : public testsupport::StorageServer {};

TEST_F(CommandTraceOnTheRoad, EachPathTracesItsCommandAroundTheExchange) {
    std::uint8_t data[64] = {}, sense[32] = {};
    // BMIC to the controller through the CISS pass-through: the BMIC lines
    // around the CISS lines.
    BMICRequest bmic{};
    bmic.direction = DataIn;
    bmic.opcode = 0x20;
    bmic.block = 1;
    bmic.data = data;
    bmic.dataLength = 512;
    // The buffer has to hold the full 512 bytes of dataLength; the 64-byte array above would be
    // too short for this reply.
    std::vector<std::uint8_t> block(512);
    bmic.data = block.data();
    bmic.requestParameter = 1;
    EXPECT_TRUE(SendBMICCommand(address("ciss", "0", "CISS:0000000000000000"), bmic));  // block 1 of logical drive 0
    auto lines = messages(*log);
    // Gives the index of the first equal line, or -1. It holds lines by reference, so after each
    // later assignment to lines it searches the new log.
    auto at = [&](const std::string& line) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == line) return static_cast<int>(i);
        return -1;
    };
    int request = at("BMIC(20,00000001) Dir:In,DBS:(Blocks)1");
    // The BMIC request wrapped in a CDB: 26, drive 00, block 00000001, BMIC opcode 20, then 0001.
    // That last count is the request parameter of one block, not the 512 bytes.
    int ciss = at("SCSIPT(26000000000120000100) Dir:In,DBS:512,SBS:0");
    int cissStatus = at("SCSIPT(26000000000120000100) Status:OK,DBS:512");
    int status = at("BMIC(20) Status:OK");
    // With the first index known to be at least 0, the strict comparisons that follow also prove
    // the other three lines were found, since a missing one would be -1.
    EXPECT_GE(request, 0);
    EXPECT_GT(ciss, request);
    EXPECT_GT(cissStatus, ciss);
    EXPECT_GT(status, cissStatus);

    // A SCSI command through the routing: the SCSI lines around the
    // protocol line and the CSMI lines.
    log->text.clear();
    // Byte 4 asks for 36 bytes (24h), fewer than the 64-byte buffer offered below.
    std::uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
    SCSIRequest scsi;
    scsi.direction = DataIn;
    scsi.cdb = inquiry;
    scsi.cdbLength = 6;
    scsi.data = data;
    scsi.dataLength = 64;
    scsi.sense = sense;
    scsi.senseLength = sizeof sense;
    EXPECT_TRUE(SendSCSICommand(address("pqi", "3", "CSMI:2:5000C50000000001"), scsi));
    lines = messages(*log);
    EXPECT_EQ(at("SCSI(120000002400)"), 0);
    EXPECT_EQ(at("Protocol (CSMI) Address: CSMI:2:5000C50000000001"), 1);
    EXPECT_GT(at("CSMIPT(120000002400) Address:02,5000C50000000001,Dir:In,DBS:64,SBS:32"), 1);
    // The request line showed the 64 bytes offered; the status line shows the 36 that came back.
    EXPECT_GT(at("CSMIPT(120000002400),Status:OK,DBS:36,bStatus:0,LLCode:00000000"), 2);
    // The closing SCSI line must be the very last one, so nothing is traced after the command has
    // ended.
    EXPECT_EQ(at("SCSI(120000002400) Status:OK,bStatus:0,LLCode:0x00000000"), static_cast<int>(lines.size()) - 1);

    // A CISS exchange the driver fails.
    machine->storage().addFault("ciss", sim::storage::Fault{sim::storage::Fault::On::IoControl, 5,
                                                            platform::kIoctlScsiMiniport, 1});
    log->text.clear();
    // Set to the length the INQUIRY asks for, which is the DBS value expected in the failed status
    // line.
    scsi.dataLength = 36;
    EXPECT_FALSE(SendSCSICommand(address("ciss", "0", "CISS:0000000000000041", "CISS:0000000000000000"), scsi));
    lines = messages(*log);
    EXPECT_TRUE(has(lines, "SCSIPT(120000002400) Status:Failed,LLCode:0x00000005,DBS:36"));
    // The driver's error 5 reaches the SCSI line as LLCode, while bStatus stays 0 because the
    // exchange brought back no SCSI status.
    EXPECT_TRUE(has(lines, "SCSI(120000002400) Status:Failed,bStatus:0,LLCode:0x00000005"));

    // Without a debug log nothing is written.
    Common::resetDebugLogForTesting();
    // The test still holds the stream after the reset, so its text can be read. It is emptied
    // first so that only output from the next command could be found.
    log->text.clear();
    EXPECT_TRUE(SendSCSICommand(address("ciss", "0", "CISS:0000000000000041", "CISS:0000000000000000"), scsi));
    EXPECT_EQ(log->text.find("SCSIPT"), std::string::npos);
}

}  // namespace
