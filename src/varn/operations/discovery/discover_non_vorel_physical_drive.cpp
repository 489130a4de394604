#include "varn/operations/discovery/discover_non_vorel_physical_drive.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "varn/commands/ata_command.h"
#include "varn/commands/publish_command_status.h"
#include "varn/commands/nvme_command.h"
#include "varn/commands/scsi_commands.h"
#include "varn/commands/vpd_page_83.h"
#include "varn/common/answer_text.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/discovery/csmi_topology.h"
#include "varn/operations/readers/drive_location_and_capacity.h"
#include "varn/schema/non_vorel_physical_drive.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/sep.h"
#include "varn/schema/storage_enclosure.h"
#include "varn/sysmod/device_address.h"
#include "varn/sysmod/devices_behind_controllers.h"
#include "varn/sysmod/nvme_storage_query.h"
#include "varn/transport/physical_device_map.h"
#include "varn/common/reply_length.h"

namespace Operations {

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;
using Schema::NonVorelPhysicalDrive;

constexpr std::uint32_t kScsiTimeoutSeconds = 15;

void publishText(Core::Device& device, const char* name, const std::string& value) {
    publishAttribute(&device, Core::Attribute(name, value), false);
}

// A text field: its bytes up to the first NUL, without surrounding blanks.
std::string fieldText(const std::uint8_t* field, std::size_t width) {
    return Common::trim(stringFromField(field, width));
}

std::uint16_t le16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }
std::uint32_t le32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(le16(bytes)) | static_cast<std::uint32_t>(le16(bytes + 2)) << 16;
}
std::uint64_t le64(const std::uint8_t* bytes) {
    return static_cast<std::uint64_t>(le32(bytes)) | static_cast<std::uint64_t>(le32(bytes + 4)) << 32;
}
std::uint16_t be16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]); }

std::string yesNo(const char* suffix, bool value) {
    return std::string("ATTR_VALUE_") + suffix + (value ? "_TRUE" : "_FALSE");
}

// Serves a drive through the transports it was built with.
NonVorelPhysicalDrive& driveOf(const DevicePtr& drive) { return dynamic_cast<NonVorelPhysicalDrive&>(*drive); }

// --- NVMe ---

constexpr std::size_t kNvmeIdentifyLength = 4096;
// The Identify Controller fields read end with the firmware updates byte
// (260); the Identify Namespace fields with the LBA format in use (from 128,
// four bytes each, the format at byte 26 choosing which).
constexpr std::size_t kNvmeControllerFieldsRead = 261;
constexpr std::size_t kNvmeFormatInUse = 26;
constexpr std::size_t kNvmeLbaFormats = 128;

// Whether the Identify Namespace data of which `received` bytes came back
// hold every field read from it.
bool namespaceFieldsArrived(const std::uint8_t* identify, std::size_t received) {
    if (received <= kNvmeFormatInUse) return false;
    const std::size_t format = identify[kNvmeFormatInUse] & 0x0F;
    return received >= kNvmeLbaFormats + 4 * (format + 1);
}

// The serial numbers of Identify Controller and IDENTIFY DEVICE data.
constexpr std::size_t kNvmeSerialEnd = 24;
std::string nvmeSerialNumber(const std::uint8_t* identify) { return fieldText(identify + 4, 20); }
std::string ataSerialNumber(const std::uint8_t* identify) { return fieldText(identify + 20, 20); }

// Identify Controller through the operating system's storage query on the
// node; false when no whole reply came.
bool readSystemNvmeIdentify(const std::string& nodePath, Common::copy_ptr<unsigned char>& identify) {
    identify = Core::SysMod::allocateNVMEIdentifyBuffer();
    return Core::SysMod::ReadNVMEIdentifyController(identify, nodePath) && identify.get() != nullptr &&
           identify.byteLength() >= kNvmeIdentifyLength;
}

void publishNvmeController(Core::Device& drive, const std::uint8_t* identify) {
    publishText(drive, "ATTR_NAME_INTERFACE", "ATTR_VALUE_INTERFACE_NVME_SSD");
    publishText(drive, "ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_NVME");
    publishText(drive, "ATTR_NAME_MEDIA_TYPE", "ATTR_VALUE_MEDIA_TYPE_SSD");
    publishText(drive, "ATTR_NAME_SERIAL_NUMBER", nvmeSerialNumber(identify));
    publishText(drive, "ATTR_NAME_DRIVE_MODEL", fieldText(identify + 24, 40));
    // A whole reply whose revision holds no character was read: the drive
    // reports a blank revision, not one that could not be read.
    const std::string revision = fieldText(identify + 64, 8);
    publishText(drive, "ATTR_NAME_FIRMWARE_REVISION", revision.empty() ? std::string(8, ' ') : revision);
    const std::uint8_t updates = identify[260];
    publishText(drive, "ATTR_NAME_NVME_FW_ACTIVATION_WITHOUT_RESET_SUPPORT",
                yesNo("NVME_FW_ACTIVATION_WITHOUT_RESET_SUPPORT", (updates & 0x10) != 0));
    publishText(drive, "ATTR_NAME_NVME_FW_SLOT_COUNT",
                Common::toString<std::uint8_t>(static_cast<std::uint8_t>((updates >> 1) & 7)));
    publishText(drive, "ATTR_NAME_NVME_FW_SLOT_1_READ_ONLY", yesNo("NVME_FW_SLOT_1_READ_ONLY", (updates & 0x01) != 0));
}

// The namespace attributes; the native path publishes the WWID last, the
// operating system's before the marketed block count. A block size out of
// range publishes the WWID alone.
void publishNvmeNamespace(Core::Device& drive, const std::uint8_t* identify, bool native) {
    const std::string wwid = Common::toHexString(identify + 120, 8, "");
    const std::uint16_t blockSize = nvmeBlockSize(identify);
    if (blockSize == 0) {
        publishText(drive, "ATTR_NAME_WWID", wwid);
        return;
    }
    const std::uint64_t blocks = le64(identify);
    publishText(drive, "ATTR_NAME_TOTAL_BLOCKS", Common::toString<std::uint64_t>(blocks));
    publishText(drive, "ATTR_NAME_TOTAL_KB", Common::toString<std::uint64_t>((blocks * blockSize) >> 10));
    publishText(drive, "ATTR_NAME_BLOCK_SIZE", Common::toString<std::uint16_t>(blockSize));
    if (native) {
        publishText(drive, "ATTR_NAME_INTERFACE", "ATTR_VALUE_INTERFACE_NVME_SSD");
        publishText(drive, "ATTR_NAME_MARKETING_BLOCKS", getMarketingBlockCount(drive));
        publishText(drive, "ATTR_NAME_WWID", wwid);
    } else {
        publishText(drive, "ATTR_NAME_WWID", wwid);
        publishText(drive, "ATTR_NAME_MARKETING_BLOCKS", getMarketingBlockCount(drive));
    }
}

// --- SCSI ---

constexpr std::uint32_t kInquiryLength = 96;
constexpr std::size_t kMaxVpdPages = 92;
constexpr std::uint32_t kCharacteristicsLength = 64;
constexpr std::uint16_t kModeSenseLength = 32;
constexpr std::uint16_t kNonRotating = 1;

template <class Command>
bool runScsi(Command& command, SCSIDevice& device) {
    command.setSkipCacheLookup(true);
    command.setTimeout(kScsiTimeoutSeconds);
    return command.execute(device);
}

constexpr const char* kSerialPageRead = "SCSI Inquiry VPD page 0x80";
// The standard INQUIRY fields read end with the product revision (32-35).
constexpr std::uint32_t kInquiryFieldsRead = 36;

// The serial number of the drive's unit serial number page, without
// surrounding blanks; false, and why in `why` when given, when the page did
// not come or came back cut inside its serial number (a serial number cut
// short is none).
bool readUnitSerialNumber(SCSIDevice& device, std::string& serial, std::string* why = nullptr,
                          Core::OperationReturn* failure = nullptr) {
    std::uint8_t page[VPDPage80::length] = {};
    VPDPage80 serialNumber(page);
    if (!runScsi(serialNumber, device)) {
        if (why != nullptr) *why = std::string(kSerialPageRead) + " failed";
        if (failure != nullptr) publishCommandFailure(serialNumber, *failure);
        return false;
    }
    const std::optional<std::string> raw = vpdSerialNumber(page, sizeof page, serialNumber.receivedLength());
    if (!raw) {
        if (why != nullptr)
            *why = std::string(kSerialPageRead) + " came back cut short (" +
                   std::to_string(serialNumber.receivedLength()) + " bytes)";
        if (failure != nullptr) publishReplyCut(serialNumber.receivedLength(), *failure);
        return false;
    }
    serial = Common::trim(stringFromField(raw->data(), raw->size()));
    return true;
}

// A read of the drive's identity that failed or came back cut is sent once
// more before the drive is given up as unread.
template <class Read>
bool readTwice(Read read) {
    return read() || read();
}

// A drive that answers a page request with ILLEGAL REQUEST does not offer
// the page: that is an answer, not a failed read.
bool refusedPage(const ScsiCommand& command) {
    return command.scsiStatus() == scsiStatusCheckCondition && command.senseKey() == 0x05;
}

// One VPD page of the drive's identity into page (length bytes): true when
// the page came whole (its four-byte header and the page length it announces,
// as far as the buffer holds it), or when the drive refused it (refused
// then true, the page left all zeros). Otherwise false with why.
bool readIdentityPage(SCSIDevice& device, std::uint8_t pageCode, std::uint8_t* page, std::uint32_t length,
                      bool& refused, std::string& why) {
    refused = false;
    std::memset(page, 0, length);
    SCSIReadVPDPage read(page, length, pageCode);
    const std::string name = "INQUIRY VPD page 0x" + Common::toHexString(&pageCode, 1, "");
    if (!runScsi(read, device)) {
        refused = refusedPage(read);
        why = name + " failed";
        return refused;
    }
    const std::size_t received = read.receivedLength();
    if (Common::ReplyExtent(page, length, received, Common::kPageLength).whole()) return true;
    why = name + " came back cut short (" + std::to_string(received) + " bytes)";
    return false;
}

// readIdentityPage, sent once more when the read failed or came back cut,
// and when the drive refused the page: a refusal that stands the second
// time says the drive does not offer it.
bool readIdentityPageTwice(SCSIDevice& device, std::uint8_t pageCode, std::uint8_t* page, std::uint32_t length,
                           bool& refused, std::string& why) {
    if (readIdentityPage(device, pageCode, page, length, refused, why) && !refused) return true;
    return readIdentityPage(device, pageCode, page, length, refused, why);
}

struct ScsiInterface {
    const char* interface;
    const char* protocol;
    const char* media;
};

ScsiInterface scsiInterface(bool nvme, bool solidState, bool ataPage) {
    if (nvme)
        return solidState ? ScsiInterface{"ATTR_VALUE_INTERFACE_NVME_SSD", "ATTR_VALUE_PROTOCOL_NVME", "ATTR_VALUE_MEDIA_TYPE_SSD"}
                          : ScsiInterface{"ATTR_VALUE_INTERFACE_NVME_HDD", "ATTR_VALUE_PROTOCOL_NVME", "ATTR_VALUE_MEDIA_TYPE_HDD"};
    if (solidState)
        return ataPage ? ScsiInterface{"ATTR_VALUE_INTERFACE_SATA_SSD", "ATTR_VALUE_PROTOCOL_SATA", "ATTR_VALUE_MEDIA_TYPE_SSD"}
                       : ScsiInterface{"ATTR_VALUE_INTERFACE_SAS_SSD", "ATTR_VALUE_PROTOCOL_SAS", "ATTR_VALUE_MEDIA_TYPE_SSD"};
    return ataPage ? ScsiInterface{"ATTR_VALUE_INTERFACE_SATA", "ATTR_VALUE_PROTOCOL_SATA", "ATTR_VALUE_MEDIA_TYPE_HDD"}
                   : ScsiInterface{"ATTR_VALUE_INTERFACE_SAS", "ATTR_VALUE_PROTOCOL_SAS", "ATTR_VALUE_MEDIA_TYPE_HDD"};
}

// The WWID of a device identification page: the last of at most two NAA
// designators in binary; else the first SCSI name string in ASCII or UTF-8
// (up to its NUL) or EUI-64 in binary.
std::string wwidOf(const VPDPage83& page) {
    std::string wwid;
    int matched = 0;
    for (auto it = page.begin(); it != page.end() && matched < 2; ++it) {
        if (it->codeSet == 1 && it->designatorType == 3) {
            wwid = it->designatorHex;
            ++matched;
        }
    }
    if (matched != 0) return wwid;
    for (auto it = page.begin(); it != page.end(); ++it) {
        if ((it->codeSet == 2 || it->codeSet == 3) && it->designatorType == 8)
            return stringFromField(it->designator.data(), it->designator.size());
        if (it->codeSet == 1 && it->designatorType == 2) return it->designatorHex;
    }
    return {};
}

// --- ATA ---

constexpr std::size_t kAtaWwn = 216;

}  // namespace

std::uint16_t nvmeBlockSize(const std::uint8_t* identifyNamespace) {
    const unsigned format = identifyNamespace[26] & 0x0F;
    const unsigned exponent = (le32(identifyNamespace + 128 + 4 * format) >> 16) & 0xFF;
    if (exponent < 9 || exponent > 15) return 0;
    return static_cast<std::uint16_t>(1u << exponent);
}

std::string nameEndDevice(const std::string& address) {
    using namespace Interface::SysMod;
    std::string text = "SAS address " + GetProtocolAddressValue(address);
    const std::string parent = GetParentCSMISASAddress(address);
    if (parent.empty() || parent == kCsmiAdapterSasAddress)
        text += " on phy " + std::to_string(GetCSMIPhyIdentifier(address));
    else
        text += " behind expander " + parent;
    return text;
}

namespace {

// What the enclosure discovery found behind an adapter in this discovery
// (an enclosure not found again is stale), by SAS address: the enclosure
// processors its enclosures were found by, and the drives they hold.
struct AdapterEnclosures {
    std::set<std::string> processors, drives;

    explicit AdapterEnclosures(Core::Device& adapter) {
        for (auto it = adapter.ChildrenBegin(); it != adapter.ChildrenEnd(); ++it) {
            auto* enclosure = dynamic_cast<Schema::StorageEnclosure*>(it->get());
            if (enclosure == nullptr || enclosure->IsStale()) continue;
            if (auto* sep = dynamic_cast<Schema::SEP*>(enclosure->GetSEP().get()))
                processors.insert(Interface::SysMod::GetProtocolAddressValue(sep->scsiAddress()));
            for (const std::string& drive : enclosure->GetDriveAddresses())
                drives.insert(Interface::SysMod::GetProtocolAddressValue(drive));
        }
    }
};

}  // namespace

bool adapterIdentityUnread(const std::string& address) {
    Interface::SysMod::DeviceAddressFields fields;
    Interface::SysMod::SplitDeviceAddress(address, fields);
    return !fields[Interface::SysMod::FieldUnreadIdentity].empty();
}

std::string describeUnreadEndDevice(const std::string& address) {
    using namespace Interface::SysMod;
    DeviceAddressFields fields;
    SplitDeviceAddress(address, fields);
    const std::string text = nameEndDevice(address);
    const std::string& reason = fields[FieldAdapterStatus];
    const std::string statusPrefix = Discovery::kUnreadScsiStatus;
    if (reason == Discovery::kUnreadNoData) return text + ": INQUIRY answered with no data";
    const std::string noAnswer = Discovery::kUnreadNoAnswer;
    if (reason.compare(0, noAnswer.size(), noAnswer) == 0)
        return text + ": INQUIRY got " + Common::noAnswerText(static_cast<std::uint32_t>(std::strtoul(reason.substr(noAnswer.size()).c_str(), nullptr, 10)));
    if (reason.compare(0, statusPrefix.size(), statusPrefix) != 0)
        return text + ": INQUIRY did not complete";
    static const struct {
        const char* code;
        const char* name;
    } statuses[] = {{"02", "CHECK CONDITION"},      {"08", "BUSY"},       {"18", "RESERVATION CONFLICT"},
                    {"28", "TASK SET FULL"},        {"30", "ACA ACTIVE"}, {"40", "TASK ABORTED"}};
    const std::string code = reason.substr(statusPrefix.size(), 2);
    // A CHECK CONDITION's sense codes follow ("02_020401"): the answer names them.
    std::string sense;
    if (reason.size() == statusPrefix.size() + 9 && reason[statusPrefix.size() + 2] == '_') {
        const auto hex = [&](std::size_t at) {
            return static_cast<std::uint32_t>(std::strtoul(reason.substr(statusPrefix.size() + at, 2).c_str(), nullptr, 16));
        };
        sense = ", " + Common::answerText({0, 0, 0, 0x02, hex(3), hex(5), hex(7)}, std::string());
    }
    for (const auto& status : statuses)
        if (code == status.code) return text + ": INQUIRY answered with status " + status.name + sense;
    return text + ": INQUIRY answered with status " + code + "h";
}

Common::FailedRequest unreadEndDeviceRequest(const std::string& address) {
    using namespace Interface::SysMod;
    DeviceAddressFields fields;
    SplitDeviceAddress(address, fields);
    const std::string& reason = fields[FieldAdapterStatus];
    Common::FailedRequest failed;
    failed.kind = "scsi";
    failed.opcode = 0x12;
    const auto numberAfter = [&reason](const std::string& prefix, int base) -> std::optional<std::uint32_t> {
        if (reason.compare(0, prefix.size(), prefix) != 0 || reason.size() == prefix.size()) return std::nullopt;
        return static_cast<std::uint32_t>(std::strtoul(reason.substr(prefix.size()).c_str(), nullptr, base));
    };
    const std::string failedPrefix = Discovery::kUnreadRequestFailed;
    const std::string statusPrefix = Discovery::kUnreadScsiStatus;
    if (reason == Discovery::kUnreadNoData) {
        failed.cutBytes = 0;
    } else if (const auto seconds = numberAfter(Discovery::kUnreadNoAnswer, 10)) {
        failed.answer.noAnswerSeconds = *seconds;
    } else if (const auto error = numberAfter(failedPrefix + Discovery::kUnreadFailedError, 10)) {
        failed.answer.lowLevel = *error;
    } else if (const auto cut = numberAfter(failedPrefix + Discovery::kUnreadFailedCut, 10)) {
        // The SSP record came back cut short: no system's error.
        failed.cutBytes = *cut;
    } else if (const auto code = numberAfter(failedPrefix + Discovery::kUnreadFailedStatus, 10)) {
        failed.answer.command = *code;
    } else if (const auto status = numberAfter(statusPrefix, 16)) {
        failed.answer.scsi = *status;
        // A CHECK CONDITION's sense codes follow ("02_020401").
        if (reason.size() == statusPrefix.size() + 9 && reason[statusPrefix.size() + 2] == '_') {
            const auto hex = [&](std::size_t at) {
                return static_cast<std::uint32_t>(
                    std::strtoul(reason.substr(statusPrefix.size() + at, 2).c_str(), nullptr, 16));
            };
            failed.answer.senseKey = hex(3);
            failed.answer.asc = hex(5);
            failed.answer.ascq = hex(7);
        }
    }
    return failed;
}

std::optional<std::string> vpdSerialNumber(const std::uint8_t* page, std::size_t bufferLength, std::size_t received) {
    // The serial number is the whole page after its header.
    const Common::ReplyExtent reply(page, bufferLength, received, Common::kSerialPageLength);
    if (!reply.givesLength()) return std::nullopt;
    const std::size_t length = page[3];
    if (!reply.holds(4, length)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(page + 4), length);
}

Common::shared_ptr<Core::Filter> DiscoverNonVorelPhysicalDrive::pFilterImpl() {
    class DiscoverNonVorelPhysicalDriveFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            Core::FilterReturn verdict;
            DevicePtr owner = findOwningController(device);
            if (!owner || !owner->hasAttribute("ATTR_NAME_MARKETING_NAME")) return verdict;
            std::string name = owner->getAttributeString("ATTR_NAME_MARKETING_NAME");
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            const char* comment = nullptr;
            if (name.find("MEGARAID") != std::string::npos)
                comment = "ZERIVAR doesn't know how to talk to MegaRAID controllers";
            else if (name.find("PERC") != std::string::npos)
                comment = "ZERIVAR doesn't know how to talk to PERC controllers";
            else if (device->hasAttributeValue("ATTR_NAME_SUBSYSTEM_ID", "0") ||
                     device->hasAttributeValue("ATTR_NAME_DEVICE_ID", "0"))
                comment = "The HBA was not correctly discovered";
            if (comment != nullptr) {
                verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
                verdict.setUnavailableComment(comment);
            }
            return verdict;
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverNonVorelPhysicalDriveFilter());
}

Core::OperationReturn DiscoverNonVorelPhysicalDrive::visit(Schema::HostBusAdapter& adapter) {
    if (adapter.hasAttributeValue("ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA")) {
        // An adapter whose own identity could not be read is named as
        // unread (by its discovery); nothing behind it is looked for.
        if (adapterIdentityUnread(adapter.scsiAddress())) return Core::OperationReturn();
        Core::SysMod::PhysicalDeviceMap devices(adapter);
        // Without its list of devices (the adapter could not be opened, or
        // its phys not read) nothing behind the adapter is known: read once
        // more, then the adapter itself is named as unread.
        devices.readAgainIfUnread();
        const CsmiTopology topology(devices);
        // The enclosure discovery, just before, named the enclosure
        // processors it could not identify: their lines are kept, and the
        // drives of an expander none of whose processors gave an enclosure
        // stay the adapter's.
        const std::string before = "\n" + adapter.getAttributeString(kUnreadEndDevicesAttribute) + "\n";
        const auto lineOf = [&before](const std::string& address) {
            const std::size_t at = before.find("\n" + nameEndDevice(address) + ": ");
            return at == std::string::npos ? std::string() : before.substr(at + 1, before.find('\n', at + 1) - at - 1);
        };
        std::string unread;
        // Beside each line, the request it rests on.
        std::map<std::string, Common::FailedRequest> requests;
        const auto keep = [&requests](const std::string& line, const std::optional<Common::FailedRequest>& failed) {
            if (failed) requests[unreadLineKey(line)] = *failed;
        };
        for (auto it = devices.begin(kCsmiSepKind); it != devices.end(kCsmiSepKind); ++it)
            if (const std::string line = lineOf(*it); !line.empty()) {
                unread += (unread.empty() ? "" : "\n") + line;
                keep(line, adapter.unreadRequest(unreadLineKey(line)));
            }
        // An end device this walk could not tell, that the enclosure
        // discovery identified as an enclosure processor, is that processor,
        // and the drives its enclosure holds are the enclosure's: neither is
        // named a second time.
        const AdapterEnclosures found(adapter);
        const auto enclosed = [&](const std::string& drive) {
            if (found.drives.count(Interface::SysMod::GetProtocolAddressValue(drive))) return true;
            if (!topology.isEnclosureDrive(drive)) return false;
            const auto members = topology.members().find(csmiParentKey(drive));
            if (members == topology.members().end()) return true;
            return std::any_of(members->second.begin(), members->second.end(), [&](const std::string& address) {
                return Core::SysMod::PhysicalDeviceMap::deviceKind(address) == kCsmiSepKind && lineOf(address).empty();
            });
        };
        if (!devices.listRead()) {
            const std::string failed = devices.listFailure();
            const std::string line = "Controller: the list of the devices behind it could not be read" +
                                     (failed.empty() ? std::string() : " (" + failed + ")");
            unread = line + (unread.empty() ? "" : "\n" + unread);
            // The request the list's read failed on, else the one the
            // adapter's own line kept.
            const std::optional<Common::FailedRequest> listFailed = devices.listFailedRequest();
            keep(line, listFailed ? listFailed : ownUnreadRequest(adapter));
        }
        for (auto it = devices.begin(kCsmiDriveKind); it != devices.end(kCsmiDriveKind); ++it) {
            if (enclosed(*it)) continue;
            DevicePtr drive(new NonVorelPhysicalDrive(*it, *it));
            std::string why;
            if (identifySCSIDrive(drive, false, &why))
                publish(adapter, drive);
            else if (!why.empty()) {
                unread += (unread.empty() ? "" : "\n") + nameEndDevice(*it) + ": " + why;
                keep(nameEndDevice(*it) + ":", Common::lastFailedRequest());
            }
        }
        for (const std::string& address : devices.unreadEndDevices()) {
            if (found.processors.count(Interface::SysMod::GetProtocolAddressValue(address))) continue;
            unread += (unread.empty() ? "" : "\n") + describeUnreadEndDevice(address);
            keep(nameEndDevice(address) + ":", unreadEndDeviceRequest(address));
        }
        // A device read again in a later discovery is no longer named.
        if (unread.empty()) {
            dropUnreadDevices(adapter);
        } else {
            adapter.dropUnreadRequests();
            publishText(adapter, kUnreadEndDevicesAttribute, unread);
        }
        for (const auto& [key, failed] : requests) adapter.keepUnreadRequest(key, failed);
        return Core::OperationReturn();
    }
    const bool nvme = adapter.hasAttributeValue("ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_NVME");
    return discoverAdapterDrives(adapter, adapter.scsiAddress(), nvme);
}

Core::OperationReturn DiscoverNonVorelPhysicalDrive::visit(Schema::StorageEnclosure& enclosure) {
    for (const std::string& address : enclosure.GetDriveAddresses()) {
        DevicePtr drive(new NonVorelPhysicalDrive(address, address));
        std::string why;
        if (identifySCSIDrive(drive, false, &why)) {
            publish(enclosure, drive);
        } else if (!why.empty()) {
            // Named by the adapter the enclosure hangs from.
            if (DevicePtr owner = enclosure.HasParent() ? findOwningController(enclosure.GetParent()) : DevicePtr())
                noteUnreadDevice(*owner, nameEndDevice(address) + ": " + why);
        }
    }
    return Core::OperationReturn();
}

Core::OperationReturn DiscoverNonVorelPhysicalDrive::discoverAdapterDrives(Core::Device& adapter,
                                                                          const std::string& adapterAddress,
                                                                          bool nvme) {
    // The walk names afresh the drives it could not read; one read again is
    // no longer named.
    dropUnreadDevices(adapter);
    Common::list<std::string> unreadDisks;
    for (const std::string& disk : getIDEChannelList(adapterAddress, &unreadDisks))
        discoverDrive(adapter, disk, nvme, adapterAddress);
    // A disk the system presents but that could not be read is a drive that
    // could not be read: named by its disk number when that came, else by
    // its device instance id.
    for (const std::string& disk : unreadDisks) {
        Interface::SysMod::DeviceAddressFields fields;
        Interface::SysMod::SplitDeviceAddress(disk, fields);
        const std::string& path = fields[Interface::SysMod::FieldDiskDevicePath];
        noteUnreadDevice(adapter, (nvme ? "NVMe drive " : "Drive ") +
                                      (path.empty() ? fields[Interface::SysMod::FieldBaseId] : path) + ": " +
                                      fields[Interface::SysMod::FieldAdapterStatus]);
    }
    return Core::OperationReturn();
}

void DiscoverNonVorelPhysicalDrive::discoverDrive(Core::Device& adapter, const std::string& diskAddress, bool nvme,
                                                  const std::string& adapterAddress) {
    Interface::SysMod::DeviceAddressFields fields;
    Interface::SysMod::SplitDeviceAddress(diskAddress, fields);
    const std::string& bus = fields[Interface::SysMod::FieldDiskBus];
    DevicePtr drive(new NonVorelPhysicalDrive(diskAddress, adapterAddress));
    bool identified = false;
    std::string shortIdentify;
    std::optional<Common::FailedRequest> identifyFailed;
    std::string why;
    const bool nvmeDrive = nvme || bus == "NVME";
    if (nvmeDrive)
        identified = identifyNVMEDrive(adapter.SharedThis(), drive, diskAddress, &shortIdentify, &identifyFailed) ||
                     identifySCSIDrive(drive, true, &why);
    else if (bus == "SCSI")
        identified = identifySCSIDrive(drive, false, &why);
    else if (bus == "ATA" || bus == "SCSIPT")
        identified = identifyATADrive(drive, &why);
    if (!shortIdentify.empty()) why = shortIdentify;
    // No way read the drive: its identify failed (and the SCSI translation
    // of the system's driver, when it answered at all, gave no identity).
    // Named so, it was unread for the Identify Controller's own answer,
    // not for the last command of the translation's reads.
    const bool identifyUnanswered = nvmeDrive && !identified && why.empty();
    if (identifyUnanswered) why = "Identify Controller failed";
    const std::string line =
        (nvmeDrive ? "NVMe drive " : "Drive ") + fields[Interface::SysMod::FieldDiskDevicePath] + ": " + why;
    if (identified)
        publish(adapter, drive);
    else if (identifyUnanswered)
        noteUnreadDevice(adapter, line, identifyFailed);
    else if (!why.empty())
        noteUnreadDevice(adapter, line);
}

bool DiscoverNonVorelPhysicalDrive::identifyNVMEDrive(DevicePtr adapter, DevicePtr drive,
                                                      const std::string& diskAddress, std::string* shortIdentify,
                                                      std::optional<Common::FailedRequest>* identifyFailed) {
    publishText(*adapter, "ATTR_NAME_NVME_DATA_EXTRACTION_METHOD", "ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_NONE");
    NonVorelPhysicalDrive& target = driveOf(drive);
    NVMEIdentifyController controller;
    const bool answered = controller.execute(target);
    if (!answered && identifyFailed != nullptr) *identifyFailed = Common::lastFailedRequest();
    // An answer without every field read is no answer: the drive is asked
    // the other ways, and named as unread when none of them reads it.
    const bool native = answered && controller.receivedLength() >= kNvmeControllerFieldsRead;
    if (answered && !native && shortIdentify != nullptr)
        *shortIdentify = "Identify Controller came back with " + std::to_string(controller.receivedLength()) + " of " +
                         std::to_string(kNvmeIdentifyLength) + " bytes";
    Interface::SysMod::DeviceAddressFields fields;
    Interface::SysMod::SplitDeviceAddress(diskAddress, fields);
    const std::string& nodePath = fields[Interface::SysMod::FieldNodePath];
    publishText(*drive, "ATTR_NAME_DEVICE_NODE_NAME", nodePath);

    if (native) {
        publishText(*adapter, "ATTR_NAME_NVME_DATA_EXTRACTION_METHOD", "ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_NATIVE");
        std::vector<std::uint8_t> identify(controller.data(), controller.data() + kNvmeIdentifyLength);
        publishNvmeController(*drive, identify.data());
        target.SetSerialSource(NonVorelPhysicalDrive::SerialSource::NvmeIdentify);
        NVMEIdentifyNamespace ns;
        // A namespace answer without its fields is a failed one.
        if (ns.execute(target) && namespaceFieldsArrived(ns.data(), ns.receivedLength())) {
            std::vector<std::uint8_t> data(ns.data(), ns.data() + kNvmeIdentifyLength);
            publishNvmeNamespace(*drive, data.data(), true);
        }
        return true;
    }

    Common::copy_ptr<unsigned char> identify;
    if (!readSystemNvmeIdentify(nodePath, identify)) return false;
    publishText(*adapter, "ATTR_NAME_NVME_DATA_EXTRACTION_METHOD", "ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_WIND10SDK");
    publishNvmeController(*drive, identify.get());
    target.SetSerialSource(NonVorelPhysicalDrive::SerialSource::SystemNvmeIdentify);
    Common::copy_ptr<unsigned char> ns = Core::SysMod::allocateNVMEIdentifyBuffer();
    if (Core::SysMod::ReadNVMEIdentifyNamespace(ns, nodePath) && ns.get() != nullptr &&
        ns.byteLength() >= kNvmeIdentifyLength)
        publishNvmeNamespace(*drive, ns.get(), false);
    return true;
}

bool DiscoverNonVorelPhysicalDrive::identifySCSIDrive(DevicePtr drive, bool nvme, std::string* unread) {
    SCSIDevice& device = driveOf(drive);
    std::uint8_t inquiry[kInquiryLength] = {};
    // The standard data holds the model and the firmware revision: an answer
    // that ends before them is no answer.
    std::uint32_t received = 0;
    bool answered = false;
    const bool inquired = readTwice([&] {
        received = 0;
        std::memset(inquiry, 0, sizeof inquiry);
        SCSIIdentify standard(inquiry, kInquiryLength);
        answered = runScsi(standard, device);
        if (!answered) return false;
        received = standard.receivedLength();
        return received >= kInquiryFieldsRead;
    });
    if (!inquired) {
        // Answered GOOD with fewer bytes (none included) it came back cut.
        if (unread != nullptr)
            *unread = !answered ? std::string("INQUIRY failed")
                                : "INQUIRY came back cut short (" + std::to_string(received) + " bytes)";
        return false;
    }

    bool answer = false;
    std::string interface;
    if (inquiry[0] == 0) {
        const std::string model = fieldText(inquiry + 8, 24);
        const std::string firmware = fieldText(inquiry + 32, 4);
        bool serialPage = false, identificationPage = false, ataPage = false, characteristicsPage = false;
        // The pages the drive offers, the identification and the
        // characteristics pages: each read that failed or came back cut is
        // sent once more, then the drive is named as unread (a drive taken
        // without them would go by no name and no revision).
        bool refused = false;
        std::string why;
        const auto unreadPage = [&] {
            if (unread != nullptr) *unread = why;
            return false;
        };
        if (!readIdentityPageTwice(device, 0x00, inquiry, kInquiryLength, refused, why)) return unreadPage();
        // A SCSI drive that refuses its list of pages gives nothing to know
        // it by (no identifier, serial number or revision): it is named as
        // unread, never published without a name.
        if (refused && !nvme) {
            if (unread != nullptr) *unread = "its identity could not be read: " + why;
            return false;
        }
        if (!refused) {
            const std::size_t pages = std::min<std::size_t>({be16(inquiry + 2), kMaxVpdPages, kInquiryLength - 4});
            for (std::size_t i = 0; i < pages; ++i) {
                switch (inquiry[4 + i]) {
                case 0x80: serialPage = true; break;
                case 0x83: identificationPage = true; break;
                case 0x89: ataPage = true; break;
                case 0xB1: characteristicsPage = true; break;
                default: break;
                }
            }
        }
        std::string wwid;
        if (identificationPage) {
            VPDPage83 identification;
            bool answered = false;
            int reads = 0;
            // A refusal, too, is sent once more before it stands.
            const bool identified = readTwice([&] {
                ++reads;
                answered = runScsi(identification, device);
                if (answered) {
                    if (identification.whole()) return true;
                    why = "INQUIRY VPD page 0x83 came back cut short (" +
                          std::to_string(identification.receivedLength()) + " bytes)";
                    return false;
                }
                why = "INQUIRY VPD page 0x83 failed";
                return refusedPage(identification) && reads == 2;
            });
            // A page that comes back cut the same way again is read as far
            // as it arrived, when that holds an identifier.
            if (identified || answered) wwid = wwidOf(identification);
            if (!identified && wwid.empty()) return unreadPage();
        }
        std::string serial;
        const bool serialRead = serialPage && readTwice([&] { return readUnitSerialNumber(device, serial, &why); });
        // A drive whose serial number page did not come whole is not taken
        // for a drive without one: it is named as unread, not published.
        if (serialPage && !serialRead) {
            if (unread != nullptr) *unread = "its serial number could not be read: " + why;
            return false;
        }
        std::uint16_t rotation = 0;
        if (characteristicsPage) {
            std::uint8_t page[kCharacteristicsLength] = {};
            if (!readIdentityPageTwice(device, 0xB1, page, kCharacteristicsLength, refused, why)) return unreadPage();
            rotation = be16(page + 4);
        } else {
            std::uint8_t page[kModeSenseLength] = {};
            SCSIModeSense geometry(page, kModeSenseLength, 0x04, 0x00);
            if (runScsi(geometry, device) && (page[8] & 0x3F) == 0x04) rotation = be16(page + 28);
        }
        // A drive without a world wide name (one that lists no identification
        // page, or whose page holds no name) is still the drive its INQUIRY
        // and serial number page describe. An NVMe drive's SCSI translation
        // is not: its INQUIRY shows four characters of its revision.
        if (!wwid.empty() || !nvme) {
            publishText(*drive, "ATTR_NAME_WWID", wwid);
            const ScsiInterface chosen = scsiInterface(nvme, rotation == kNonRotating, ataPage);
            interface = chosen.interface;
            publishText(*drive, "ATTR_NAME_PROTOCOL", chosen.protocol);
            publishText(*drive, "ATTR_NAME_MEDIA_TYPE", chosen.media);
            publishText(*drive, "ATTR_NAME_DRIVE_MODEL", model);
            publishText(*drive, "ATTR_NAME_SERIAL_NUMBER", serial);
            publishText(*drive, "ATTR_NAME_FIRMWARE_REVISION", firmware);
            if (serialRead) driveOf(drive).SetSerialSource(NonVorelPhysicalDrive::SerialSource::UnitSerialNumberPage);
            answer = true;
        }
    }

    std::uint64_t blocks = 0;
    std::uint16_t blockSize = 512;
    std::uint32_t capacity[2] = {0, 0};
    SCSIReadCapacity10 read10(0, capacity);
    if (runScsi(read10, device)) {
        answer = true;
        if (capacity[0] == 0xFFFFFFFFu) {
            ReadCapacity16Data data{};
            SCSIReadCapacity16 read16(0, &data);
            if (runScsi(read16, device)) {
                blocks = data.returnedLogicalBlockAddress + 1;
                blockSize = static_cast<std::uint16_t>(data.logicalBlockLength);
            }
        } else {
            blocks = static_cast<std::uint64_t>(capacity[0]) + 1;
            blockSize = static_cast<std::uint16_t>(capacity[1]);
        }
    }
    publishText(*drive, "ATTR_NAME_TOTAL_BLOCKS", Common::toString<std::uint64_t>(blocks));
    publishText(*drive, "ATTR_NAME_TOTAL_KB", Common::toString<std::uint64_t>((blocks * blockSize) >> 10));
    publishText(*drive, "ATTR_NAME_BLOCK_SIZE", Common::toString<std::uint16_t>(blockSize));
    if (!interface.empty()) publishText(*drive, "ATTR_NAME_INTERFACE", blockSize == 4096 ? interface + "_4K" : interface);
    publishText(*drive, "ATTR_NAME_MARKETING_BLOCKS", getMarketingBlockCount(*drive));
    return answer;
}

bool DiscoverNonVorelPhysicalDrive::identifyATADrive(DevicePtr drive, std::string* unread) {
    ATAIdentify identify;
    if (!readTwice([&] { return identify.execute(driveOf(drive)); })) {
        if (unread != nullptr) *unread = "ATA IDENTIFY DEVICE failed";
        return false;
    }
    const std::uint8_t* data = identify.data();
    // A drive without a world wide name may leave anything in its words.
    if (identify.worldWideName() != 0) publishText(*drive, "ATTR_NAME_WWID", Common::toHexString(data + kAtaWwn, 8, ""));
    const bool largeSectors = (identify.word(106) & 0x1000) != 0;
    const bool solidState = identify.word(217) == 1;
    const std::uint64_t sectors = identify.sectorCount();
    const std::uint64_t blockSize = largeSectors ? 4096 : 512;

    publishText(*drive, "ATTR_NAME_INTERFACE",
                solidState ? (largeSectors ? "ATTR_VALUE_INTERFACE_SATA_SSD_4K" : "ATTR_VALUE_INTERFACE_SATA_SSD")
                           : (largeSectors ? "ATTR_VALUE_INTERFACE_SATA_4K" : "ATTR_VALUE_INTERFACE_SATA"));
    publishText(*drive, "ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_SATA");
    publishText(*drive, "ATTR_NAME_MEDIA_TYPE", solidState ? "ATTR_VALUE_MEDIA_TYPE_SSD" : "ATTR_VALUE_MEDIA_TYPE_HDD");
    publishText(*drive, "ATTR_NAME_TOTAL_BLOCKS", Common::toString<std::uint64_t>(sectors));
    publishText(*drive, "ATTR_NAME_BLOCK_SIZE", Common::toString<std::uint64_t>(blockSize));
    publishText(*drive, "ATTR_NAME_TOTAL_KB", Common::toString<std::uint64_t>((blockSize * sectors) >> 10));
    publishText(*drive, "ATTR_NAME_MARKETING_BLOCKS", getMarketingBlockCount(*drive));
    publishText(*drive, "ATTR_NAME_DRIVE_MODEL", fieldText(data + 54, 40));
    publishText(*drive, "ATTR_NAME_SERIAL_NUMBER", ataSerialNumber(data));
    driveOf(drive).SetSerialSource(NonVorelPhysicalDrive::SerialSource::IdentifyDevice);
    std::string firmware = Common::trimRight(stringFromField(data + 46, 8));
    if (firmware.size() == 8) firmware = firmware.substr(4);
    publishText(*drive, "ATTR_NAME_FIRMWARE_REVISION", firmware);
    return true;
}

void publishReplyCut(std::uint32_t received, Core::OperationReturn& failure) {
    failure.setAttribute(
        Core::Attribute(ATTR_NAME_REPLY_CUT_TO_BYTES, Core::AttributeValue(std::to_string(received))));
}

bool readNonVorelDriveSerialNumber(NonVorelPhysicalDrive& drive, std::string& serial, Core::OperationReturn* failure) {
    using Source = NonVorelPhysicalDrive::SerialSource;
    serial.clear();
    switch (drive.GetSerialSource()) {
    case Source::UnitSerialNumberPage:
        readUnitSerialNumber(drive, serial, nullptr, failure);
        return true;
    case Source::IdentifyDevice: {
        ATAIdentify identify;
        if (identify.execute(drive)) serial = ataSerialNumber(identify.data());
        else if (failure != nullptr) publishCommandFailure(identify, *failure);
        return true;
    }
    case Source::NvmeIdentify: {
        // An answer that ends before the serial number holds none.
        NVMEIdentifyController controller;
        const bool answered = controller.execute(drive);
        if (answered && controller.receivedLength() >= kNvmeSerialEnd) {
            std::vector<std::uint8_t> identify(controller.data(), controller.data() + kNvmeIdentifyLength);
            serial = nvmeSerialNumber(identify.data());
        } else if (failure != nullptr) {
            if (answered) publishReplyCut(controller.receivedLength(), *failure);
            else publishCommandFailure(controller, *failure);
        }
        return true;
    }
    case Source::SystemNvmeIdentify: {
        Common::copy_ptr<unsigned char> identify;
        if (readSystemNvmeIdentify(drive.getAttributeString("ATTR_NAME_DEVICE_NODE_NAME"), identify))
            serial = nvmeSerialNumber(identify.get());
        return true;
    }
    case Source::None: break;
    }
    return false;
}

}  // namespace Operations
