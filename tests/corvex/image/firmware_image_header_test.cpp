#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "corvex/image/firmware_image_header.h"
#include "flash_device_kinds.h"

namespace {

// An image of our own: the header (the mark, the length, the revision
// padded with blanks, a blank product, 4 zero bytes), then filler.
std::string binaryImage(const std::string& revision, const std::string& mark = "CVXFWIMG", std::size_t size = 96) {
    std::string image = mark;
    for (int shift = 24; shift >= 0; shift -= 8) image += static_cast<char>((size >> shift) & 0xFF);
    image += (revision + std::string(8, ' ')).substr(0, 8) + std::string(40, ' ') + std::string(4, '\0');
    image.resize(size, 'x');
    return image;
}

// One S-record: "S", the type, the count, the address of addressBytes
// bytes, the data and the checksum (their sum's complement), in upper-case
// hexadecimal.
std::string record(char type, std::uint32_t address, int addressBytes, const std::string& data) {
    static const char digits[] = "0123456789ABCDEF";
    std::vector<std::uint8_t> bytes;
    for (int i = addressBytes - 1; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    const auto count = static_cast<std::uint8_t>(bytes.size() + 1);
    unsigned sum = count;
    for (std::uint8_t b : bytes) sum += b;
    bytes.insert(bytes.begin(), count);
    bytes.push_back(static_cast<std::uint8_t>(~sum));
    std::string text = "S";
    text += type;
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

// The image as S-record text: a header record, data records (S3) of chunk
// bytes from base, a termination record; each line ended by end.
std::string sRecords(const std::string& image, std::uint32_t base = 0, std::size_t chunk = 16,
                     const std::string& end = "\r\n") {
    std::string text = record('0', 0, 2, "CORVEX") + end;
    for (std::size_t at = 0; at < image.size(); at += chunk)
        text += record('3', base + static_cast<std::uint32_t>(at), 4, image.substr(at, chunk)) + end;
    return text + record('7', 0, 4, "") + end;
}

std::string faultOf(const std::string& image, const std::string& version = "5.20") {
    return firmwareImageHeaderFault(reinterpret_cast<const std::uint8_t*>(image.data()), image.size(), version);
}

// A binary image or S-record text is held to the same header: the mark,
// then the package's version exactly as the package writes it, padded with
// blanks or NULs. S-record text is read as the device reads it: the image
// starts at the lowest address its data records fill, in whatever order
// they come; text that is no such records, or that leaves the header
// unfilled, carries no header.
TEST(FirmwareImageHeader, ABinaryImageAndSRecordTextAreHeldToTheSameHeader) {
    const std::string good = binaryImage("5.20");
    const std::string nuls = binaryImage(std::string("5.20\0\0\0\0", 8));
    const std::string otherForm = binaryImage("05.20");
    const std::string prefixed = binaryImage("ZJ5.20");
    const std::string changedMark = binaryImage("5.20", "CVXFWIMg");
    const std::string carries0520 = "carries firmware 05.20, not the package's version 5.20 as the package writes it";
    const std::string noMark = "does not begin with the mark CVXFWIMG of a firmware image's header";
    const std::string noHeader = "is S-record text that carries no header: ";
    // The second and first records of 16 bytes, then the rest.
    const std::string swapped = record('0', 0, 2, "x") + "\n" + record('1', 16, 2, good.substr(16, 16)) + "\n" +
                                record('1', 0, 2, good.substr(0, 16)) + "\n" + record('1', 32, 2, good.substr(32)) +
                                "\n" + record('9', 0, 2, "") + "\n";
    std::string badChecksum = sRecords(good);
    badChecksum[badChecksum.find("\r\nS3") + 12] ^= 1;  // a data digit of the first data record
    struct Case {
        const char* what;
        std::string image;
        std::string fault;  // empty: the image may be flashed as 5.20
    };
    const Case cases[] = {
        {"binary, the version padded with blanks", good, ""},
        {"binary, the version padded with NULs", nuls, ""},
        {"binary, the version in another form", otherForm, carries0520},
        {"binary, the version with the maker's prefix", prefixed,
         "carries firmware ZJ5.20, not the package's version 5.20 as the package writes it"},
        {"binary, a mark changed", changedMark, noMark},
        {"S-records with CR LF", sRecords(good), ""},
        {"S-records with LF, after a line end", "\n" + sRecords(good, 0, 32, "\n"), ""},
        {"S-records without line ends", sRecords(good, 0, 16, ""), ""},
        {"S-records from a base address", sRecords(good, 0x8000, 32), ""},
        {"S-records of 16-bit addresses, out of order", swapped, ""},
        {"S-records, the version in another form", sRecords(otherForm), carries0520},
        {"S-records, a mark changed", sRecords(changedMark), noMark},
        {"S-records without the header", sRecords(std::string("CVXFWIMG\0\0\0\x60" "5.2", 15)),
         noHeader + "its records leave a byte of the header unplaced (the first 20 bytes from the lowest address, 0)"},
        {"S-records with a checksum that does not add up", badChecksum,
         noHeader + "its record 2 does not add up to its checksum"},
        {"S-records with a character that is no digit", record('0', 0, 2, "x") + "\r\nS3Z5",
         noHeader + "its record 2 has no count"},
        {"S-records cut within a record", sRecords(good).substr(0, 60),
         noHeader + "its record 2 runs past the end of the image"},
        {"S-records of an unknown type", record('4', 0, 2, "x") + "\r\n",
         noHeader + "its record 1 is of no record type (S4)"},
        {"S-records with a blank line", record('0', 0, 2, "x") + "\r\n\r\n" + sRecords(good),
         noHeader + "its record 2 does not begin with \"S\""},
        {"no records with data", record('0', 0, 2, "x") + "\r\n" + record('7', 0, 4, "") + "\r\n",
         noHeader + "its records place no data"},
        {"empty", "", "is empty: it carries no header"},
    };
    for (const Case& c : cases) EXPECT_EQ(faultOf(c.image), c.fault) << c.what;
}

// The revision field against the package's version: the version exactly,
// then blanks or NULs alone; what it carries instead is shown without its
// padding, escaped, and a field of padding alone as blank.
TEST(FirmwareImageHeader, TheRevisionIsThePackagesVersionExactlyThenPadding) {
    struct Case {
        std::string field;
        std::string version;
        std::string fault;
    };
    // "as the package writes it" where the version rules read the two alike.
    const std::string notIt = ", not the package's version 5.20";
    const std::string notItsForm = notIt + " as the package writes it";
    const Case cases[] = {
        {"5.20    ", "5.20", ""},
        {std::string("5.20\0 \0 ", 8), "5.20", ""},
        {"5.10.99 ", "5.10.99", ""},
        {"ZB04A   ", "ZB04A", ""},
        {"12345678", "12345678", ""},
        {" 5.20   ", "5.20", "carries firmware  5.20" + notItsForm},
        {"05.20   ", "5.20", "carries firmware 05.20" + notItsForm},
        {"5.020   ", "5.20", "carries firmware 5.020" + notItsForm},
        {"ZJ5.20  ", "5.20", "carries firmware ZJ5.20" + notItsForm},
        {"5.2     ", "5.20", "carries firmware 5.2" + notIt},
        {"5.200   ", "5.20", "carries firmware 5.200" + notIt},
        {"5.20x   ", "5.20", "carries firmware 5.20x" + notItsForm},
        {"5.20\x85   ", "5.20", "carries firmware 5.20\\x85" + notItsForm},
        {"5.20\t   ", "5.20", "carries firmware 5.20\\x09" + notItsForm},
        {"6.66    ", "5.20", "carries firmware 6.66" + notIt},
        {"        ", "5.20", "carries a blank firmware revision" + notIt},
        {std::string(8, '\0'), "5.20", "carries a blank firmware revision" + notIt},
        {"5.10.99 ", "5.10.9900", "cannot carry the package's version 5.10.9900: a header's revision holds 8 printable "
                                 "ASCII characters"},
    };
    for (const Case& c : cases) EXPECT_EQ(firmwareImageRevisionFault(c.field, c.version), c.fault) << c.field;
}

// The images of every flash device carry the header; a device of no flash
// class takes none of ours.
TEST(FirmwareImageHeader, EveryFlashDevicesImagesCarryIt) {
    const imagetest::FlashDeviceKinds kinds;
    EXPECT_TRUE(firmwareImagesCarryTheHeader(&kinds.ctrl));
    EXPECT_TRUE(firmwareImagesCarryTheHeader(&kinds.hba));
    EXPECT_TRUE(firmwareImagesCarryTheHeader(&kinds.sep));
    EXPECT_TRUE(firmwareImagesCarryTheHeader(&kinds.disk));
    EXPECT_FALSE(firmwareImagesCarryTheHeader(&kinds.port));
    EXPECT_FALSE(firmwareImagesCarryTheHeader(nullptr));
}

}  // namespace
