/*
 * Checks the layer that sends a descriptor's CDB to a device, first its retry decision alone, then
 * the whole command. sendWithSingleRetry runs a send, and after a failure asks a second callback
 * whether the refusal is final before it sends once more. The command classes take the current
 * segment from a descriptor, so nextSegment has to come before their construction. A scripted
 * device then examines the outgoing request, writes status and sense into it, and counts the
 * sends.
 */
#include "corvex/hal/command/scsi_command_base.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "corvex/hal/command/inquiry.h"
#include "corvex/hal/command/read_buffer.h"
#include "corvex/hal/command/unit_commands.h"
#include "corvex/hal/command/write_buffer.h"
#include "fake_clock.h"
#include "varn/commands/device_access.h"

namespace {

// Fixed-format sense with the given key, ASC and ASCQ.
std::vector<std::uint8_t> sense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    std::vector<std::uint8_t> bytes(18);
    bytes[0] = 0x70;
    bytes[2] = key;
    // The additional length counts the bytes after the first eight: 18 - 8 = 10.
    bytes[7] = 10;
    bytes[12] = asc;
    bytes[13] = ascq;
    return bytes;
}

TEST(ScsiCommandBase, AFailedCommandIsSentOnceMoreUnlessRefusedForGood) {
    // A refusal is final only with SCSI status 2, sense key 5 and additional sense 24/00 or 20/00.
    // The busy row has that very sense but another status, and is sent again.
    const struct {
        const char* name;
        std::uint8_t scsiStatus;
        std::vector<std::uint8_t> sense;
        // Given apart from the vector, so a row can claim fewer valid bytes than it holds. With 13
        // bytes of fixed sense the qualifier at index 13 is out of reach; descriptor sense has it
        // at index 3, so 3 bytes are too few.
        std::uint32_t senseLength;
        int attempts;
    } cases[] = {
        {"invalid field in CDB", 0x02, sense(0x05, 0x24, 0x00), 18, 1},
        {"invalid opcode", 0x02, sense(0x05, 0x20, 0x00), 18, 1},
        {"invalid field with a qualifier", 0x02, sense(0x05, 0x24, 0x01), 18, 2},
        {"unit attention", 0x02, sense(0x06, 0x29, 0x00), 18, 2},
        {"other illegal request", 0x02, sense(0x05, 0x26, 0x00), 18, 2},
        {"sense too short to tell", 0x02, sense(0x05, 0x24, 0x00), 13, 2},
        {"invalid field in CDB, descriptor sense", 0x02, {0x72, 0x05, 0x24, 0x00, 0, 0, 0, 0}, 8, 1},
        {"invalid opcode, deferred descriptor sense", 0x02, {0x73, 0x05, 0x20, 0x00, 0, 0, 0, 0}, 8, 1},
        {"descriptor sense too short to tell", 0x02, {0x72, 0x05, 0x24, 0x00, 0, 0, 0, 0}, 3, 2},
        {"unit attention, descriptor sense", 0x02, {0x72, 0x06, 0x29, 0x00, 0, 0, 0, 0}, 8, 2},
        {"busy", 0x08, sense(0x05, 0x24, 0x00), 18, 2},
        {"transport failure", 0x00, {}, 0, 2},
    };
    for (const auto& c : cases) {
        int attempts = 0;
        // The send always fails, so the number of attempts depends on the second callback alone.
        const bool answer = hal::sendWithSingleRetry(
            [&] { return ++attempts, false; },
            [&] {
                // An empty vector is passed as null with length 0, the case of a transport failure
                // that left no sense.
                return hal::isFinalScsiRefusal(c.scsiStatus, c.sense.empty() ? nullptr : c.sense.data(), c.senseLength);
            });
        EXPECT_FALSE(answer) << c.name;
        EXPECT_EQ(attempts, c.attempts) << c.name;
    }

    // A second attempt that succeeds answers true; a first one is not repeated.
    int attempts = 0;
    EXPECT_TRUE(hal::sendWithSingleRetry([&] { return ++attempts == 2; }, [] { return false; }));
    EXPECT_EQ(attempts, 2);
    attempts = 0;
    // The second callback would call the failure final, but a first success returns before it
    // matters.
    EXPECT_TRUE(hal::sendWithSingleRetry([&] { return ++attempts == 1; }, [] { return true; }));
    EXPECT_EQ(attempts, 1);
}

// A transport whose every send is answered by the test.
class ScriptedDevice : public SCSIDevice {
public:
    // Must be set before the first send; calling an empty std::function throws.
    std::function<bool(ScsiCommand&)> answer;
    int sends = 0;
    bool send(ScsiCommand& command) override {
        // Counted before the answer runs, so an answer that reads sends sees 1 during the first
        // attempt.
        ++sends;
        return answer(command);
    }
    // The tests script send alone; the other operations just answer false.
    bool reservedQuery() override { return false; }
    bool rescanBus() override { return false; }
    bool isExpander() override { return false; }
    bool sendSMP(SMPCommand&) override { return false; }
    bool sendSIS(std::uint8_t) override { return false; }
};

TEST(ScsiCommandBase, TheLibraryCommandCarriesTheDescriptorsCurrentSegment) {
    // READ BUFFER mode 02h, second segment of 8000h bytes at 10000h.
    hal::ReadBuffer readBuffer(0x3C, 0x8000);
    std::uint64_t offset = 0x10000;
    std::uint64_t remaining = 0x9000;
    readBuffer.nextSegment(0x02, offset, remaining);
    // Reaches exactly to the end of the segment: 0x10000 + 0x8000 = 0x18000.
    std::vector<std::uint8_t> buffer(0x18000);
    // Takes the start of the whole buffer, not of the segment; the command adds the segment offset
    // itself.
    hal::ScsiDataCommand<0> read(readBuffer, buffer.data(), buffer.size());
    EXPECT_EQ(read.timeout(), 30u);
    EXPECT_EQ(&read.getDescriptor(), &readBuffer);

    ScriptedDevice device;
    device.answer = [&](ScsiCommand& command) {
        const auto& request = *command.request();
        // Compares pointers, not bytes: the request uses the descriptor's own CDB, so the
        // descriptor must outlive the command and not move to another segment before the send.
        EXPECT_EQ(request.cdb, readBuffer.getCDB());
        EXPECT_EQ(request.cdbLength, 10);
        EXPECT_EQ(request.direction, 0u);
        EXPECT_EQ(request.timeout, 30u);
        EXPECT_EQ(request.data, buffer.data() + 0x10000);
        EXPECT_EQ(request.dataLength, 0x8000u);
        EXPECT_NE(request.sense, nullptr);
        return true;
    };
    EXPECT_TRUE(read.execute(device));
    EXPECT_EQ(device.sends, 1);

    // No data: the WRITE BUFFER activation and TEST UNIT READY.
    hal::WriteBuffer activate(0x3B, 0x8000);
    std::uint64_t none = 0, noneLeft = 0;
    // Builds the activation CDB; without this call the descriptor would have none to send.
    activate.nextSegment(0x0F, none, noneLeft, 0);
    hal::ScsiNoDataCommand activation(activate);
    hal::TestUnitReady ready;
    hal::ScsiNoDataCommand unitReady(ready);
    device.answer = [](ScsiCommand& command) {
        EXPECT_EQ(command.request()->direction, 5u);
        EXPECT_EQ(command.request()->data, nullptr);
        EXPECT_EQ(command.request()->dataLength, 0u);
        return true;
    };
    EXPECT_TRUE(activation.execute(device));
    EXPECT_TRUE(unitReady.execute(device));

    // The request support's checks pass out of the constructor.
    EXPECT_THROW(hal::ScsiDataCommand<0>(readBuffer, buffer.data(), 0x17FFF),
                 hal::SCSIRequestSupport::BufferOverRunException);
    // TEST UNIT READY has no data segment and the buffer is null, which a data command refuses
    // with an exception of its own.
    EXPECT_THROW(hal::ScsiDataCommand<0>(ready, nullptr, 0), hal::SCSIRequestSupport::DataBufferRequiredException);
}

TEST(ScsiCommandBase, SendsOnceMoreUnlessTheDeviceRefusedTheCdbForGood) {
    // A unit attention or a not ready the library's retry rule sent again
    // through its whole budget (61 sends) is not sent once more after it.
    const struct {
        std::uint8_t key;
        std::uint8_t asc;
        std::uint8_t ascq;
        // 1 is a final refusal, 2 adds the single retry, and 61 is the library's own retries with
        // nothing after them.
        int sends;
    } cases[] = {{0x05, 0x24, 0x00, 1}, {0x05, 0x20, 0x00, 1}, {0x05, 0x24, 0x01, 2},
                 {0x04, 0x44, 0x00, 2}, {0x06, 0x29, 0x00, 61}, {0x02, 0x04, 0x01, 61}};
    hal::Inquiry inquiry(95, false, 0);
    std::uint8_t data[95];
    testsupport::FakeClock clock;
    for (const auto& c : cases) {
        ScriptedDevice device;
        device.answer = [&](ScsiCommand& command) {
            auto& request = *command.request();
            // Nothing of the first answer is left for the second.
            EXPECT_EQ(request.scsiStatus, 0);
            EXPECT_EQ(request.sense[2], 0);
            // Status and sense are written as a device would report them, in the fixed format: key
            // in byte 2, ASC in 12 and ASCQ in 13.
            request.scsiStatus = 2;
            request.sense[0] = 0x70;
            request.sense[2] = c.key;
            request.sense[7] = 10;
            request.sense[12] = c.asc;
            request.sense[13] = c.ascq;
            // True says only that the command was delivered; execute still answers false because
            // of the status and sense set above.
            return true;
        };
        hal::ScsiDataCommand<0> command(inquiry, data, sizeof data);
        // Has to be set before execute, since the repeated sends of the 61 rows happen inside that
        // one call.
        command.setClock(clock);
        EXPECT_FALSE(command.execute(device));
        // The casts make the bytes print as numbers, where a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(device.sends, c.sends) << int(c.key) << " " << int(c.asc) << " " << int(c.ascq);
        EXPECT_EQ(command.senseKey(), c.key);
        EXPECT_EQ(command.asc(), c.asc);
    }
    // A second attempt that succeeds answers true.
    ScriptedDevice device;
    device.answer = [&](ScsiCommand& command) {
        // The first attempt fails below SCSI, with no sense, and so is not a final refusal; the
        // second leaves the status untouched.
        if (device.sends == 1) command.request()->lowLevelStatus = 0x79;
        return device.sends == 2;
    };
    hal::ScsiDataCommand<0> command(inquiry, data, sizeof data);
    EXPECT_TRUE(command.execute(device));
    EXPECT_EQ(device.sends, 2);
    // Speaks for the last attempt: the low-level status of the failed first one must not carry
    // over.
    EXPECT_TRUE(command.delivered());
}

}  // namespace
