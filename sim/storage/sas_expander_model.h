#pragma once
// A SAS expander: an SMP target that answers REPORT GENERAL (00h) and
// DISCOVER (10h) from its phys, each reply written by its encoder from the
// SAS-2 (SPL) frame layouts (offsets from the frame type, without the CRC):
//
// REPORT GENERAL response: 41h, 00h, function result, response length (in
// dwords after the first four bytes; 0 in the SAS-1.1 form), expander change
// count (4-5), expander route indexes (6-7), long response (8 bit 7), number
// of phys (9), configuration bits (10), enclosure logical identifier (12-19).
// SAS-1.1 form 28 bytes, SAS-2 form 68 bytes.
//
// DISCOVER response: 41h, 10h, function result, response length, expander
// change count (4-5), phy identifier (9), attached device type (12 bits 6-4),
// negotiated logical link rate (13 bits 3-0), attached initiator protocols
// (14), attached target protocols (15), the expander's SAS address (16-23),
// attached SAS address (24-31), attached phy identifier (32), programmed and
// hardware link rates (40, 41), phy change count (42), virtual phy (43 bit 7),
// routing attribute (44 bits 3-0), attached device name (52-59), negotiated
// physical link rate (94). SAS-1.1 form 52 bytes, SAS-2 form 108 bytes.
//
// A request whose allocated response length (byte 2) is 0 gets the SAS-1.1
// form; otherwise the SAS-2 form, cut to the allocated dwords. A request
// frame shorter than its function's takes function result 03h (invalid
// request frame length), an unknown function 01h, a DISCOVER of a phy the
// expander does not have 10h (phy does not exist).
#include <cstdint>
#include <string>
#include <vector>

#include "sim/storage/sas_phy.h"
#include "sim/storage/smp_target.h"

namespace sim::storage {

struct SasExpanderState {
    std::string name;
    SasAddress sasAddress{};
    bool fanout = false;            // a fanout expander (else edge)
    std::uint16_t changeCount = 0;
    std::vector<SasPhy> phys;
};

// SMP function results.
enum : std::uint8_t {
    kSmpFunctionAccepted = 0x00,
    kSmpUnknownFunction = 0x01,
    kSmpInvalidRequestLength = 0x03,
    kSmpPhyDoesNotExist = 0x10,
};

std::vector<std::uint8_t> encodeReportGeneralResponse(const SasExpanderState& state, bool sas2);
std::vector<std::uint8_t> encodeDiscoverResponse(const SasExpanderState& state, std::uint8_t phy, bool sas2);
// The four header bytes of a response that carries only a function result.
std::vector<std::uint8_t> encodeSmpResult(std::uint8_t function, std::uint8_t result);

class SasExpanderModel : public SmpTarget {
public:
    explicit SasExpanderModel(SasExpanderState state) : state_(std::move(state)) {}
    void execute(SmpExchange& exchange) override;
    SasExpanderState& state() { return state_; }

private:
    SasExpanderState state_;
};

}  // namespace sim::storage
