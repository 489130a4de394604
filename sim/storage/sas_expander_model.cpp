/*
 * Turns an SMP request frame into a response frame from the expander's current state. The request
 * is checked in steps, from frame type to function, length and phy, before an encoder fills a
 * zeroed frame by byte offset. The state is read anew for each request, so a change made through
 * state() shows in the next reply.
 */
#include "sim/storage/sas_expander_model.h"

#include <algorithm>

#include "sim/storage/bytes.h"

namespace sim::storage {
namespace {

constexpr std::uint8_t kSmpRequestFrame = 0x40;
constexpr std::uint8_t kSmpResponseFrame = 0x41;
constexpr std::uint8_t kReportGeneral = 0x00;
constexpr std::uint8_t kDiscover = 0x10;

// Frame lengths without the CRC: requests, and the responses in their SAS-1.1
// and SAS-2 forms.
constexpr std::size_t kReportGeneralRequest = 4, kDiscoverRequest = 12;
constexpr std::size_t kReportGeneralSas11 = 28, kReportGeneralSas2 = 68;
constexpr std::size_t kDiscoverSas11 = 52, kDiscoverSas2 = 108;

// The response length counts the dwords after the first four bytes: the 68-byte form gives 16, the
// 108-byte form 26. Bytes that an encoder does not set stay zero.
std::vector<std::uint8_t> frame(std::uint8_t function, std::size_t size, bool sas2) {
    std::vector<std::uint8_t> f(size, 0);
    f[0] = kSmpResponseFrame;
    f[1] = function;
    f[2] = kSmpFunctionAccepted;
    f[3] = sas2 ? static_cast<std::uint8_t>((size - 4) / 4) : 0;
    return f;
}

}  // namespace

std::vector<std::uint8_t> encodeSmpResult(std::uint8_t function, std::uint8_t result) {
    return {kSmpResponseFrame, function, result, 0};
}

std::vector<std::uint8_t> encodeReportGeneralResponse(const SasExpanderState& state, bool sas2) {
    std::vector<std::uint8_t> f = frame(kReportGeneral, sas2 ? kReportGeneralSas2 : kReportGeneralSas11, sas2);
    putBe16(&f[4], state.changeCount);
    putBe16(&f[6], 0);  // no route table entries
    if (sas2) f[8] = 0x80;  // long responses supported
    // One byte holds the count, so an expander must have at most 255 phys.
    f[9] = static_cast<std::uint8_t>(state.phys.size());
    std::copy(state.sasAddress.begin(), state.sasAddress.end(), f.begin() + 12);
    return f;
}

std::vector<std::uint8_t> encodeDiscoverResponse(const SasExpanderState& state, std::uint8_t phy, bool sas2) {
    std::vector<std::uint8_t> f = frame(kDiscover, sas2 ? kDiscoverSas2 : kDiscoverSas11, sas2);
    // at() throws for a phy outside the list, which is why execute compares the number with the
    // list first and answers with a function result instead.
    const SasPhy& p = state.phys.at(phy);
    putBe16(&f[4], state.changeCount);
    f[9] = phy;
    f[12] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(p.attachedType) << 4);
    f[13] = p.linkRate & 0x0F;
    f[14] = p.attachedInitiators & 0x0F;
    f[15] = p.attachedTargets & 0x0F;
    std::copy(state.sasAddress.begin(), state.sasAddress.end(), f.begin() + 16);
    if (p.attachedType != SasDeviceType::None) {
        std::copy(p.attachedAddress.begin(), p.attachedAddress.end(), f.begin() + 24);
        f[32] = p.attachedPhy;
    }
    f[40] = static_cast<std::uint8_t>(kSasRate1_5G << 4 | kSasRate1_5G);   // programmed and hardware minimum
    f[41] = static_cast<std::uint8_t>(kSasRate12G << 4 | kSasRate12G);     // programmed and hardware maximum
    f[43] = static_cast<std::uint8_t>((p.virtualPhy ? 0x80 : 0x00) | 0x07);  // partial pathway time-out 7 us
    f[44] = static_cast<std::uint8_t>(p.routing);
    if (sas2) {
        // An end device's name repeats its SAS address; for an expander or a vacant phy the field
        // stays zero.
        if (p.attachedType == SasDeviceType::EndDevice)
            std::copy(p.attachedAddress.begin(), p.attachedAddress.end(), f.begin() + 52);
        f[94] = p.linkRate & 0x0F;
    }
    return f;
}

void SasExpanderModel::execute(SmpExchange& exchange) {
    const std::vector<std::uint8_t>& request = exchange.request;
    if (request.size() < 2 || request[0] != kSmpRequestFrame) {
        exchange.noResponse = true;
        return;
    }
    std::uint8_t function = request[1];
    std::size_t needed = function == kReportGeneral ? kReportGeneralRequest : kDiscoverRequest;
    // The function is tested before the length, so an unknown function in a two-byte frame gets
    // 01h, not 03h.
    if (function != kReportGeneral && function != kDiscover) {
        exchange.response = encodeSmpResult(function, kSmpUnknownFunction);
        return;
    }
    // Past this check byte 2 can be read, and for DISCOVER byte 9 too, because the frame has at
    // least 4 or 12 bytes.
    if (request.size() < needed) {
        exchange.response = encodeSmpResult(function, kSmpInvalidRequestLength);
        return;
    }
    // Byte 2, the allocated response length in dwords: 0 asks for the SAS-1.1 form.
    std::uint8_t allocated = request[2];
    bool sas2 = allocated != 0;
    if (function == kReportGeneral) {
        exchange.response = encodeReportGeneralResponse(state_, sas2);
    } else if (request[9] >= state_.phys.size()) {
        exchange.response = encodeSmpResult(function, kSmpPhyDoesNotExist);
        return;
    } else {
        exchange.response = encodeDiscoverResponse(state_, request[9], sas2);
    }
    // An allocation of 1 leaves room for 8 bytes, one of 26 for the whole 108-byte DISCOVER
    // response. Without the sas2 test, an allocation of 0 would cut the SAS-1.1 form to its four
    // header bytes.
    std::size_t room = 4 + 4 * static_cast<std::size_t>(allocated);
    if (sas2 && exchange.response.size() > room) exchange.response.resize(room);
}

}  // namespace sim::storage
