/*
 * Answers SCSI commands for a minimal end device and builds that device from a scenario entry. The
 * maker checks the identity once, the model keeps it, and execute encodes it afresh for each
 * INQUIRY, so the reply data depends on nothing but the command and that identity. Refusals go
 * through the sense helpers, and no command changes the model.
 */
#include "sim/storage/sas_end_device_model.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "sim/storage/scsi_sense.h"

namespace sim::storage {
namespace {

constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kEnclosureServices = 0x0D;
constexpr std::size_t kInquiryLength = 96;

// Blank-padded ASCII field.
void putField(std::vector<std::uint8_t>& data, std::size_t offset, std::size_t size, const std::string& text) {
    // Text longer than the field is cut and shorter text is padded: "01" in the four-byte revision
    // field becomes "01" and two blanks.
    for (std::size_t i = 0; i < size; ++i)
        data[offset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

}  // namespace

std::vector<std::uint8_t> encodeStandardInquiry(const SasEndDeviceIdentity& identity) {
    std::vector<std::uint8_t> data(kInquiryLength, 0);
    data[0] = identity.peripheralType & 0x1F;
    data[2] = 0x06;                                     // SPC-4
    data[3] = 0x02;                                     // response data format
    // Counts the bytes after byte 4, so 96 bytes in all give 91 (5Bh).
    data[4] = static_cast<std::uint8_t>(kInquiryLength - 5);
    if (identity.peripheralType == kEnclosureServices) data[6] = 0x40;  // EncServ
    data[7] = 0x02;                                     // CmdQue
    putField(data, 8, 8, identity.vendor);
    putField(data, 16, 16, identity.product);
    putField(data, 32, 4, identity.revision);
    return data;
}

void SasEndDeviceModel::execute(ScsiExchange& exchange) {
    const std::vector<std::uint8_t>& cdb = exchange.cdb;
    if (cdb.empty()) {
        invalidFieldInCdb(exchange, 0);
        return;
    }
    switch (cdb[0]) {
    case kTestUnitReady: return;
    case kInquiry: {
        if (cdb.size() < 6) {
            invalidFieldInCdb(exchange, 0);
            return;
        }
        if (cdb[1] & 0x01) {  // no vital product data pages
            invalidFieldInCdb(exchange, 1);
            return;
        }
        // Big-endian allocation length: bytes 00h 24h ask for 36 bytes. It can only shorten the
        // reply, and 0 leaves the data empty without raising an error.
        std::size_t allocation = static_cast<std::size_t>(cdb[3]) << 8 | cdb[4];
        exchange.dataIn = encodeStandardInquiry(identity_);
        exchange.dataIn.resize(std::min(exchange.dataIn.size(), allocation));
        return;
    }
    default: checkCondition(exchange, kSenseIllegalRequest, kAscInvalidCommandOperationCode, 0);
    }
}

TargetModels makeSasEndDevice(TargetContext& context) {
    ScenarioObject& e = context.entry;
    SasEndDeviceIdentity identity;
    if (const nlohmann::json* type = e.raw("type")) {
        // A string that starts with a digit, such as "13", goes on to wholeNumber just as a JSON
        // number does; other unknown words are refused, the empty string among them.
        std::string text = type->is_string() ? type->get<std::string>() : std::string();
        if (text == "disk") identity.peripheralType = 0x00;
        else if (text == "tape") identity.peripheralType = 0x01;
        else if (text == "enclosure") identity.peripheralType = kEnclosureServices;
        else if (type->is_string() && (text.empty() || text[0] < '0' || text[0] > '9'))
            e.fail("type", "is \"" + text + "\", not one of \"disk\", \"tape\", \"enclosure\" or a number below 32");
        else identity.peripheralType =
                 static_cast<std::uint8_t>(ScenarioObject::wholeNumber(*type, e.memberPath("type"), 0, 31));
    }
    identity.vendor = e.text("vendor", identity.vendor);
    identity.product = e.text("product", identity.product);
    identity.revision = e.text("revision", identity.revision);
    // putField would cut an overlong text silently, so the lengths are checked here against the
    // INQUIRY fields of 8, 16 and 4 bytes.
    if (identity.vendor.size() > 8) e.fail("vendor", "has more than 8 characters");
    if (identity.product.size() > 16) e.fail("product", "has more than 16 characters");
    if (identity.revision.size() > 4) e.fail("revision", "has more than 4 characters");
    TargetModels models;
    models.scsi = std::make_shared<SasEndDeviceModel>(std::move(identity));
    return models;
}

}  // namespace sim::storage
