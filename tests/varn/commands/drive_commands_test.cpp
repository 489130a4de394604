// The ATA, NVMe and CSMI command classes against fake transports: the
// requests they build, the IDENTIFY DEVICE word swaps and readers (from
// IDENTIFY data laid out here word by word, as a drive sends it), the
// sanitize status readers and the status slots.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "varn/commands/ata_command.h"
#include "varn/commands/csmi_command.h"
#include "varn/commands/nvme_command.h"
#include "varn/commands/publish_command_status.h"

namespace {

using namespace Interface::SysMod::Command;
using Bytes = std::vector<std::uint8_t>;

// An ATA transport that keeps a copy of each request it got and answers
// through a handler.
class FakeATADevice : public ATADevice {
public:
    // The request is copied before the handler runs, so sent shows what the command built and not
    // what the handler wrote back. The copy is shallow: its data still points to the command's
    // buffer. Without a handler the send succeeds and leaves the request as it was.
    bool send(ATACommand& command) override {
        sent.push_back(*command.request());
        lookups.push_back(command.skipCacheLookup());
        updates.push_back(command.skipCacheUpdate());
        return answer ? answer(*command.request()) : true;
    }
    std::function<bool(ATARequest&)> answer;
    std::vector<ATARequest> sent;
    std::vector<bool> lookups, updates;
};

// IDENTIFY DEVICE data as a drive sends it: 256 little-endian words, texts
// two characters a word with the first in the high byte.
class IdentifyData {
public:
    IdentifyData() : bytes(512, 0) {}
    // Low byte first: word(83, 0x7401) puts 01h at byte 166 and 74h at byte 167. w must be below
    // 256, and a later call for the same word replaces the earlier value.
    IdentifyData& word(unsigned w, std::uint16_t value) {
        bytes[2 * w] = static_cast<std::uint8_t>(value);
        bytes[2 * w + 1] = static_cast<std::uint8_t>(value >> 8);
        return *this;
    }
    // Short texts are filled up with spaces and longer ones are cut at 2 * words characters.
    // "SN01" from word 23 on gives the words 534Eh and 3031h, which lie in memory as "NS10".
    IdentifyData& text(unsigned first, unsigned words, const std::string& value) {
        for (unsigned i = 0; i < words; ++i) {
            auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(k < value.size() ? value[k] : ' '); };
            word(first + i, static_cast<std::uint16_t>(at(2 * i) << 8 | at(2 * i + 1)));
        }
        return *this;
    }
    // Word 100 holds the least significant 16 bits: 174706DB0h is stored as 6DB0h, 7470h, 0001h
    // and 0000h in words 100 to 103.
    IdentifyData& sectors(std::uint64_t count) {
        for (unsigned i = 0; i < 4; ++i) word(100 + i, static_cast<std::uint16_t>(count >> (16 * i)));
        return *this;
    }
    // World wide name: word 108 holds the most significant 16 bits.
    IdentifyData& worldWideName(std::uint64_t name) {
        // This order is the reverse of sectors(): 5000B5A000000021h becomes 5000h, B5A0h, 0000h
        // and 0021h.
        for (unsigned i = 0; i < 4; ++i) word(108 + i, static_cast<std::uint16_t>(name >> (48 - 16 * i)));
        return *this;
    }
    Bytes bytes;
};

// The text must not be longer than size: the unsigned difference would wrap and std::string would
// throw.
std::string padded(const std::string& text, std::size_t size) { return text + std::string(size - text.size(), ' '); }

TEST(ATAIdentify, SwapsTheTextWordsAndTheWorldWideName) {
    // The values serve both as input and as expected result. FFFFFFFFFFFFh is the largest 48-bit
    // count, and 174706DB0h needs more than 32 bits, so words above 101 must be read too.
    struct Case {
        const char* what;
        std::string serial, firmware, model;
        std::uint64_t sectors, wwn;
    } cases[] = {
        {"SATA SSD", "VSK0000042", "SN01", "VESKA VS480SA", 937703088ull, 0x5000B5A000000021ull},
        {"odd-length texts keep their last character", "S12345678", "A1B2C3D", "ZENTARO ZT1T", 1953525168ull,
         0x5001234567890ABCull},
        {"full-width fields", "ABCDEFGHIJKLMNOPQRST", "12345678", std::string(40, 'M'), 0xFFFFFFFFFFFFull, 0},
        {"a drive beyond 2 TiB in 48-bit sectors", "X", "V", "BIG", 0x0000000174706DB0ull, 0x5FFFFFFFFFFFFFFFull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IdentifyData data;
        data.word(0, 0x0040).text(10, 10, c.serial).text(23, 4, c.firmware).text(27, 20, c.model);
        // Bit 10 of word 83 (0400h) announces 48-bit addresses and bit 8 of word 87 (0100h) the
        // world wide name; without them sectorCount() and worldWideName() would not use words 100
        // and 108.
        data.word(83, 0x7401).word(87, 0x4123).sectors(c.sectors).worldWideName(c.wwn).word(217, 0x0001);
        FakeATADevice device;
        device.answer = [&](ATARequest& r) {
            // r.data is the buffer that data() exposes, filled here in wire order, so the swap has
            // to happen in execute() after send() returns.
            std::memcpy(r.data, data.bytes.data(), 512);
            return true;
        };
        ATAIdentify identify;
        ASSERT_TRUE(identify.execute(device));
        EXPECT_EQ(identify.serialNumber(), padded(c.serial, 20));
        EXPECT_EQ(identify.firmwareRevision(), padded(c.firmware, 8));
        EXPECT_EQ(identify.modelNumber(), padded(c.model, 40));
        // The model reads as plain text in bytes 54 to 93.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(identify.data()) + 54, 40), padded(c.model, 40));
        EXPECT_EQ(identify.sectorCount(), c.sectors);
        EXPECT_EQ(identify.worldWideName(), c.wwn);
        // After the swap the name stands at byte 216 (word 108) with its most significant byte
        // first, ready to be read straight through.
        for (unsigned i = 0; i < 8; ++i)
            EXPECT_EQ(identify.data()[216 + i], static_cast<std::uint8_t>(c.wwn >> (56 - 8 * i)));
        // Words outside the text ranges stay little-endian.
        EXPECT_EQ(identify.word(0), 0x0040);
        EXPECT_EQ(identify.word(83), 0x7401);
        EXPECT_EQ(identify.word(217), 0x0001);
        for (unsigned w : {9u, 20u, 21u, 22u, 47u, 107u, 112u})
            EXPECT_EQ(identify.word(w), data.bytes[2 * w] | data.bytes[2 * w + 1] << 8) << "word " << w;
    }
}

TEST(ATAIdentify, CapacityAndWorldWideNameOnlyFromWordsTheDriveSaysItFills) {
    struct Case {
        const char* what;
        // 7001h and 3001h lack bit 10, so the count comes from words 60 and 61; 4023h and 4003h
        // lack bit 8, so the name reads as 0.
        std::uint16_t word83, word87;
        std::uint64_t sectors;  // the expected count
        std::uint64_t wwn;      // the expected name
    } cases[] = {
        {"48-bit addresses and a name", 0x7401, 0x4123, 0x0000000174706DB0ull, 0x5000B5A000000021ull},
        {"28-bit addresses only: words 60 and 61", 0x7001, 0x4123, 0x0FFFFFFFull, 0x5000B5A000000021ull},
        {"no world wide name: the words are leftovers", 0x7401, 0x4023, 0x0000000174706DB0ull, 0},
        {"an old drive with neither", 0x3001, 0x4003, 0x0FFFFFFFull, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IdentifyData data;
        // Words 60 and 61 together give 0FFFFFFFh, the largest 28-bit count, with the low half in
        // word 60.
        data.word(60, 0xFFFF).word(61, 0x0FFF).word(83, c.word83).word(87, c.word87);
        // Words 100 to 103 and 108 to 111 hold values either way.
        data.sectors(0x0000000174706DB0ull).worldWideName(0x5000B5A000000021ull);
        FakeATADevice device;
        device.answer = [&](ATARequest& r) {
            std::memcpy(r.data, data.bytes.data(), 512);
            return true;
        };
        ATAIdentify identify;
        ASSERT_TRUE(identify.execute(device));
        EXPECT_EQ(identify.sectorCount(), c.sectors);
        EXPECT_EQ(identify.worldWideName(), c.wwn);
    }
}

TEST(ATAIdentify, AFailedTransferIsNotSwapped) {
    IdentifyData data;
    data.text(27, 20, "VESKA VS480SA");
    FakeATADevice device;
    device.answer = [&](ATARequest& r) {
        // The data arrives in full although the send fails, so that a swap made in spite of the
        // failure would change the bytes compared below.
        std::memcpy(r.data, data.bytes.data(), 512);
        r.lowLevelStatus = 1117;
        return false;
    };
    ATAIdentify identify;
    EXPECT_FALSE(identify.execute(device));
    EXPECT_EQ(std::memcmp(identify.data(), data.bytes.data(), 512), 0);
    EXPECT_EQ(identify.lowLevelStatus(), 1117u);
}

TEST(ATACommands, BuildTheirRequests) {
    std::uint8_t log[1024] = {};
    ATAIdentify identify;
    // Log address, page, number of pages, buffer and its size: 512 bytes for each page.
    ATAReadLogExt readLog(0x04, 0x01, 0x01, log, 512);
    ATAReadLogExt readTwo(0x30, 0x00, 0x02, log, 1024);
    // Both sanitize commands use B4h; the count register tells them apart, 0 to ask for the status
    // and 1 to clear a failure.
    ATAGetSanitizeStatus status;
    ATAClearFailedSanitize clear;
    // The rows refer to the commands above instead of copying them, so the data pointers compared
    // below are those of the very objects that run.
    struct Case {
        const char* what;
        ATACommand& command;
        std::uint32_t direction;
        std::array<std::uint8_t, 8> registers;  // features, count, LBA low, mid, high, device, command
        const std::uint8_t* data;
        std::uint32_t length;
        // The commands that read data skip the cache lookup but may update the cache; the two
        // without data skip both.
        bool skipLookup, skipUpdate;
    } cases[] = {
        {"IDENTIFY DEVICE", identify, DataIn, {0, 0, 0, 0, 0, 0, 0xEC, 0}, identify.data(), 512, true, false},
        {"READ LOG EXT 04h page 1", readLog, DataIn, {0, 0x01, 0x04, 0x01, 0, 0, 0x2F, 0}, log, 512, true, false},
        {"READ LOG EXT 30h two pages", readTwo, DataIn, {0, 0x02, 0x30, 0x00, 0, 0, 0x2F, 0}, log, 1024, true,
         false},
        {"SANITIZE STATUS EXT", status, NoData, {0, 0, 0, 0, 0, 0, 0xB4, 0}, nullptr, 0, true, true},
        {"CLEAR SANITIZE OPERATION FAILED", clear, NoData, {0, 0x01, 0, 0, 0, 0, 0xB4, 0}, nullptr, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeATADevice device;
        c.command.setTimeout(30);
        ASSERT_TRUE(c.command.execute(device));
        ASSERT_EQ(device.sent.size(), 1u);
        const ATARequest& r = device.sent[0];
        EXPECT_EQ(r.direction, c.direction);
        EXPECT_EQ(r.timeout, 30u);
        EXPECT_EQ(std::memcmp(r.currentRegisters, c.registers.data(), 8), 0);
        for (std::uint8_t b : r.previousRegisters) EXPECT_EQ(b, 0);
        EXPECT_EQ(r.data, c.data);
        EXPECT_EQ(r.dataLength, c.length);
        EXPECT_EQ(device.lookups[0], c.skipLookup);
        EXPECT_EQ(device.updates[0], c.skipUpdate);
    }
}

TEST(ATAGetSanitizeStatus, ReadsTheReturnedRegisters) {
    using R = std::array<std::uint8_t, 11>;  // error, count 15:8, 7:0, LBA 31:24, 7:0, 39:32, 15:8, 47:40, 23:16 ...
    struct Case {
        const char* what;
        bool result;
        R registers;
        // 70h and 71h are the fixed sense formats, current and deferred; 72h is the descriptor
        // format.
        std::uint8_t senseCode;
        // The status comes from bytes 1 and 2 and the progress from bytes 6 and 4, so 12h and 34h
        // there give 1234h. After a failure the same two bytes hold the reason.
        std::uint16_t status, progress;
        // aborted follows bit 2 of the error register (04h). upper is expected where the sense is
        // fixed and byte 7 has 40h.
        bool upper, aborted, fixed;
    } cases[] = {
        {"completed", true, {0, 0x80, 0x00, 0, 0, 0, 0, 0, 0, 0x40, 0x50}, 0x72, 0x8000, 0, false, false, false},
        {"in progress at 1234h", true, {0, 0x40, 0x00, 0, 0x34, 0, 0x12, 0, 0, 0x40, 0x50}, 0x72, 0x4000, 0x1234,
         false, false, false},
        {"fixed format with COUNT UPPER NONZERO", true, {0, 0, 0x00, 0, 0x34, 0, 0x12, 0x40, 0, 0x40, 0x50}, 0x70,
         0x0000, 0x1234, true, false, true},
        {"deferred fixed format", true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x50}, 0x71, 0, 0, false, false, true},
        {"failed: aborted with reason 1", false, {0x04, 0, 0, 0, 0x01, 0, 0, 0, 0, 0x40, 0x51}, 0x72, 0, 0x0001,
         false, true, false},
        {"nothing came back", false, {}, 0x00, 0, 0, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeATADevice device;
        device.answer = [&](ATARequest& r) {
            std::memcpy(r.returnedRegisters, c.registers.data(), 11);
            r.senseResponseCode = c.senseCode;
            return c.result;
        };
        ATAGetSanitizeStatus command;
        EXPECT_EQ(command.execute(device), c.result);
        EXPECT_EQ(std::memcmp(command.returnedRegisters(), c.registers.data(), 11), 0);
        EXPECT_EQ(command.sanitizeStatus(), c.status);
        EXPECT_EQ(command.progress(), c.progress);
        EXPECT_EQ(command.countUpperNonZero(), c.upper);
        EXPECT_EQ(command.isAborted(), c.aborted);
        EXPECT_EQ(command.isFixedFormatSense(), c.fixed);
    }
}

TEST(ATACommand, EachExecutionStartsFromClearRegisters) {
    FakeATADevice device;
    device.answer = [](ATARequest& r) {
        // Every byte gets a value other than zero, so anything carried over into the second
        // execution would show.
        std::memset(r.returnedRegisters, 0xA5, 11);
        r.senseResponseCode = 0x70;
        return true;
    };
    ATAGetSanitizeStatus command;
    ASSERT_TRUE(command.execute(device));
    EXPECT_EQ(command.returnedRegistersText(), "A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5");
    // A transport that writes nothing back the second time leaves zeros,
    // not the registers of the first execution.
    device.answer = [](ATARequest& r) {
        r.lowLevelStatus = 21;
        return false;
    };
    EXPECT_FALSE(command.execute(device));
    // This copy was made as send() began, so it shows that the registers were cleared before the
    // transport saw the request.
    EXPECT_EQ(device.sent[1].returnedRegisters[0], 0);
    EXPECT_EQ(command.returnedRegistersText(), "00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_FALSE(command.isFixedFormatSense());
    EXPECT_EQ(command.lowLevelStatus(), 21u);
    EXPECT_EQ(command.commandStatus(), 0);
    EXPECT_EQ(command.scsiStatus(), 0);
    EXPECT_FALSE(command.isKnownStatus());
    EXPECT_EQ(command.statusString(), "");
}

// ---- NVMe ----

class FakeNVMEDevice : public NVMEDevice {
public:
    bool send(NVMECommand& command) override {
        sent.push_back(*command.request());
        return answer ? answer(*command.request()) : true;
    }
    std::function<bool(NVMERequest&)> answer;
    std::vector<NVMERequest> sent;
};

// Dword n of the command, counted from 0 and stored low byte first. The loop starts at the highest
// byte: 00 10 00 00 at bytes 36 to 39 gives dword 9 as 4096.
std::uint32_t dword(const NVMERequest& r, unsigned n) {
    std::uint32_t v = 0;
    for (unsigned i = 4; i-- > 0;) v = v << 8 | r.command[4 * n + i];
    return v;
}

TEST(NVMEIdentify, ControllerAndNamespace) {
    NVMEIdentifyController controller;
    NVMEIdentifyNamespace ns;
    // CNS 1 asks for the controller and needs no namespace, hence nsid 0; CNS 0 asks for the
    // namespace in nsid.
    struct Case {
        const char* what;
        NVMEIdentify& command;
        std::uint32_t nsid, cns;
    } cases[] = {{"controller", controller, 0, 1}, {"namespace 1", ns, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeNVMEDevice device;
        device.answer = [](NVMERequest& r) {
            // Overwrites the whole buffer and then marks its first byte; finding 5Ah through
            // data() later shows that the request points to the command's own buffer.
            std::memset(r.data, 0, r.dataLength);
            r.data[0] = 0x5A;
            return true;
        };
        c.command.setTimeout(10);
        ASSERT_TRUE(c.command.execute(device));
        const NVMERequest& r = device.sent[0];
        EXPECT_EQ(r.direction, DataIn);
        EXPECT_EQ(r.timeout, 10u);
        EXPECT_EQ(r.command[0], 0x06);
        EXPECT_EQ(dword(r, 1), c.nsid);
        const std::uint64_t prp = std::uint64_t{dword(r, 7)} << 32 | dword(r, 6);
        EXPECT_EQ(prp, reinterpret_cast<std::uintptr_t>(c.command.data()));
        EXPECT_EQ(dword(r, 9), 4096u);
        EXPECT_EQ(dword(r, 10), c.cns);
        for (unsigned n : {2u, 3u, 4u, 5u, 8u, 11u, 12u, 13u, 14u, 15u}) EXPECT_EQ(dword(r, n), 0u) << n;
        EXPECT_EQ(r.queue, 0u);
        EXPECT_EQ(r.data, c.command.data());
        EXPECT_EQ(r.dataLength, 4096u);
        EXPECT_EQ(c.command.data()[0], 0x5A);
    }
}

TEST(NVMEIdentify, AFailureLeavesTheFillAndReportsTheNVMeStatus) {
    FakeNVMEDevice device;
    device.answer = [](NVMERequest& r) {
        // 010Bh is published in full as 267, while its low byte 0Bh appears as the SCSI status 11.
        r.nvmeStatus = 0x010B;
        return false;
    };
    NVMEIdentifyNamespace command;
    EXPECT_FALSE(command.execute(device));
    // The handler writes no data, so the 55h fill must still be there. ASSERT_EQ stops at the
    // first difference instead of reporting up to 4096.
    for (unsigned i = 0; i < 4096; ++i) ASSERT_EQ(command.data()[i], 0x55) << i;
    EXPECT_EQ(command.lowLevelStatus(), 0u);
    EXPECT_EQ(command.commandStatus(), 0x010B);
    EXPECT_EQ(command.scsiStatus(), 0x0B);

    Core::OperationReturn result;
    // Publishing executes the command itself, so this is a second send with the same answer.
    EXPECT_FALSE(publishCommandStatus(command, static_cast<NVMEDevice*>(&device), result));
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_COMMAND_STATUS"), "267");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_STATUS"), "11");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_SENSE_KEY"), "0");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILURE");
}

// ---- CSMI ----

class FakeCSMIDevice : public CSMIDevice {
public:
    // Copies the eight bytes at once, since the commands may be temporaries that are gone when the
    // records are checked.
    bool send(std::uint8_t* request) override {
        records.emplace_back(request, request + 8);
        return result;
    }
    bool result = true;
    std::vector<Bytes> records;
};

TEST(CSMIPauseResumeActivity, SendsTheSelectorInAZeroRecord) {
    FakeCSMIDevice device;
    EXPECT_TRUE(CSMIPauseResumeActivity(1).execute(device));
    EXPECT_TRUE(CSMIPauseResumeActivity(0).execute(device));
    // From here on sends fail, but the record is kept first, so the third one is still counted.
    device.result = false;
    CSMIPauseResumeActivity pause(0x80);
    EXPECT_FALSE(pause.execute(device));
    ASSERT_EQ(device.records.size(), 3u);
    EXPECT_EQ(device.records[0], (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(device.records[1], (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(device.records[2], (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
    // A CSMI device reports only true or false, so a failure leaves no low-level status behind.
    EXPECT_EQ(pause.lowLevelStatus(), 0u);
    EXPECT_FALSE(pause.isKnownStatus());
}

// ---- Publishing the outcome ----

TEST(DriveCommandStatus, PublishedThroughTheirOwnInterfaces) {
    // An ATA command that was not delivered.
    FakeATADevice ata;
    ata.answer = [](ATARequest& r) {
        r.lowLevelStatus = 170;
        return false;
    };
    // One object for the three ATA executions below, so that a value left over from an earlier one
    // would show.
    ATAIdentify identify;
    Core::OperationReturn result;
    EXPECT_FALSE(publishCommandStatus(identify, static_cast<ATADevice*>(&ata), result));
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_LOW_LEVEL_STATUS"), "170");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_FALSE(result.hasAttribute("ATTR_NAME_CARRIER_CUT_TO_BYTES"));

    // One whose data came back cut short is named so, with the bytes that
    // came; the next execution is not.
    ata.answer = [](ATARequest& r) {
        r.lowLevelStatus = 13;
        r.cutTo = 12;
        return false;
    };
    Core::OperationReturn cut;
    EXPECT_FALSE(publishCommandStatus(identify, static_cast<ATADevice*>(&ata), cut));
    EXPECT_EQ(cut.getAttributeString("ATTR_NAME_CARRIER_CUT_TO_BYTES"), "12");
    // The handler leaves cutTo alone, so the attribute can be missing only if the command cleared
    // the 12 from before.
    ata.answer = [](ATARequest& r) {
        r.lowLevelStatus = 170;
        return false;
    };
    Core::OperationReturn again;
    EXPECT_FALSE(publishCommandStatus(identify, static_cast<ATADevice*>(&ata), again));
    EXPECT_FALSE(again.hasAttribute("ATTR_NAME_CARRIER_CUT_TO_BYTES"));

    // A device without the interface fails the command without sending.
    Core::OperationReturn missing;
    CSMIPauseResumeActivity pause(1);
    // The device is passed as an ATADevice, and FakeATADevice does not implement CSMIDevice, so
    // there is no interface to send through.
    EXPECT_FALSE(publishCommandStatus(pause, static_cast<ATADevice*>(&ata), missing));
    EXPECT_EQ(missing.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILURE");

    // A success writes nothing.
    FakeCSMIDevice csmi;
    Core::OperationReturn ok;
    EXPECT_TRUE(publishCommandStatus(pause, &csmi, ok));
    EXPECT_FALSE(ok.hasAttribute("ATTR_NAME_LOW_LEVEL_STATUS"));
    // Publishing sends the command exactly once, and the object that failed above can be used
    // again.
    EXPECT_EQ(csmi.records.size(), 1u);
}

}  // namespace
