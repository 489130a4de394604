#pragma once
// A SCSIDevice that answers from a script (the last answer repeats) and
// keeps what each transmission carried.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "varn/commands/device_access.h"
#include "varn/commands/scsi_command.h"
#include "varn/commands/smp_command.h"

namespace commandstest {

struct Answer {
    bool result = true;
    std::uint32_t lowLevel = 0;
    std::uint16_t commandStatus = 0;
    std::uint8_t scsiStatus = 0;
    std::vector<std::uint8_t> sense;   // written into the request's sense buffer when not empty
    std::vector<std::uint8_t> dataIn;  // written into the data buffer (up to its length): the bytes that arrive
    // Written into the request's data length when not negative, as a driver
    // that counts the bytes it moved there does.
    std::int64_t dataLengthBack = -1;
};

inline Answer good(std::vector<std::uint8_t> dataIn = {}) {
    Answer a;
    a.dataIn = std::move(dataIn);
    return a;
}

inline Answer checkCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq = 0,
                             std::uint32_t information = 0) {
    Answer a;
    a.result = false;
    a.scsiStatus = 0x02;
    a.sense.assign(18, 0);
    a.sense[0] = 0xF0;  // valid, current, fixed format
    a.sense[2] = key;
    a.sense[3] = static_cast<std::uint8_t>(information >> 24);
    a.sense[4] = static_cast<std::uint8_t>(information >> 16);
    a.sense[5] = static_cast<std::uint8_t>(information >> 8);
    a.sense[6] = static_cast<std::uint8_t>(information);
    a.sense[7] = 10;
    a.sense[12] = asc;
    a.sense[13] = ascq;
    return a;
}

inline Answer busy() {
    Answer a;
    a.result = false;
    a.scsiStatus = 0x08;
    return a;
}

inline Answer taskSetFull() {
    Answer a;
    a.result = false;
    a.scsiStatus = 0x28;
    return a;
}

inline Answer notDelivered(std::uint32_t error) {
    Answer a;
    a.result = false;
    a.lowLevel = error;
    return a;
}

// What one transmission carried.
struct Sent {
    std::vector<std::uint8_t> cdb;
    std::uint32_t direction = 0;
    std::uint32_t dataLength = 0;
    std::vector<std::uint8_t> dataOut;  // the data buffer's bytes at the time of sending (out directions)
    std::uint32_t timeout = 0;
    std::uint32_t senseLength = 0;
    bool senseClear = true;             // the sense buffer held only zeros
    bool skipCacheLookup = false;
    bool skipCacheUpdate = false;
};

class ScriptedScsiDevice : public SCSIDevice {
public:
    bool send(ScsiCommand& command) override {
        auto* r = command.request();
        Sent s;
        s.cdb.assign(r->cdb, r->cdb + r->cdbLength);
        s.direction = r->direction;
        s.dataLength = r->dataLength;
        if (r->data && (r->direction == 2 || r->direction == 4)) s.dataOut.assign(r->data, r->data + r->dataLength);
        s.timeout = r->timeout;
        s.senseLength = r->senseLength;
        if (r->sense) s.senseClear = std::all_of(r->sense, r->sense + r->senseLength, [](std::uint8_t b) { return b == 0; });
        s.skipCacheLookup = command.skipCacheLookup();
        s.skipCacheUpdate = command.skipCacheUpdate();
        sent.push_back(std::move(s));

        const Answer& a = script[std::min(sent.size() - 1, script.size() - 1)];
        r->lowLevelStatus = a.lowLevel;
        r->commandStatus = a.commandStatus;
        r->scsiStatus = a.scsiStatus;
        if (r->sense && !a.sense.empty())
            std::memcpy(r->sense, a.sense.data(), std::min<std::size_t>(a.sense.size(), r->senseLength));
        r->transferred = 0;
        if (a.dataLengthBack >= 0) r->dataLength = static_cast<std::uint32_t>(a.dataLengthBack);
        if (r->data && !a.dataIn.empty()) {
            r->transferred = static_cast<std::uint32_t>(std::min<std::size_t>(a.dataIn.size(), r->dataLength));
            std::memcpy(r->data, a.dataIn.data(), r->transferred);
        }
        return a.result;
    }
    bool reservedQuery() override { return false; }
    bool rescanBus() override { return true; }
    bool isExpander() override { return false; }
    bool sendSMP(SMPCommand& command) override {
        ++smpSends;
        command.request()->functionResult = smpFunctionResult;
        return smpResult;
    }
    bool sendSIS(std::uint8_t) override { return false; }

    std::vector<Answer> script{good()};
    std::vector<Sent> sent;
    int smpSends = 0;
    std::uint8_t smpFunctionResult = 0;
    bool smpResult = true;
};

}  // namespace commandstest
