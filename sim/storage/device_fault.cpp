/*
 * Turns one entry of a scenario's fault list into a DeviceFault and tests whether that fault
 * applies to a command. The reader takes the reply kind first, because it decides which of the
 * later members are required or looked at, and calls finish() after the last of them. CDB commands
 * and ATA commands go through separate matchers, so a fault meets one kind or the other. Both
 * matchers are const: they test the remaining count but leave it, and the number of commands to
 * let through first, to their caller.
 */
#include "sim/storage/device_fault.h"

#include <nlohmann/json.hpp>

#include <csignal>

#include "sim/storage/scsi_sense.h"

namespace sim::storage {
namespace {

// Spaces are dropped wherever they stand, so "70 00 05" and "700005" both give the bytes 70h, 00h,
// 05h.
std::vector<std::uint8_t> hexBytes(ScenarioObject& o, std::string_view name) {
    std::string text = o.requiredText(name);
    std::vector<std::uint8_t> bytes;
    std::string digits;
    for (char c : text)
        if (c != ' ') digits.push_back(c);
    // Checked before converting, since stoul stops quietly at the first character that is no
    // hexadecimal digit: "1g" would become 1.
    if (digits.empty() || digits.size() % 2 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        o.fail(name, "needs pairs of hexadecimal digits");
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    if (bytes.size() > 252) o.fail(name, "holds more than 252 bytes");
    return bytes;
}

}  // namespace

// An absent filter matches everything and given filters must all hold, so a fault naming neither
// opcode also takes an empty CDB.
bool DeviceFault::matches(const std::vector<std::uint8_t>& cdb) const {
    if (remaining == 0 || ataCommand) return false;
    if (opcode && (cdb.empty() || cdb[0] != *opcode)) return false;
    // The size test comes first because byte 6 is read. With bmicOpcode 11h, the CDB 26 00 00 00
    // 00 00 11 matches; a one-byte CDB never does.
    if (bmicOpcode && (cdb.size() < 7 || (cdb[0] != 0x26 && cdb[0] != 0x27) || cdb[6] != *bmicOpcode)) return false;
    return true;
}

// A fault that names no ATA command matches none here, even though it may match every CDB.
bool DeviceFault::matchesAta(std::uint8_t command) const {
    return remaining != 0 && ataCommand && *ataCommand == command;
}

// These spellings are the ones readDeviceFault accepts for "reply"; keep the two lists in step.
const char* DeviceFault::name() const {
    switch (reply) {
    case Reply::CheckCondition: return "checkCondition";
    case Reply::Busy: return "busy";
    case Reply::TaskSetFull: return "taskSetFull";
    case Reply::ShortReply: return "shortReply";
    case Reply::TimeOut: return "timeOut";
    case Reply::TransportError: return "transportError";
    case Reply::Interrupt: return "interrupt";
    case Reply::Hold: return "hold";
    }
    return "";
}

DeviceFault readDeviceFault(ScenarioObject f) {
    DeviceFault fault;
    std::string reply = f.requiredText("reply");
    if (reply == "checkCondition") fault.reply = DeviceFault::Reply::CheckCondition;
    else if (reply == "busy") fault.reply = DeviceFault::Reply::Busy;
    else if (reply == "taskSetFull") fault.reply = DeviceFault::Reply::TaskSetFull;
    else if (reply == "shortReply") fault.reply = DeviceFault::Reply::ShortReply;
    else if (reply == "timeOut") fault.reply = DeviceFault::Reply::TimeOut;
    else if (reply == "transportError") fault.reply = DeviceFault::Reply::TransportError;
    else if (reply == "interrupt") fault.reply = DeviceFault::Reply::Interrupt;
    else if (reply == "hold") fault.reply = DeviceFault::Reply::Hold;
    else f.fail("reply", "is \"" + reply + "\", not one of \"checkCondition\", \"busy\", \"taskSetFull\", \"shortReply\", \"timeOut\", \"transportError\", \"interrupt\", \"hold\"");
    fault.opcode = f.optionalNumber<std::uint8_t>("opcode");
    fault.bmicOpcode = f.optionalNumber<std::uint8_t>("bmicOpcode");
    fault.ataCommand = f.optionalNumber<std::uint8_t>("ataCommand");
    if (fault.ataCommand && (fault.opcode || fault.bmicOpcode))
        f.fail("ataCommand", "does not go with \"opcode\" or \"bmicOpcode\"");
    if (fault.ataCommand && reply != "shortReply" && reply != "timeOut" && reply != "checkCondition")
        f.fail("ataCommand", "takes only \"shortReply\", \"timeOut\" and \"checkCondition\"");
    // Without "count" the fault gets -1, which the matchers do not take as spent; only 0 is.
    fault.remaining = f.number<int>("count", -1, 1, 1000000);
    fault.after = f.number<int>("after", 0, 0, 1000000);
    if (fault.reply == DeviceFault::Reply::CheckCondition) {
        if (!f.has("sense")) f.fail("sense", "is required for a check condition");
        // The sense is either a string of raw bytes, kept as given, or an object whose key, asc
        // and ascq are built into fixed-format sense.
        if (f.raw("sense")->is_string()) {
            fault.sense = hexBytes(f, "sense");
        } else {
            ScenarioObject sense = f.object("sense");
            auto key = sense.requiredNumber<std::uint8_t>("key", 0, 15);
            auto asc = sense.number<std::uint8_t>("asc", 0);
            auto ascq = sense.number<std::uint8_t>("ascq", 0);
            sense.finish();
            fault.sense = fixedSense(key, asc, ascq);
        }
    }
    if (fault.reply == DeviceFault::Reply::ShortReply) fault.bytes = f.requiredNumber<std::uint32_t>("bytes");
    // The upper limit of 3600 seconds gives 3,600,000 ms, well within 32 bits.
    if (fault.reply == DeviceFault::Reply::Hold)
        fault.holdMs = 1000 * f.requiredNumber<std::uint32_t>("seconds", 1, 3600);
    if (fault.reply == DeviceFault::Reply::TransportError)
        fault.error = f.number<std::uint32_t>("error", fault.error, 1, 0xFFFFFFFFu);
    if (fault.reply == DeviceFault::Reply::Interrupt) {
        const std::string signal = f.text("signal", "SIGINT");
        // Where the platform lacks SIGHUP or SIGQUIT, its branch drops out and the name ends in
        // the failure below.
        if (signal == "SIGINT") fault.signal = SIGINT;
        else if (signal == "SIGTERM") fault.signal = SIGTERM;
#ifdef SIGHUP
        else if (signal == "SIGHUP") fault.signal = SIGHUP;
#endif
#ifdef SIGQUIT
        else if (signal == "SIGQUIT") fault.signal = SIGQUIT;
#endif
        else f.fail("signal", "is \"" + signal + "\", not one of \"SIGINT\", \"SIGTERM\", \"SIGHUP\", \"SIGQUIT\" (the last two not on Windows)");
    }
    f.finish();
    return fault;
}

}  // namespace sim::storage
