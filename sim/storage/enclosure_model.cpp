/*
 * Answers SCSI commands for a simulated SES enclosure processor and models how it vanishes from
 * its controller's view after a firmware reset and returns. makeEnclosure turns a scenario entry
 * into a checked EnclosureConfig and wraps an EnclosureModel in a SepEnclosure. The inner model
 * serves its pages from that config and takes the current revision from its firmware object, so a
 * download shows up in later answers. The outer one passes commands on under a mutex, and a WRITE
 * BUFFER in mode 0Fh sets the absence count that later LUN lists run down.
 */
#include "sim/storage/enclosure_model.h"

#include <algorithm>

#include "sim/storage/target_members.h"

namespace sim::storage {
namespace {

constexpr std::uint8_t kSupportedDiagnosticPages = 0x00;
constexpr std::uint8_t kConfigurationPage = 0x01;
constexpr std::uint8_t kElementDescriptorPage = 0x07;
constexpr std::uint8_t kDownloadMicrocodeStatusPage = 0x0E;
constexpr std::uint8_t kComponentVersionBuffer = 0xD0;
// The configuration does not change while the machine runs.
constexpr std::uint32_t kGenerationCode = 0;

// "elementTypes": the element types of the enclosure's pages.
std::vector<SesElementType> elementTypes(ScenarioObject& entry) {
    std::vector<SesElementType> types;
    // Running size of the element descriptor page: an 8-byte page header, then for each type a
    // 4-byte header with its text and 4 bytes per element. One type with 12 elements and a
    // 10-character descriptor brings it to 8 + 4 + 10 + 48 = 70, before the element texts.
    std::size_t descriptorBytes = 8;
    for (ScenarioObject& t : entry.objects("elementTypes")) {
        SesElementType type;
        type.type = t.requiredNumber<std::uint8_t>("type");
        type.possibleElements = t.number<std::uint8_t>("elements", 1);
        type.text = boundedText(t, "text", "", 255);
        type.descriptor = boundedText(t, "descriptor", "", 255);
        type.elementDescriptors = t.texts("elementDescriptors");
        if (type.elementDescriptors.size() > type.possibleElements)
            t.fail("elementDescriptors", "lists more descriptors than the type has elements");
        descriptorBytes += 4 + type.descriptor.size() + 4 * std::size_t{type.possibleElements};
        for (const std::string& text : type.elementDescriptors) {
            if (text.size() > 255) t.fail("elementDescriptors", "holds a text of more than 255 characters");
            descriptorBytes += text.size();
        }
        t.finish();
        types.push_back(std::move(type));
    }
    if (types.size() > 255) entry.fail("elementTypes", "lists more than 255 element types");
    // 65535 is also the largest allocation length the two CDB bytes of RECEIVE DIAGNOSTIC RESULTS
    // can ask for.
    if (descriptorBytes > 0xFFFF) entry.fail("elementTypes", "make an element descriptor page of more than 65535 bytes");
    return types;
}

// "componentVersions": the component version table of buffer D0h.
std::vector<ComponentVersion> componentVersions(ScenarioObject& entry) {
    std::vector<ComponentVersion> versions;
    for (ScenarioObject& v : entry.objects("componentVersions")) {
        ComponentVersion version;
        version.component = v.requiredNumber<std::uint8_t>("component");
        version.version = boundedText(v, "version", "", 4);
        v.finish();
        versions.push_back(std::move(version));
    }
    if (versions.size() > 255) entry.fail("componentVersions", "lists more than 255 components");
    return versions;
}

// Two uppercase digits per byte, high half first: 50h 00h B5h becomes "5000B5".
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

// The default logical unit name gives "ses:5000B5A000000E00". The serial number stands in when the
// name is empty, and enclosures with equal names get the same key.
std::string EnclosureModel::stateKey(const EnclosureConfig& config) {
    return "ses:" + (config.logicalUnitName.empty() ? config.serial : hexText(config.logicalUnitName));
}

// The base class takes its values from config before config_ is moved from it. firmware_ reads
// config_, so config_ must stay declared ahead of firmware_ in the class.
EnclosureModel::EnclosureModel(EnclosureConfig config, StateStore* store)
    : ScsiDeviceModel(config.name, kPeripheralEnclosure, config.descriptorSense), config_(std::move(config)),
      firmware_(config_.revision, config_.product, config_.firmwareCapacity, 1, true, store, stateKey(config_)) {
    // try_emplace leaves a raw buffer D0h from the scenario in place, and the encoded table only
    // fills a gap. This has to happen before the buffers are handed to enableFirmwareDownload.
    if (!config_.componentVersions.empty())
        config_.readBuffers.try_emplace(kComponentVersionBuffer, encodeComponentVersionTable(config_.componentVersions));
    addCommand(0x1C, {0x1C, 0x01, 0xFF, 0xFF, 0xFF, 0x04}, [this](ScsiExchange& e) { receiveDiagnosticResults(e); });
    firmware_.setTakesRevision(config_.takesRevision);
    enableFirmwareDownload(firmware_, {0x01, 0x05, 0x07, 0x0E, 0x0F}, config_.readBuffers);
    // What each download came to goes to the download microcode status page.
    wrapCommand(0x3B, [this](ScsiExchange& e, const Handler& serve) {
        // Clearing the outcome first keeps a WRITE BUFFER that produces none from being recorded
        // with the result of the one before it.
        firmware_.forgetLastOutcome();
        serve(e);
        downloadStatus_.record(e.cdb, firmware_.lastOutcome());
    });
}

// The revision comes from firmware_ and not from config_.revision, which only holds the starting
// value.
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

// Scenario pages join the built-in codes once each, in ascending order: raw pages 80h and 03h give
// 00h, 03h, 80h, 83h.
Bytes EnclosureModel::vpdPageCodes() {
    Bytes codes = {0x00, 0x80, 0x83};
    for (const auto& [code, page] : config_.vpdPages)
        if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
    std::sort(codes.begin(), codes.end());
    return codes;
}

// A raw page of the scenario is looked up first and so replaces the built 80h or 83h. An empty
// result means there is no such page.
std::optional<Bytes> EnclosureModel::vpdPage(std::uint8_t pageCode) {
    if (auto raw = config_.vpdPages.find(pageCode); raw != config_.vpdPages.end()) return raw->second;
    switch (pageCode) {
    case 0x80:
        return encodeUnitSerialNumberPage(kPeripheralEnclosure, config_.serial);
    case 0x83:
        // The first designator names the logical unit by its NAA identifier, the other two the SAS
        // target port, by its address and as relative port 1.
        return encodeDeviceIdentificationPage(kPeripheralEnclosure,
                                              {Designator{0, 1, false, 0, 3, config_.logicalUnitName},
                                               Designator{6, 1, true, 1, 3, big64(config_.sasAddress)},
                                               Designator{6, 1, true, 1, 4, {0x00, 0x00, 0x00, 0x01}}});
    default:
        return std::nullopt;
    }
}

// Raw pages win here too, so a raw page 00h replaces the whole supported list. Otherwise the list
// is put together from the built pages and the scenario's codes, and a page added to this switch
// must be added to it as well.
std::optional<Bytes> EnclosureModel::diagnosticPage(std::uint8_t pageCode) {
    if (auto raw = config_.diagnosticPages.find(pageCode); raw != config_.diagnosticPages.end()) return raw->second;
    switch (pageCode) {
    case kSupportedDiagnosticPages: {
        Bytes codes = {kSupportedDiagnosticPages, kConfigurationPage, kElementDescriptorPage};
        codes.push_back(kDownloadMicrocodeStatusPage);
        for (const auto& [code, page] : config_.diagnosticPages)
            if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
        std::sort(codes.begin(), codes.end());
        return encodeSupportedDiagnosticPages(codes);
    }
    case kConfigurationPage:
        return encodeConfigurationPage(
            SesEnclosureDescriptor{config_.logicalUnitName, config_.vendor, config_.product, firmware_.revision()},
            config_.elementTypes, kGenerationCode);
    case kElementDescriptorPage:
        return encodeElementDescriptorPage(config_.elementTypes, kGenerationCode);
    case kDownloadMicrocodeStatusPage:
        return downloadStatus_.page(config_.firmwareCapacity, kGenerationCode);
    default:
        return std::nullopt;
    }
}

// With the page code valid bit clear, only page code 0 is accepted, and it yields the supported
// pages list. CDB 1C 01 07 02 00 00 asks for page 07h with an allocation length of 512. An unknown
// page is refused with the error pointing at CDB byte 2.
void EnclosureModel::receiveDiagnosticResults(ScsiExchange& e) {
    const bool pageCodeValid = e.cdb[1] & 0x01;
    const std::uint8_t page = e.cdb[2];
    const std::uint32_t allocation = big16At(e, 3);
    if (!pageCodeValid && page != 0) return invalidFieldInCdb(e, 2);
    auto data = diagnosticPage(page);
    if (!data) return invalidFieldInCdb(e, 2);
    reply(e, std::move(*data), allocation);
}

// ---- Presence behind a controller ----

SepEnclosure::SepEnclosure(std::shared_ptr<EnclosureModel> model) : model_(std::move(model)) {
    // Kept apart from the config because dropOff() may replace it while the config stays as
    // loaded.
    wwid_ = model_->config().wwid.empty() ? model_->config().logicalUnitName : model_->config().wwid;
}

// Called with mutex_ already held, so it must not lock again. The new identifier applies at once,
// and also when absentFor is 0 and the SEP never leaves the list.
void SepEnclosure::dropOff() {
    absent_ = model_->config().absentFor;
    if (model_->config().wwidAfterReset) wwid_ = *model_->config().wwidAfterReset;
}

void SepEnclosure::execute(ScsiExchange& exchange) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (absent_ != 0) {
        exchange.noResponse = true;
        return;
    }
    // The mode is the low five bits of byte 1, so 2Fh counts as mode 0Fh too. The size test comes
    // first because both bytes are read.
    const bool activation = exchange.cdb.size() >= 2 && exchange.cdb[0] == 0x3B && (exchange.cdb[1] & 0x1F) == 0x0F;
    // The model never sees this command, which is why its revision stays the same.
    if (activation && model_->config().keepsRevision) {
        // The processor restarts on its old firmware.
        dropOff();
        return;
    }
    model_->execute(exchange);
    // The model serves the activation before the SEP disappears, so the caller still gets the
    // answer. An activation that fails leaves the SEP present.
    if (activation && exchange.status == kScsiGood && !exchange.noResponse) dropOff();
}

// With absent_ at 2, two calls answer false (2 to 1, 1 to 0) and the third answers true. A value
// of -1 is never counted down, so the SEP stays missing.
bool SepEnclosure::listedInReport() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (absent_ == 0) return true;
    if (absent_ > 0) --absent_;
    return false;
}

// Asking here does not use up an absence, unlike listedInReport().
bool SepEnclosure::present() {
    std::lock_guard<std::mutex> hold(mutex_);
    return absent_ == 0;
}

// The lock is needed because dropOff() can change wwid_ from another thread's command. The reply
// starts zeroed, so fields not set below read as 0.
std::vector<std::uint8_t> SepEnclosure::identify() {
    std::lock_guard<std::mutex> hold(mutex_);
    const EnclosureConfig& c = model_->config();
    std::vector<std::uint8_t> reply(3072, 0);
    // Text is cut at the field width or filled up with spaces: "0100" in 8 bytes becomes "0100"
    // and four spaces.
    auto put = [&](std::size_t at, const std::string& text, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) reply[at + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
    };
    put(12, c.vendor, 8);         // vendor identification
    put(20, c.product, 16);       // product identification
    put(92, model_->revision(), 8);  // firmware revision
    put(112, c.port, 2);          // port name
    reply[114] = c.box;           // box
    for (std::size_t i = 0; i < 8 && i < wwid_.size(); ++i) reply[142 + i] = wwid_[i];
    // One path, path 0, active.
    reply[1736] = 0x01;
    reply[1738] = 0;
    put(1739, c.port, 2);
    reply[1755] = c.box;
    reply[1220] = c.boxIndex;
    if (c.managesUbm) reply[1932 + 2] |= 0x10;  // bit 20 of the little-endian flags
    // Least significant byte first: 00010000h is stored as 00 00 01 00.
    for (int i = 0; i < 4; ++i) reply[2609 + i] = static_cast<std::uint8_t>(c.backplaneBufferSize >> (8 * i));
    return reply;
}

// Members the scenario leaves out keep the defaults of EnclosureConfig, which is why each field is
// passed as its own fallback.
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
    c.elementTypes = elementTypes(e);
    c.componentVersions = componentVersions(e);
    c.diagnosticPages = bytesByCode(e, "diagnosticPages");
    c.vpdPages = bytesByCode(e, "vpdPages");
    c.readBuffers = bytesByCode(e, "readBuffers");
    c.firmwareCapacity = e.number<std::uint32_t>("firmwareCapacity", c.firmwareCapacity, 64, 0xFFFFFF);
    c.takesRevision = takesRevision(e);
    c.port = e.text("port", c.port);
    // identify() writes the port name into two-byte fields, so another length would be cut or
    // padded there.
    if (c.port.size() != 2) throw ScenarioError("scenario member \"" + e.memberPath("port") + "\" must be two characters");
    c.box = e.number<std::uint8_t>("box", c.box);
    c.wwid = optionalHexBytes(e, "wwid", 8, 8).value_or(Bytes());
    c.boxIndex = e.number<std::uint8_t>("boxIndex", c.boxIndex);
    c.managesUbm = e.flag("managesUbm", c.managesUbm);
    c.backplaneBufferSize = e.number<std::uint32_t>("backplaneBufferSize", c.backplaneBufferSize);
    // Without "afterReset" the SEP stays listed through an activation and keeps its identifier.
    // Inside it, -1 for absentFor means the SEP never comes back.
    if (auto reset = e.optionalObject("afterReset")) {
        c.absentFor = reset->number<int>("absentFor", 0, -1, 1000000);
        c.wwidAfterReset = optionalHexBytes(*reset, "wwid", 8, 8);
        c.keepsRevision = reset->flag("keepsRevision", false);
        reset->finish();
    }
    TargetModels models;
    models.scsi = std::make_shared<SepEnclosure>(std::make_shared<EnclosureModel>(std::move(c), context.state));
    return models;
}

}  // namespace sim::storage
