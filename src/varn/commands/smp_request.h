#pragma once
// The request record of an SMP (SAS management) command, handed by the SMP
// command to the SMP entry point of the storage I/O layer. The caller owns it
// and its buffers. 48 bytes on x64.
#include <cstddef>
#include <cstdint>

namespace Interface::SysMod::Command {

class SMPRequest {
public:
    std::uint8_t phyIdentifier = 0;      // CSMI phy
    std::uint8_t portIdentifier = 0;     // CSMI port
    std::uint8_t sasAddress[8] = {};     // destination
    std::uint8_t frameType = 0;          // in and out: replaced by the response's
    std::uint8_t function = 0;           // in and out: replaced by the response's
    std::uint8_t requestByte2 = 0;       // third byte of the request frame (the direct CSMI path sends 0)
    std::uint8_t requestByte3 = 0;       // fourth byte of the request frame (likewise)
    const std::uint8_t* request = nullptr;  // the frame after its first four bytes
    std::uint32_t requestLength = 0;     // bytes at request; at most 1016
    std::uint8_t functionResult = 0;     // out
    std::uint8_t responseByte3 = 0;      // out: fourth byte of the response frame
    std::uint8_t* response = nullptr;    // the response frame after its first four bytes
    std::uint32_t responseLength = 0;    // size of the response buffer
    std::uint32_t lowLevelStatus = 0;    // out: 0, or the error of the transfer or of the node's open
};

#if defined(__x86_64__) || defined(_M_X64)
static_assert(sizeof(SMPRequest) == 48);
static_assert(offsetof(SMPRequest, sasAddress) == 2);
static_assert(offsetof(SMPRequest, frameType) == 10);
static_assert(offsetof(SMPRequest, request) == 16);
static_assert(offsetof(SMPRequest, requestLength) == 24);
static_assert(offsetof(SMPRequest, functionResult) == 28);
static_assert(offsetof(SMPRequest, response) == 32);
static_assert(offsetof(SMPRequest, responseLength) == 40);
static_assert(offsetof(SMPRequest, lowLevelStatus) == 44);
#endif

}  // namespace Interface::SysMod::Command
