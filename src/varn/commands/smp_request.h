#pragma once
// The request record of an SMP (SAS management) command, handed by the SMP
// command to the SMP entry point of the storage I/O layer. The caller owns it
// and its buffers. 48 bytes on x64, zeroed by the command that holds it.
#include <cstddef>
#include <cstdint>

namespace Interface::SysMod::Command {

struct SMPRequest {
    std::uint8_t phyIdentifier;      // in: CSMI phy
    std::uint8_t portIdentifier;     // in: CSMI port
    std::uint8_t sasAddress[8];      // in: destination SAS address
    std::uint8_t frameType;          // in and out: replaced by the response's
    std::uint8_t function;           // in and out: replaced by the response's
    std::uint8_t requestByte2;       // in: third byte of the request frame
    std::uint8_t requestByte3;       // in: fourth byte of the request frame
    std::uint8_t* request;           // in: the rest of the request frame
    std::uint32_t requestLength;     // in: at most 1016 bytes are sent
    std::uint8_t functionResult;     // out: the response's function result
    std::uint8_t responseByte3;      // out: fourth byte of the response frame
    std::uint8_t* response;          // in: buffer for the rest of the response frame
    std::uint32_t responseLength;    // in: its size
    std::uint32_t lowLevelStatus;    // out: 0, or the error of the transfer or of the node's open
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
