#pragma once
// A controller transport for the command tests: it keeps learnt reply sizes
// as a controller's transport does, answers each opcode from a reply record
// that the test builds from the record layouts (a zero record of the length
// asked for without one), and remembers every transmission.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "varn/commands/bmic_command.h"
#include "varn/commands/bmic_device.h"
#include "varn/commands/reply_size.h"

namespace testsupport {

// One transmission as the controller saw it.
struct Transmission {
    BMICRequest request;                // the data and sense pointers as they were
    std::vector<std::uint8_t> dataOut;  // the bytes sent, for data out and both ways
};

// How the controller answers one transmission.
struct ControllerAnswer {
    bool result = true;
    std::uint32_t lowLevel = 0;
    std::uint16_t commandStatus = 0;
    std::uint8_t scsiStatus = 0;
    std::vector<std::uint8_t> sense;
};

class FakeController : public BMICDevice {
public:
    std::uint16_t maxLogicalDrives() override { return maxLogical; }
    std::uint16_t maxPhysicalDrives() override { return maxPhysical; }

    bool send(BmicCommand& command) override {
        BMICRequest& r = *command.request();
        Transmission t{r, {}};
        if (r.data && (r.direction == DataOut || r.direction == DataBoth))
            t.dataOut.assign(r.data, r.data + r.dataLength);
        seen.push_back(t);

        ControllerAnswer a = answer ? answer(r) : ControllerAnswer{};
        auto reply = replies.find(r.opcode);
        if (reply != replies.end() && r.data && (r.direction == DataIn || r.direction == DataBoth)) {
            std::memset(r.data, 0, r.dataLength);
            r.transferred = static_cast<std::uint32_t>(std::min<std::size_t>(reply->second.size(), r.dataLength));
            if (r.transferred) std::memcpy(r.data, reply->second.data(), r.transferred);
        } else if (r.data && r.direction == DataIn && a.result && a.scsiStatus == 0) {
            // An opcode without a reply record answers a zero record of the
            // length asked for.
            std::memset(r.data, 0, r.dataLength);
            r.transferred = r.dataLength;
        }
        r.lowLevelStatus = a.lowLevel;
        r.commandStatus = a.commandStatus;
        r.scsiStatus = a.scsiStatus;
        if (r.sense && !a.sense.empty())
            std::memcpy(r.sense, a.sense.data(), std::min<std::size_t>(a.sense.size(), r.senseLength));
        return a.result;
    }

    std::uint32_t replySize(std::uint8_t& opcode) override {
        ++replySizeCalls;
        return sizes.get(opcode);
    }
    void setReplySize(std::uint8_t& opcode, std::uint32_t& size) override {
        ++setReplySizeCalls;
        sizes.set(opcode, size);
    }

    std::uint16_t maxLogical = 32;
    std::uint16_t maxPhysical = 128;
    BmicReplySizes sizes;
    // Reply records by opcode; a reply longer than the buffer is cut.
    std::map<std::uint8_t, std::vector<std::uint8_t>> replies;
    // Statuses of each transmission (success when unset).
    std::function<ControllerAnswer(const BMICRequest&)> answer;
    std::vector<Transmission> seen;
    int replySizeCalls = 0;
    int setReplySizeCalls = 0;
};

// A reply record of the length with a little-endian 32-bit value at the offset.
inline std::vector<std::uint8_t> recordWithLength(std::size_t length, std::size_t offset, std::uint32_t value) {
    std::vector<std::uint8_t> record(length, 0);
    for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return record;
}

// A CHECK CONDITION answer with fixed-format sense.
inline ControllerAnswer checkCondition(std::uint16_t commandStatus, std::uint8_t key, std::uint8_t asc,
                                       std::uint8_t ascq = 0) {
    ControllerAnswer a;
    a.result = false;
    a.commandStatus = commandStatus;
    a.scsiStatus = 2;
    a.sense.assign(18, 0);
    a.sense[0] = 0x70;
    a.sense[2] = key;
    a.sense[7] = 10;
    a.sense[12] = asc;
    a.sense[13] = ascq;
    return a;
}

}  // namespace testsupport
