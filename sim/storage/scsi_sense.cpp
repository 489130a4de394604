/*
 * Builds the CHECK CONDITION answers of the target models: fixedSense() lays out the bytes,
 * checkCondition() puts them in the exchange, and invalidFieldInCdb() adds the field pointer on
 * top.
 */
#include "sim/storage/scsi_sense.h"

namespace sim::storage {

std::vector<std::uint8_t> fixedSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    std::vector<std::uint8_t> sense(18, 0);
    sense[0] = 0x70;         // current error, fixed format
    sense[2] = key & 0x0F;
    sense[7] = 10;           // additional sense length
    sense[12] = asc;
    sense[13] = ascq;
    return sense;
}

void checkCondition(ScsiExchange& exchange, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    exchange.status = kScsiCheckCondition;
    exchange.dataIn.clear();
    exchange.sense = fixedSense(key, asc, ascq);
}

void invalidFieldInCdb(ScsiExchange& exchange, std::uint16_t cdbByte) {
    checkCondition(exchange, kSenseIllegalRequest, kAscInvalidFieldInCdb, 0);
    // Has to follow checkCondition(), which replaces the whole sense vector. Bytes 15 to 17 are
    // the last of its 18.
    exchange.sense[15] = 0xC0;  // field pointer valid, in the CDB
    exchange.sense[16] = static_cast<std::uint8_t>(cdbByte >> 8);
    exchange.sense[17] = static_cast<std::uint8_t>(cdbByte);
}

}  // namespace sim::storage
