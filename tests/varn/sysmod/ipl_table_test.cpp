#include "varn/sysmod/ipl_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using Core::SysMod::FirmwareVariableReader;
using Core::SysMod::IPLTable;

// A reader that answers with the given bytes (none: it fails), taking as
// many as the caller's length allows, or reporting a length of its own.
class ScriptedReader : public FirmwareVariableReader {
public:
    std::optional<std::vector<unsigned char>> bytes;
    std::optional<std::uint32_t> reportedLength;
    int reads = 0;
    std::uint32_t offered = 0;

    bool isAvailable() override { return bytes.has_value(); }
    bool read(const char* name, unsigned char* buffer, std::uint32_t& length) override {
        ++reads;
        offered = length;
        EXPECT_NE(name, nullptr);
        if (!bytes) return false;
        std::uint32_t n = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(bytes->size()));
        std::memcpy(buffer, bytes->data(), n);
        length = reportedLength.value_or(n);
        return true;
    }
};

class BootOrder : public ::testing::Test {
protected:
    void TearDown() override { IPLTable::setReaderForTesting(nullptr); }
};

TEST_F(BootOrder, ThisSystemsReaderReadsNothingSoNoControllerBoots) {
    IPLTable::setReaderForTesting(nullptr);
    EXPECT_FALSE(IPLTable::IsAvailable());
    for (std::uint8_t slot : {0, 2, 255})
        for (std::uint32_t id : {0u, 0x0000323Du, 0xFFFFFFFFu}) EXPECT_FALSE(IPLTable::IsBootController(slot, id));
}

TEST_F(BootOrder, TheFirstRecordNamesTheBootControllerByBigEndianIdentityAndSlot) {
    ScriptedReader reader;
    reader.bytes = std::vector<unsigned char>{0x00, 0x00, 0x32, 0x3D, 0x02, 0x00, 0x00, 0x11, 0x22, 0x05};
    IPLTable::setReaderForTesting(&reader);
    EXPECT_TRUE(IPLTable::IsAvailable());
    struct Case {
        std::uint8_t slot;
        std::uint32_t identity;
        bool boots;
    };
    for (const Case& c : {Case{2, 0x0000323D, true}, Case{2, 0x3D320000, false}, Case{3, 0x0000323D, false},
                          Case{5, 0x00001122, false}})  // the second record is not looked at
        EXPECT_EQ(IPLTable::IsBootController(c.slot, c.identity), c.boots)
            << int(c.slot) << " " << std::hex << c.identity;
    // Read once, with the table's whole size offered.
    EXPECT_EQ(reader.reads, 1);
    EXPECT_EQ(reader.offered, 256u);
}

TEST_F(BootOrder, ATableReadOnceIsKeptForTheProcess) {
    ScriptedReader reader;
    reader.bytes = std::vector<unsigned char>{0x00, 0x00, 0x32, 0x3D, 0x02};
    IPLTable::setReaderForTesting(&reader);
    EXPECT_TRUE(IPLTable::IsBootController(2, 0x323D));
    reader.bytes = std::vector<unsigned char>{0x00, 0x00, 0x00, 0x01, 0x07};
    EXPECT_TRUE(IPLTable::IsBootController(2, 0x323D));
    EXPECT_FALSE(IPLTable::IsBootController(7, 1));
    EXPECT_EQ(reader.reads, 1);
}

// A failed read, no bytes, or a record cut short leave nothing to match,
// not even slot 0 with identity 0 against the table's zeros.
TEST_F(BootOrder, AnEmptyOrShortTableNamesNoController) {
    struct Case {
        const char* name;
        std::optional<std::vector<unsigned char>> bytes;
        std::optional<std::uint32_t> reported;
    };
    const std::vector<unsigned char> record{0x00, 0x00, 0x32, 0x3D, 0x02};
    for (const Case& c : {Case{"fails", std::nullopt, std::nullopt}, Case{"reads 0 bytes", record, 0u},
                          Case{"reads 4 bytes", std::vector<unsigned char>{0, 0, 0, 0}, std::nullopt}}) {
        ScriptedReader reader;
        reader.bytes = c.bytes;
        reader.reportedLength = c.reported;
        IPLTable::setReaderForTesting(&reader);
        EXPECT_FALSE(IPLTable::IsBootController(0, 0)) << c.name;
        EXPECT_FALSE(IPLTable::IsBootController(2, 0x323D)) << c.name;
    }
}

// A reader that claims more than the table holds is held to the table.
TEST_F(BootOrder, AReportedLengthBeyondTheTableIsCut) {
    ScriptedReader reader;
    reader.bytes = std::vector<unsigned char>{0x00, 0x00, 0x32, 0x3D, 0x02};
    reader.reportedLength = 100000;
    IPLTable::setReaderForTesting(&reader);
    EXPECT_TRUE(IPLTable::IsBootController(2, 0x323D));
}

}  // namespace
