// The special inquiry (92h) and identify physical drive (15h) of the
// controller's tape drives.
#include "sim/storage/bmic_tape_drives.h"

#include <algorithm>

#include "sim/scenario_reader.h"
#include "sim/storage/identify_paths.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scenario_bytes.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {
namespace {

constexpr std::size_t kSpecialInquiryLength = 802;
// Offsets into the reply, not into the inquiry data. That data starts at 14, so its vendor field
// at byte 8 lands at 22 and its revision at byte 32 lands at 46.
constexpr std::size_t kInquiry = 14, kVendor = 22, kProduct = 30, kRevision = 46, kSignature = 58;
constexpr std::size_t kDeviceType = 280, kSerial = 284, kOemVendor = 554, kOemProduct = 562, kOemRevision = 578;

constexpr std::size_t kIdentifyLength = 3072;
constexpr std::size_t kShortPort = 112, kBox = 114, kBay = 115, kWwid = 142;
constexpr std::size_t kGoodPaths = 1736, kFailedPaths = 1737, kActivePath = 1738;

// Fills exactly width bytes: a longer text is cut, a shorter one padded, and a full field gets no
// terminator. Nothing checks bounds, so the reply must already reach at + width.
void putText(std::vector<std::uint8_t>& reply, std::size_t at, std::size_t width, const std::string& text, char pad) {
    for (std::size_t i = 0; i < width; ++i)
        reply[at + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : pad);
}

// The top byte of the block field is the low byte of the number and the drive byte the high one:
// block 05000000h with drive byte 01h gives 0105h, drive 261.
std::uint16_t driveNumber(const BmicCdb& cdb) {
    return static_cast<std::uint16_t>((cdb.block >> 24) | cdb.driveByte << 8);
}

// Copied out of the table so that the wrapper can still call it once the opcode has a new handler;
// empty when there was none.
BmicHandler existing(BmicHandlerTable& table, std::uint8_t opcode) {
    const BmicHandler* handler = table.find(opcode);
    return handler ? *handler : BmicHandler();
}

}  // namespace

// Builds one entry per listed tape. Most fields pass their own initial value as the fallback, so
// the defaults of TapeDriveIdentity hold for members left out.
ControllerTapeDrives readControllerTapeDrives(ScenarioObject& entry) {
    ControllerTapeDrives tapes;
    for (ScenarioObject& x : entry.objects("tapeDrives")) {
        const auto number = x.requiredNumber<std::uint16_t>("number");
        // Has to come before operator[], which inserts the number.
        if (tapes.byNumber.count(number)) x.fail("number", "names a tape drive listed before");
        TapeDriveIdentity& t = tapes.byNumber[number];
        t.vendor = x.text("vendor", t.vendor);
        t.product = x.text("product", t.product);
        t.revision = x.text("revision", t.revision);
        t.serial = x.text("serial", t.serial);
        t.signature = x.text("signature", t.signature);
        t.oemVendor = x.text("oemVendor", t.oemVendor);
        t.oemProduct = x.text("oemProduct", t.oemProduct);
        t.oemRevision = x.text("oemRevision", t.oemRevision);
        // The limits match the widths given to putText, which would otherwise cut a long text
        // silently. The failure is reported under vendor whichever text is too long.
        if (t.vendor.size() > 8 || t.product.size() > 16 || t.revision.size() > 4 || t.serial.size() > 64 ||
            t.signature.size() > 3 || t.oemVendor.size() > 8 || t.oemProduct.size() > 16 || t.oemRevision.size() > 4)
            x.fail("vendor", "or another text is longer than its field (8, 16, 4, 64, 3, 8, 16, 4)");
        t.nulPadded = x.flag("nulPadded", false);
        t.deviceType = x.number<std::uint8_t>("deviceType", t.deviceType);
        // Read after deviceType, whose low five bits are the default: 81h gives 01h. A scenario
        // can still set the two apart.
        t.peripheralType = x.number<std::uint8_t>("peripheralType", static_cast<std::uint8_t>(t.deviceType & 0x1F));
        t.port = x.text("port", t.port);
        t.box = x.number<std::uint8_t>("box", t.box);
        t.bay = x.number<std::uint8_t>("bay", t.bay);
        // A missing wwid becomes 50h and seven zeros, not the all-zero value of the struct.
        t.wwid = readEightBytes(x, "wwid").value_or(std::array<std::uint8_t, 8>{0x50, 0, 0, 0, 0, 0, 0, 0});
        t.goodPaths = x.number<std::uint8_t>("goodPaths", t.goodPaths);
        t.failedPaths = x.number<std::uint8_t>("failedPaths", t.failedPaths);
        t.activePath = x.number<std::uint8_t>("activePath", t.activePath);
        t.paths = readIdentifyPaths(x);
        x.finish();
    }
    return tapes;
}

// The choice of blanks or NULs affects only vendor, product and revision; the signature, serial
// and OEM texts are padded with NULs either way.
std::vector<std::uint8_t> encodeTapeSpecialInquiry(const TapeDriveIdentity& t) {
    std::vector<std::uint8_t> reply(kSpecialInquiryLength, 0);
    const char pad = t.nulPadded ? '\0' : ' ';
    reply[kInquiry] = t.peripheralType;
    reply[kInquiry + 1] = 0x80;  // removable medium
    reply[kInquiry + 2] = 0x06;  // version: SPC-4
    reply[kInquiry + 3] = 0x02;  // response data format
    // Counts the bytes after byte 4, which makes the inquiry data 96 bytes long.
    reply[kInquiry + 4] = 91;    // additional length
    putText(reply, kVendor, 8, t.vendor, pad);
    putText(reply, kProduct, 16, t.product, pad);
    putText(reply, kRevision, 4, t.revision, pad);
    putText(reply, kSignature, 3, t.signature, '\0');
    reply[kDeviceType] = t.deviceType;
    putText(reply, kSerial, 64, t.serial, '\0');
    putText(reply, kOemVendor, 8, t.oemVendor, '\0');
    putText(reply, kOemProduct, 16, t.oemProduct, '\0');
    putText(reply, kOemRevision, 4, t.oemRevision, '\0');
    return reply;
}

std::vector<std::uint8_t> encodeTapeIdentity(const TapeDriveIdentity& t) {
    std::vector<std::uint8_t> reply(kIdentifyLength, 0);
    putText(reply, kShortPort, 2, t.port, '\0');
    reply[kBox] = t.box;
    reply[kBay] = t.bay;
    std::copy(t.wwid.begin(), t.wwid.end(), reply.begin() + kWwid);
    reply[kGoodPaths] = t.goodPaths;
    reply[kFailedPaths] = t.failedPaths;
    reply[kActivePath] = t.activePath;
    putIdentifyPaths(reply, t.paths);
    return reply;
}

// Each pass captures the handler then in place for its opcode, so the areas answering 92h and 15h
// must be registered before this call.
void addBmicTapeDriveHandlers(BmicHandlerTable& table) {
    for (std::uint8_t opcode : {std::uint8_t{0x92}, std::uint8_t{0x15}}) {
        BmicHandler previous = existing(table, opcode);
        table.add(opcode, [previous, opcode](RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
            const auto& all = c.state().tapeDrives.byNumber;
            auto found = all.find(driveNumber(cdb));
            // A listed tape is answered without calling the earlier handler, so it hides anything
            // else that handler knows by the same number. Other numbers and CDBs that are not
            // reads are passed on.
            if (cdb.read && found != all.end()) {
                exchange.dataIn =
                    opcode == 0x92 ? encodeTapeSpecialInquiry(found->second) : encodeTapeIdentity(found->second);
                return;
            }
            if (previous)
                previous(c, cdb, exchange);
            else
                invalidFieldInCdb(exchange, 2);
        });
    }
}

}  // namespace sim::storage
