#include "sim/storage/enclosure_model.h"

#include <algorithm>

#include "sim/storage/target_members.h"

namespace sim::storage {
namespace {

std::string hexText(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace

std::string EnclosureModel::stateKey(const EnclosureConfig& config) {
    return "ses:" + (config.logicalUnitName.empty() ? config.serial : hexText(config.logicalUnitName));
}

EnclosureModel::EnclosureModel(EnclosureConfig config, StateStore* store)
    : ScsiDeviceModel(config.name, kPeripheralEnclosure, config.descriptorSense), config_(std::move(config)),
      firmware_(config_.revision, config_.product, config_.firmwareCapacity, 1, true, store, stateKey(config_)) {
    addCommand(0x1C, {0x1C, 0x01, 0xFF, 0xFF, 0xFF, 0x04}, [this](ScsiExchange& e) { receiveDiagnosticResults(e); });
    enableFirmwareDownload(firmware_, {0x01, 0x05, 0x07, 0x0E, 0x0F}, config_.readBuffers);
}

Bytes EnclosureModel::standardInquiry() {
    StandardInquiryData data;
    data.peripheralType = kPeripheralEnclosure;
    data.encServ = true;
    data.multiPort = true;
    data.cmdQue = false;
    data.vendor = config_.vendor;
    data.product = config_.product;
    data.revision = firmware_.revision();
    data.vendorSpecific = config_.serial;
    data.versionDescriptors = {0x00A0 /* SAM-5 */, 0x0460 /* SPC-4 */, 0x0680 /* SES-3 */};
    return encodeStandardInquiry(data);
}

Bytes EnclosureModel::vpdPageCodes() {
    Bytes codes = {0x00, 0x80, 0x83};
    for (const auto& [code, page] : config_.vpdPages)
        if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
    std::sort(codes.begin(), codes.end());
    return codes;
}

std::optional<Bytes> EnclosureModel::vpdPage(std::uint8_t pageCode) {
    if (auto raw = config_.vpdPages.find(pageCode); raw != config_.vpdPages.end()) return raw->second;
    switch (pageCode) {
    case 0x80:
        return encodeUnitSerialNumberPage(kPeripheralEnclosure, config_.serial);
    case 0x83:
        return encodeDeviceIdentificationPage(kPeripheralEnclosure,
                                              {Designator{0, 1, false, 0, 3, config_.logicalUnitName},
                                               Designator{6, 1, true, 1, 3, big64(config_.sasAddress)},
                                               Designator{6, 1, true, 1, 4, {0x00, 0x00, 0x00, 0x01}}});
    default:
        return std::nullopt;
    }
}

void EnclosureModel::receiveDiagnosticResults(ScsiExchange& e) {
    const bool pageCodeValid = e.cdb[1] & 0x01;
    const std::uint8_t page = e.cdb[2];
    const std::uint32_t allocation = big16At(e, 3);
    if (!pageCodeValid && page != 0) return invalidFieldInCdb(e, 2);
    if (page == 0x00) {
        Bytes list(4, 0);
        list.push_back(0x00);
        for (const auto& [code, bytes] : config_.diagnosticPages) list.push_back(code);
        putBig16(list, 2, static_cast<std::uint16_t>(list.size() - 4));
        return reply(e, std::move(list), allocation);
    }
    auto it = config_.diagnosticPages.find(page);
    if (it == config_.diagnosticPages.end()) return invalidFieldInCdb(e, 2);
    reply(e, it->second, allocation);
}

TargetModels makeEnclosure(TargetContext& context) {
    ScenarioObject& e = context.entry;
    EnclosureConfig c;
    c.name = context.name;
    c.vendor = boundedText(e, "vendor", c.vendor, 8);
    c.product = boundedText(e, "product", c.product, 16);
    c.revision = boundedText(e, "revision", c.revision, 4);
    c.serial = boundedText(e, "serial", c.serial, 20);
    c.logicalUnitName = optionalHexBytes(e, "logicalUnitName", 8, 8).value_or(c.logicalUnitName);
    c.sasAddress = optionalName64(e, "sasAddress").value_or(c.sasAddress);
    c.descriptorSense = descriptorSenseFormat(e);
    c.diagnosticPages = bytesByCode(e, "diagnosticPages");
    c.vpdPages = bytesByCode(e, "vpdPages");
    c.readBuffers = bytesByCode(e, "readBuffers");
    c.firmwareCapacity = e.number<std::uint32_t>("firmwareCapacity", c.firmwareCapacity, 64, 0xFFFFFF);
    TargetModels models;
    models.scsi = std::make_shared<EnclosureModel>(std::move(c), context.state);
    return models;
}

}  // namespace sim::storage
