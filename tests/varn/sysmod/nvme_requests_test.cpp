// NVMe requests through the NVMe miniport ("NvmeMini"): the buffer as the
// driver receives it, the completion status, and admin commands answered by
// a simulated NVMe drive.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "storage_server.h"
#include "varn/sysmod/command_entry_points.h"

namespace {

using namespace Interface::SysMod;
using namespace Interface::SysMod::Command;

// Assembles the value from single bytes, so it reads fields at unaligned offsets and does not
// depend on the host's byte order. Each byte is widened before its shift, so a top byte of 80h or
// more cannot overflow a signed int.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
void putLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

class NVMERequests : public testsupport::StorageServer {
protected:
    // Each test sends its requests to this address, except for the one that addresses a "ciss"
    // controller.
    std::string drive() const { return address("nvme", "5", ""); }
    // Every NvmeMini buffer the driver receives from now on; it answers
    // completion dword 3 and fills the data area with 5Ah.
    std::vector<std::vector<std::uint8_t>>& capture(std::uint32_t dword3 = 0x00010000) {
        // The handler stays installed after this function returns, so it holds dword3 by value.
        // Calling capture again installs a handler with a new dword3, while the buffers already
        // recorded stay until a test clears them.
        adapter("nvme").setMiniportHandler("NvmeMini", [this, dword3](sim::storage::MiniportRequest& r) {
            // Copies only the input bytes, and does so before the answer is written into the same
            // buffer. The record therefore shows what was sent and never the 5Ah fill.
            captured.emplace_back(r.buffer.begin(), r.buffer.begin() + r.inSize);
            // The 16-byte completion entry follows the 64-byte command at offset 52, so it starts
            // at 116 and its dword 3 lies at 116 + 12 = 128.
            putLe32(r.at(128), dword3);
            // The data area starts at 152. A request without data has a buffer of exactly 152
            // bytes, and the check keeps the subtraction and the fill away from that case.
            if (r.buffer.size() > 152) std::memset(r.at(152), 0x5A, r.buffer.size() - 152);
            r.setReturnCode(0);
            r.bytesReturned = r.outSize;
        });
        // Returned by reference, so a caller that binds it with auto& sees the buffers of requests
        // sent later.
        return captured;
    }
    // Builds an Identify command (opcode 06h). Command dword n lies at byte 4n: the namespace goes
    // to dword 1, the length to dword 9 and the CNS to dword 10. The request only borrows the data
    // pointer, so the caller's buffer must outlive the send. A null pointer is accepted here,
    // which the bad request test uses.
    static NVMERequest identify(std::uint8_t cns, std::uint32_t nsid, std::uint8_t* data, std::uint32_t length) {
        NVMERequest request;
        request.direction = DataIn;
        request.command[0] = 0x06;
        putLe32(request.command + 4, nsid);
        putLe32(request.command + 36, length);
        putLe32(request.command + 40, cns);
        request.data = data;
        request.dataLength = length;
        return request;
    }
    std::vector<std::vector<std::uint8_t>> captured;
};

TEST_F(NVMERequests, TheMiniportBufferCarriesTheEntryDirectionAndLengths) {
    auto& buffers = capture();
    std::vector<std::uint8_t> data(4096, 0);
    NVMERequest in = identify(1, 0, data.data(), 4096);
    in.command[2] = 0xCD;  // command identifier
    EXPECT_TRUE(SendNVMECommand(drive(), in));
    EXPECT_EQ(data[0], 0x5A);  // the data area came back

    std::array<std::uint8_t, 512> image;
    image.fill(0x11);
    NVMERequest out;
    out.direction = DataOut;
    out.timeout = 30;
    out.command[0] = 0x11;  // firmware image download
    out.queue = 0;
    out.data = image.data();
    out.dataLength = 512;
    EXPECT_TRUE(SendNVMECommand(drive(), out));
    EXPECT_EQ(image[0], 0x11);  // nothing comes back for data out

    NVMERequest none;
    none.direction = NoData;
    none.command[0] = 0x10;  // firmware commit
    none.queue = 3;
    EXPECT_TRUE(SendNVMECommand(drive(), none));

    std::array<std::uint8_t, 64> both{};
    NVMERequest twoWays;
    twoWays.direction = DataBoth;
    twoWays.data = both.data();
    twoWays.dataLength = 64;
    EXPECT_TRUE(SendNVMECommand(drive(), twoWays));

    // One row per request, in the order sent. The size is the 152 bytes before the data plus the
    // data itself: 152 + 4096 = 4248 and 152 + 512 = 664. The data length field counts only bytes
    // going to the drive, so it is 0 for data in. The return length covers the data area only when
    // data comes back, so data out expects 152. Fields a request leaves alone show their defaults,
    // such as timeout 1 and queue 0.
    struct Expected {
        std::size_t size;
        std::uint32_t timeout, direction, queue, dataLength, returnLength;
        std::uint8_t opcode;
    } expected[] = {
        {4248, 1, 2, 0, 0, 4248, 0x06},
        {664, 30, 1, 0, 512, 152, 0x11},
        {152, 1, 0, 3, 0, 152, 0x10},
        {216, 1, 3, 0, 64, 216, 0x00},
    };
    ASSERT_EQ(buffers.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& b = buffers[i];
        const Expected& e = expected[i];
        // Fatal on a mismatch, because the checks below index fixed offsets up to byte 151.
        ASSERT_EQ(b.size(), e.size) << i;
        EXPECT_EQ(le32(&b[0]), 28u) << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[4]), 8), "NvmeMini") << i;
        EXPECT_EQ(le32(&b[12]), e.timeout) << i;
        EXPECT_EQ(le32(&b[16]), 0xE0002000u) << i;
        EXPECT_EQ(le32(&b[20]), 0u) << i;
        // The length field leaves out the 28-byte header: 4248 - 28 = 4220 for the first request.
        EXPECT_EQ(le32(&b[24]), e.size - 28) << i;
        for (std::size_t v = 28; v < 52; ++v) EXPECT_EQ(b[v], 0) << i;
        EXPECT_EQ(b[52], e.opcode) << i;
        EXPECT_EQ(le32(&b[132]), e.direction) << i;
        EXPECT_EQ(le32(&b[136]), e.queue) << i;
        EXPECT_EQ(le32(&b[140]), e.dataLength) << i;
        EXPECT_EQ(le32(&b[144]), 0u) << i;
        EXPECT_EQ(le32(&b[148]), e.returnLength) << i;
    }
    // The command starts at offset 52, so its byte 2, the identifier set above, lands at 54.
    EXPECT_EQ(buffers[0][54], 0xCD);
    EXPECT_EQ(le32(&buffers[0][52 + 40]), 1u);  // CNS
    EXPECT_EQ(buffers[1][152], 0x11);          // the data sent
    // The last data byte: 152 + 512 - 1 = 663.
    EXPECT_EQ(buffers[1][663], 0x11);
}

// A driver that returns less than the whole answer: without the record
// the command fails (13, invalid data); with it, the data that came back is
// all the caller's buffer holds, and nothing of what it held before past it.
TEST_F(NVMERequests, AnAnswerCutShortLeavesNothingPastItInTheCallersBuffer) {
    // The boundary is the 152 bytes before the data. With 151 returned the record is incomplete
    // and the request fails; with 152 it succeeds with no data. Beyond that, transferred is the
    // excess: 216 returned gives 64.
    struct Case {
        std::uint32_t returned;  // bytes of the NvmeMini buffer the driver returns
        bool result;
        std::uint32_t lowLevelStatus;
        std::uint32_t transferred;
    } cases[] = {
        {0, false, 13, 0},
        {151, false, 13, 0},
        {152, true, 0, 0},
        {152 + 64, true, 0, 64},
        {152 + 4096, true, 0, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.returned);
        // Holding c by reference works because it names an element of the array, which outlives
        // the sends, and each pass installs its own handler before sending.
        adapter("nvme").setMiniportHandler("NvmeMini", [&c](sim::storage::MiniportRequest& r) {
            putLe32(r.at(128), 0x00010000);
            std::memset(r.at(152), 0x5A, r.buffer.size() - 152);
            r.setReturnCode(0);
            r.bytesReturned = c.returned;
        });
        // Prefilled with 55h, so the zeros expected past the transferred bytes prove that the send
        // cleared them. With 216 returned, bytes 0 to 63 are 5Ah and bytes 64 to 4095 are 0.
        std::vector<std::uint8_t> data(4096, 0x55);
        NVMERequest request = identify(1, 0, data.data(), 4096);
        EXPECT_EQ(SendNVMECommand(drive(), request), c.result);
        EXPECT_EQ(request.lowLevelStatus, c.lowLevelStatus);
        EXPECT_EQ(request.transferred, c.transferred);
        if (!c.result) continue;
        for (std::uint32_t i = 0; i < data.size(); ++i)
            ASSERT_EQ(data[i], i < c.transferred ? 0x5A : 0x00) << "byte " << i;
    }
}

TEST_F(NVMERequests, AnyCompletionStatusFailsTheCommand) {
    // The status sits above the phase tag, bit 16, so it is dword 3 shifted right by 17: the code
    // in the low 8 bits and the type above it. Only two type bits are kept, so type 5 with code
    // 81h turns from 0581h into 0181h.
    struct Case {
        std::uint32_t dword3;
        bool result;
        std::uint16_t status;
    } cases[] = {
        {0x00010000, true, 0x1234},              // the phase tag alone: success
        {0x02u << 17, false, 0x0002},            // INVALID FIELD IN COMMAND
        {(0x1u << 8 | 0x0Au) << 17, false, 0x010A},
        {(0x5u << 8 | 0x81u) << 17, false, 0x0181},  // the type's third bit is dropped
        {0xC0000000u | 0x0Bu << 17, false, 0x000B},  // do-not-retry and more bits are not status
    };
    for (const Case& c : cases) {
        captured.clear();
        capture(c.dword3);
        std::vector<std::uint8_t> data(4096, 0x55);
        NVMERequest request = identify(1, 0, data.data(), 4096);
        // A marker value: the success row expects it back, which shows that a successful command
        // leaves nvmeStatus untouched.
        request.nvmeStatus = 0x1234;
        EXPECT_EQ(SendNVMECommand(drive(), request), c.result) << std::hex << c.dword3;
        EXPECT_EQ(request.nvmeStatus, c.status) << std::hex << c.dword3;
        // The driver call itself worked in every row, so a drive's rejection shows up in
        // nvmeStatus alone and not as a system error.
        EXPECT_EQ(request.lowLevelStatus, 0u);
        EXPECT_EQ(data[0], c.result ? 0x5A : 0x55) << "no data from a failed command";
    }
}

// No miniport handler is installed here, so the simulated drive itself answers the commands.
TEST_F(NVMERequests, AdminCommandsReachTheSimulatedDrive) {
    std::vector<std::uint8_t> data(4096, 0x55);
    NVMERequest controller = identify(1, 0, data.data(), 4096);
    EXPECT_TRUE(SendNVMECommand(drive(), controller));
    EXPECT_EQ(data[0] | data[1] << 8, 0x1D5A);                                   // vendor
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&data[4]), 20), "VSKN0042            ");
    EXPECT_EQ(le32(&data[516]), 2u);                                             // namespaces
    EXPECT_TRUE(traced("  nvme nvme-drive opcode=0x06 queue=0 nsid=0 out=0 alloc=4096 -> type=0 code=0x00 data=4096"));

    NVMERequest namespace1 = identify(0, 1, data.data(), 4096);
    EXPECT_TRUE(SendNVMECommand(drive(), namespace1));
    EXPECT_EQ(le32(&data[0]), 2000000u);
    // The second-lowest byte group holds the block size as a power of two in bits 16 to 23: 09h
    // gives 2^9 = 512.
    EXPECT_EQ(le32(&data[128]), 0x00090000u);  // 512-byte blocks

    struct Failure {
        const char* what;
        NVMERequest request;
        std::uint16_t status;
    } failures[] = {
        {"a namespace that is not there", identify(0, 3, data.data(), 4096), 0x000B},
        {"an unknown CNS", identify(0x1F, 0, data.data(), 4096), 0x0002},
        {"an unknown opcode", identify(0, 0, data.data(), 4096), 0x0001},
        {"an I/O queue", identify(1, 0, data.data(), 4096), 0x0001},
    };
    // These two entries are changed by index, so they depend on the order of the table. The last
    // one is a valid Identify apart from its queue number, which makes the queue the only cause of
    // its failure.
    failures[2].request.command[0] = 0x7F;
    failures[3].request.queue = 1;
    for (Failure& f : failures) {
        EXPECT_FALSE(SendNVMECommand(drive(), f.request)) << f.what;
        EXPECT_EQ(f.request.nvmeStatus, f.status) << f.what;
        EXPECT_EQ(f.request.lowLevelStatus, 0u) << f.what;
    }

    // The health log, 512 bytes (128 dwords, 0-based count 127).
    std::vector<std::uint8_t> health(512, 0x55);
    NVMERequest logPage;
    logPage.direction = DataIn;
    logPage.command[0] = 0x02;
    putLe32(logPage.command + 4, 0xFFFFFFFF);
    // The dword count sits in the upper half and the log page number in the low byte: (127 + 1) *
    // 4 = 512 bytes, matching dataLength.
    putLe32(logPage.command + 40, 127u << 16 | 0x02);
    logPage.data = health.data();
    logPage.dataLength = 512;
    EXPECT_TRUE(SendNVMECommand(drive(), logPage));
    // The temperature is a two-byte little-endian value in kelvin at the odd offset 1; 308 K is
    // about 35 degrees Celsius.
    EXPECT_EQ(health[1] | health[2] << 8, 308);
    EXPECT_EQ(health[3], 100);
    putLe32(logPage.command + 40, 127u << 16 | 0x42);
    EXPECT_FALSE(SendNVMECommand(drive(), logPage));
    EXPECT_EQ(logPage.nvmeStatus, 0x0109);  // INVALID LOG PAGE
    // The four failures of the table plus the unknown log page; the successful commands must not
    // add a line.
    EXPECT_EQ(log->count("SendNVMECommandEx failed"), 5);
}

TEST_F(NVMERequests, DriverFailuresAndBadRequestsFailWithTheirError) {
    NVMERequest request = identify(1, 0, nullptr, 4096);
    // Taken before the send, so that the comparison below shows the request was refused without
    // reaching the driver.
    std::size_t before = ioControls();
    EXPECT_FALSE(SendNVMECommand(drive(), request));
    EXPECT_EQ(request.lowLevelStatus, 87u);  // data length without data: nothing sent
    EXPECT_EQ(ioControls(), before);

    std::vector<std::uint8_t> data(4096);
    request = identify(1, 0, data.data(), 4096);
    EXPECT_FALSE(SendNVMECommand(address("ciss", "0", ""), request));
    EXPECT_EQ(request.lowLevelStatus, 1u);  // a controller driver without the NVMe interface
    EXPECT_EQ(request.nvmeStatus, 0);

    // Error 170 is the system's "busy" error, injected into the miniport control call. The request
    // must still succeed, after exactly two sleeps.
    machine->storage().addFault("nvme", sim::storage::Fault{sim::storage::Fault::On::IoControl, 170,
                                                            platform::kIoctlScsiMiniport, 2});
    request = identify(1, 0, data.data(), 4096);
    EXPECT_TRUE(SendNVMECommand(drive(), request));
    EXPECT_EQ(clock.sleeps(), 2u);
}

}  // namespace
