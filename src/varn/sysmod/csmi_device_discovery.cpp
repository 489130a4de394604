// The devices behind a CSMI host bus adapter: the driver's phy table, the
// expanders walked with SMP REPORT GENERAL and DISCOVER, and a standard
// INQUIRY to every end device.
//
// The records of one run are kept by SAS address (the 8 bytes read as a
// little-endian number, so the addresses come out in that order). An
// expander is recorded before any request goes to it, and the walk enters
// no expander whose address is already recorded: a second path to an
// expander (a wide port, a second adapter phy, the upward link of every
// expander) and a topology that loops back on itself end there. A chain of
// ever new expanders ends at kMaxExpanderDepth.
//
// An end device whose INQUIRY gives no device type (the request failed, a
// status other than GOOD, no data), when it is sent once more too, is kept
// apart with the reason, unless
// another path to it reads it, and named under KeyUnreadEndDevice after the
// devices found; it is not counted.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/storage_io.h"
#include "platform/storage_records.h"
#include "varn/commands/retry_rule.h"
#include "varn/common/debug_log.h"
#include "varn/common/sense_data.h"
#include "varn/sysmod/csmi_request_context.h"
#include "varn/sysmod/device_node.h"
#include "varn/sysmod/devices_behind_controllers.h"

namespace Interface::SysMod::Discovery {
namespace {

using Core::SysMod::CSMIPhysicalDeviceInfo;
using Records = Common::map<unsigned long long, CSMIPhysicalDeviceInfo>;

// An end device the walk found but could not read.
struct Unread {
    CSMIPhysicalDeviceInfo info;
    std::string reason;
};
using UnreadRecords = Common::map<unsigned long long, Unread>;

constexpr std::uint8_t kSmpRequest = 0x40;
constexpr std::uint8_t kReportGeneral = 0x00;
constexpr std::uint8_t kDiscover = 0x10;
constexpr std::uint8_t kSmpFunctionAccepted = 0x00;
constexpr std::uint8_t kVirtualPhy = 0x80;
constexpr std::uint8_t kEndDeviceTargets = platform::kCsmiProtocolSsp | platform::kCsmiProtocolSata;
constexpr std::uint8_t kSesFlags = 0x1D;
constexpr std::uint32_t kDiscoverWaitMs = 50;
constexpr std::uint32_t kInquiryLength = 116;
constexpr std::uint8_t kScsiGood = 0x00;
// The response frame the SMP record holds, from its frame type on.
constexpr std::uint32_t kSmpResponseArea =
    sizeof(platform::CsmiSmpPassThroughBuffer) - offsetof(platform::CsmiSmpPassThroughBuffer, responseFrameType);

unsigned long long recordKey(const std::uint8_t sas[8]) {
    unsigned long long key = 0;
    for (int i = 7; i >= 0; --i) key = key << 8 | sas[i];
    return key;
}

std::string upperHex(const std::uint8_t* bytes, std::size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

// The sense key, ASC and ASCQ of a CHECK CONDITION's sense data that came,
// as "_" and six hexadecimal digits; empty for another answer.
std::string senseCodes(const Interface::SysMod::Command::SCSIRequest& request, std::uint32_t capacity) {
    const Common::SenseData sense(request.sense, request.senseLength, capacity);
    if (request.scsiStatus != 0x02 || !sense.codesCame()) return std::string();
    const std::uint8_t codes[3] = {sense.senseKey(), sense.asc(), sense.ascq()};
    std::string text = "_";
    for (std::uint8_t code : codes) text += upperHex(&code, 1);
    return text;
}

// What the walk knows of one phy: the adapter phy (and port) it goes
// through, and the device attached at its far end.
struct PhyEntity {
    std::uint8_t adapterPhy = 0;
    std::uint8_t portIdentifier = 0;
    std::uint8_t negotiatedLinkRate = 0;
    std::uint8_t attachedDeviceType = 0;
    std::uint8_t attachedTargetProtocols = 0;
    std::uint8_t sasAddress[8] = {};
    std::uint8_t attachedSasAddress[8] = {};
};

struct Parent {
    std::uint8_t phy = 0;
    std::uint8_t sasAddress[8] = {};
};

// A CSMISAS request's I/O control (function: its header's control code)
// failed or came back cut: the thread's failed request is that I/O control.
void noteFailedCsmiControl(Command::CSMIRequestContext& context, std::uint32_t function) {
    noteFailedIoControl(platform::kIoctlScsiMiniport, "CSMISAS", function, context.lastError(), lastNoAnswerSeconds(),
                        context.lastReplyCut() ? static_cast<std::int64_t>(context.lastReturned()) : -1);
}

class Walk {
public:
    explicit Walk(DeviceNode& node) : node_(node), context_(false) {}

    Command::CSMIRequestContext& context() { return context_; }
    const Records& records() const { return records_; }
    const UnreadRecords& unread() const { return unread_; }
    // What of the topology could not be read (an expander's SMP request that
    // failed as such): the devices behind it are not known. Empty when the
    // whole topology was read.
    const std::string& unreadPart() const { return unreadPart_; }
    // The SMP request that part was not read for, when its I/O control
    // failed or came back cut.
    const std::optional<Common::FailedRequest>& unreadRequest() const { return unreadRequest_; }

    void addEndDevice(const PhyEntity& entity, const Parent* parent);
    void walkExpander(const PhyEntity& entity, const Parent* parent, int depth);

private:
    // One SMP request frame (from its frame type on) to the expander the
    // entity reaches; the response frame as far as its byte count says and
    // the record holds. False when the request failed, the driver's return
    // code is not 0, nothing came back or the function was not accepted;
    // the first request that failed so, or came back empty, is kept as the
    // part of the topology not read (an expander may answer a DISCOVER of a
    // vacant phy with a function result of its own: that is an answer).
    bool smp(const PhyEntity& expander, const std::uint8_t* frame, std::uint32_t length,
             std::vector<std::uint8_t>& response, const char* what);
    static CSMIPhysicalDeviceInfo record(std::uint8_t flags, const PhyEntity& entity, const Parent* parent);

    void keepUnread(unsigned long long key, const PhyEntity& entity, const Parent* parent, std::string reason);

    DeviceNode& node_;
    Command::CSMIRequestContext context_;
    Records records_;
    UnreadRecords unread_;
    std::string unreadPart_;
    std::optional<Common::FailedRequest> unreadRequest_;
};

void Walk::keepUnread(unsigned long long key, const PhyEntity& entity, const Parent* parent, std::string reason) {
    if (records_.find(key) != records_.end() || unread_.find(key) != unread_.end()) return;
    unread_.insert(Common::pair<unsigned long long, Unread>(key, Unread{record(0, entity, parent), std::move(reason)}));
}

CSMIPhysicalDeviceInfo Walk::record(std::uint8_t flags, const PhyEntity& entity, const Parent* parent) {
    CSMIPhysicalDeviceInfo info;
    info.flags = flags;
    info.phyIdentifier = entity.adapterPhy;
    std::memcpy(info.sasAddress, entity.attachedSasAddress, 8);
    if (parent) {
        info.parentPhyIdentifier = parent->phy;
        std::memcpy(info.parentSasAddress, parent->sasAddress, 8);
    }
    return info;
}

bool Walk::smp(const PhyEntity& expander, const std::uint8_t* frame, std::uint32_t length,
               std::vector<std::uint8_t>& response, const char* what) {
    auto buffer = std::make_unique<platform::CsmiSmpPassThroughBuffer>();
    std::memset(buffer.get(), 0, sizeof *buffer);
    buffer->phyIdentifier = expander.adapterPhy;
    buffer->portIdentifier = expander.portIdentifier;
    buffer->connectionRate = 0;
    std::memcpy(buffer->destinationSasAddress, expander.attachedSasAddress, 8);
    buffer->requestLength = length;
    auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.get());
    std::memcpy(bytes + offsetof(platform::CsmiSmpPassThroughBuffer, requestFrameType), frame, length);
    std::uint32_t returnCode = 0;
    constexpr std::uint32_t kFrameStart = offsetof(platform::CsmiSmpPassThroughBuffer, responseFrameType);
    const auto unreadBehind = [&] {
        if (unreadPart_.empty())
            unreadPart_ = std::string("its CSMISAS SMP ") + what + " request to expander " +
                          upperHex(expander.attachedSasAddress, 8) + " failed";
        return false;
    };
    Common::forgetFailedRequest();
    if (!context_.send(node_, platform::kCsmiSmpPassThrough, buffer.get(), sizeof *buffer, returnCode, kFrameStart)) {
        // The I/O control that failed, or came back cut, is the request the
        // part behind the expander was not read for.
        if (unreadPart_.empty()) {
            noteFailedCsmiControl(context_, platform::kCsmiSmpPassThrough);
            unreadRequest_ = Common::lastFailedRequest();
        }
        return unreadBehind();
    }
    if (returnCode != platform::kCsmiStatusSuccess) return unreadBehind();
    std::uint32_t count = std::min({buffer->responseBytes, kSmpResponseArea, context_.lastReturned() - kFrameStart});
    if (count == 0) return unreadBehind();
    const std::uint8_t* start = bytes + offsetof(platform::CsmiSmpPassThroughBuffer, responseFrameType);
    response.assign(start, start + count);
    return count > 2 && response[2] == kSmpFunctionAccepted;
}

void Walk::addEndDevice(const PhyEntity& entity, const Parent* parent) {
    if (entity.attachedDeviceType != platform::kCsmiEndDevice) return;
    std::uint8_t cdb[6] = {0x12, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(kInquiryLength), 0x00};
    std::uint8_t data[kInquiryLength] = {};
    std::uint8_t sense[32] = {};
    Command::SCSIRequest request;
    Command::CSMIAddress address;
    address.phy = entity.adapterPhy;
    std::memcpy(address.sasAddress, entity.attachedSasAddress, 8);
    // Only a GOOD answer with data holds a device type. An INQUIRY that
    // holds none is sent once more before the device is kept as unread.
    unsigned long long key = recordKey(entity.attachedSasAddress);
    std::string reason;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::memset(data, 0, sizeof data);
        std::memset(sense, 0, sizeof sense);
        request = Command::SCSIRequest();
        request.direction = DataIn;
        request.cdb = cdb;
        request.cdbLength = sizeof cdb;
        request.data = data;
        request.dataLength = sizeof data;
        request.sense = sense;
        request.senseLength = sizeof sense;
        // The drive is remembered by its adapter's node and SAS address.
        RetryRule rule(ioRetryClock(), node_.path() + " SAS " + upperHex(entity.attachedSasAddress, 8),
                       scsiCommandKey(request));
        if (!sendRequestByTheRule(rule, request, [&] { return context_.sspPassThrough(node_, address, request); }))
            reason = context_.lastError() == platform::kErrorRequestTimedOut && lastNoAnswerSeconds() != 0
                         ? kUnreadNoAnswer + std::to_string(lastNoAnswerSeconds())
                     : context_.lastReplyCut()
                         ? kUnreadRequestFailed + std::string(kUnreadFailedCut) + std::to_string(context_.lastReturned())
                     : context_.lastError() != 0
                         ? kUnreadRequestFailed + std::string(kUnreadFailedError) + std::to_string(context_.lastError())
                     : context_.lastReturnCode() != 0
                         ? kUnreadRequestFailed + std::string(kUnreadFailedStatus) +
                               std::to_string(context_.lastReturnCode())
                         : kUnreadRequestFailed;
        else if (request.scsiStatus != kScsiGood)
            reason = kUnreadScsiStatus + upperHex(&request.scsiStatus, 1) + senseCodes(request, sizeof sense);
        else if (request.dataLength == 0)
            reason = kUnreadNoData;
        else
            reason.clear();
        if (reason.empty()) break;
    }
    if (!reason.empty()) return keepUnread(key, entity, parent, reason);
    unread_.erase(key);
    std::size_t received = std::min<std::size_t>(request.dataLength, sizeof data);
    std::string product;
    for (std::size_t i = 16; i < received && data[i] != 0; ++i) product += static_cast<char>(data[i]);
    std::uint8_t flags = 0;
    switch (data[0]) {
    case 0x00:
        Common::debugLog(Common::DebugDiscovery, "Direct Access Device. Product ID: %s", product.c_str());
        flags = entity.attachedDeviceType;
        break;
    case 0x01:
        Common::debugLog(Common::DebugDiscovery, "Sequential Access Device. Product ID: %s", product.c_str());
        return;
    case 0x0D:
        Common::debugLog(Common::DebugDiscovery, "SES Device. Product ID: %s", product.c_str());
        flags = kSesFlags;
        break;
    default: return;
    }
    if (records_.find(key) == records_.end())
        records_.insert(Common::pair<unsigned long long, CSMIPhysicalDeviceInfo>(key, record(flags, entity, parent)));
}

void Walk::walkExpander(const PhyEntity& entity, const Parent* parent, int depth) {
    unsigned long long key = recordKey(entity.attachedSasAddress);
    if (records_.find(key) != records_.end()) return;
    records_.insert(Common::pair<unsigned long long, CSMIPhysicalDeviceInfo>(
        key, record(entity.attachedDeviceType, entity, parent)));
    if (depth >= kMaxExpanderDepth) return;

    const std::uint8_t reportGeneral[4] = {kSmpRequest, kReportGeneral, 0x00, 0x00};
    std::vector<std::uint8_t> response;
    if (!smp(entity, reportGeneral, sizeof reportGeneral, response, "REPORT GENERAL") || response.size() < 10) return;
    unsigned phys = response[9];
    Common::debugLog(Common::DebugDiscovery, "Expander reports %d phys", static_cast<int>(phys));

    Parent below;
    below.phy = entity.adapterPhy;
    std::memcpy(below.sasAddress, entity.attachedSasAddress, 8);
    for (unsigned phy = 0; phy < phys; ++phy) {
        ioRetryClock().sleepMs(kDiscoverWaitMs);
        const std::uint8_t discover[12] = {kSmpRequest, kDiscover, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(phy),
                                           0, 0};
        // Bytes up to the attached SAS address (24 to 31) must have come back.
        if (!smp(entity, discover, sizeof discover, response, "DISCOVER") || response.size() < 32) continue;
        if (std::memcmp(response.data() + 24, entity.attachedSasAddress, 8) == 0) continue;
        std::uint8_t type = response[12] & 0x70;
        if (type == 0) continue;
        PhyEntity attached;
        attached.adapterPhy = entity.adapterPhy;
        attached.portIdentifier = entity.portIdentifier;
        attached.negotiatedLinkRate = entity.negotiatedLinkRate;
        attached.attachedDeviceType = type;
        attached.attachedTargetProtocols = response[15] & 0x0F;
        std::memcpy(attached.sasAddress, response.data() + 16, 8);
        std::memcpy(attached.attachedSasAddress, response.data() + 24, 8);
        bool virtualPhy = response.size() > 43 && (response[43] & kVirtualPhy);
        if (type == platform::kCsmiEdgeExpander || type == platform::kCsmiFanoutExpander)
            walkExpander(attached, &below, depth + 1);
        else if (type == platform::kCsmiEndDevice && (virtualPhy || (response[15] & kEndDeviceTargets)))
            addEndDevice(attached, &below);
    }
}

}  // namespace

bool BuildCSMIDeviceAddress(const DeviceAddressFields& adapter, const Core::SysMod::CSMIPhysicalDeviceInfo& info,
                            std::string& address, unsigned short& key) {
    DeviceAddressFields fields;
    fields[FieldBaseId] = adapter[FieldBaseId];
    fields[FieldNodePath] = adapter[FieldNodePath];
    fields[FieldDeviceKind] = "UNKNOWN";
    fields[FieldProtocol] = std::to_string(ProtocolCsmi);
    fields[FieldProtocolAddress] = "CSMI:" + std::to_string(info.phyIdentifier) + ":" + upperHex(info.sasAddress, 8);
    fields[FieldParentProtocolAddress] =
        "CSMI:" + std::to_string(info.parentPhyIdentifier) + ":" + upperHex(info.parentSasAddress, 8);
    std::uint8_t flags = info.flags;
    // The expander types first: a fanout expander's 30h carries the end
    // device's bit 10h as well.
    if (flags == platform::kCsmiEdgeExpander || flags == platform::kCsmiFanoutExpander) {
        fields[FieldDeviceKind] = "EXPANDER";
        key = KeyExpander;
    } else if (!(flags & platform::kCsmiEndDevice)) {
        return false;
    } else if ((flags & 0x0D) == 0x0D) {
        fields[FieldDeviceKind] = "SEP";
        key = KeySep;
    } else if (flags & 0x01) {
        fields[FieldDeviceKind] = "TAPE_DRIVE";
        key = KeyTapeDrive;
    } else if (flags == platform::kCsmiEndDevice) {
        fields[FieldDeviceKind] = "PHYSICAL_DRIVE";
        key = KeyPhysicalDrive;
    } else {
        return false;
    }
    address = JoinDeviceAddress(fields);
    return true;
}

std::string BuildCSMIUnreadAddress(const DeviceAddressFields& adapter, const Core::SysMod::CSMIPhysicalDeviceInfo& info,
                                   const std::string& reason) {
    DeviceAddressFields fields;
    fields[FieldBaseId] = adapter[FieldBaseId];
    fields[FieldNodePath] = adapter[FieldNodePath];
    fields[FieldAdapterStatus] = reason;
    fields[FieldDeviceKind] = kUnreadEndDeviceKind;
    fields[FieldProtocol] = std::to_string(ProtocolCsmi);
    fields[FieldProtocolAddress] = "CSMI:" + std::to_string(info.phyIdentifier) + ":" + upperHex(info.sasAddress, 8);
    fields[FieldParentProtocolAddress] =
        "CSMI:" + std::to_string(info.parentPhyIdentifier) + ":" + upperHex(info.parentSasAddress, 8);
    return JoinDeviceAddress(fields);
}

}  // namespace Interface::SysMod::Discovery

using namespace Interface::SysMod;

unsigned DiscoverCSMIPhysicalDevices(const std::string& address, PhysicalDeviceContainer& devices) {
    constexpr auto log = Common::DebugDiscovery;
    Common::debugLog(log, "Entered DiscoverCSMIPhysicalDevices.");
    DeviceAddressFields adapter;
    SplitDeviceAddress(address, adapter);
    DeviceNode node(adapter, false);
    if (!node.isOpen()) {
        Common::debugLog(log, "Node open failed in DiscoverCSMIPhysicalDevices. Code: 0x%08X", node.lastError());
        devices[KeyUnreadDeviceList] = {address,
                                        "its node could not be opened (error " + std::to_string(node.lastError()) + ")"};
        KeepUnreadDeviceListRequest(address, Common::lastFailedRequest());
        return 0;
    }
    Discovery::Walk walk(node);
    auto table = std::make_unique<platform::CsmiPhyInfoBuffer>();
    std::memset(table.get(), 0, sizeof *table);
    std::uint32_t returnCode = 0;
    constexpr std::uint32_t kPhys = offsetof(platform::CsmiPhyInfoBuffer, phy);
    Common::forgetFailedRequest();
    const bool sent = walk.context().send(node, platform::kCsmiGetPhyInfo, table.get(), sizeof *table, returnCode, kPhys);
    // The I/O control that failed, or came back cut, is the request the
    // list was not read for.
    if (!sent) Discovery::noteFailedCsmiControl(walk.context(), platform::kCsmiGetPhyInfo);
    if (!sent || returnCode != platform::kCsmiStatusSuccess) {
        Common::debugLog(log, "CSMI GetPhyInfo failed in DiscoverCSMIPhysicalDevices. ReturnCode: 0x%08X, llError: 0x%08X",
                         returnCode, walk.context().lastError());
        // No phy was read: what the adapter holds is not known.
        devices[KeyUnreadDeviceList] = {address, "its CSMISAS phy information request failed"};
        KeepUnreadDeviceListRequest(address, Common::lastFailedRequest());
    } else {
        KeepUnreadDeviceListRequest(address, std::nullopt);
        Common::debugLog(log, "CSMI GetPhysInfo returns %d phys", static_cast<int>(table->numberOfPhys));
        // The phys the count names and the reply holds whole.
        std::size_t phys = std::min<std::size_t>({table->numberOfPhys, platform::kCsmiMaxPhys,
                                                  (walk.context().lastReturned() - kPhys) /
                                                      sizeof(platform::CsmiSasPhyEntity)});
        for (std::size_t i = 0; i < phys; ++i) {
            const platform::CsmiSasPhyEntity& phy = table->phy[i];
            Discovery::PhyEntity entity;
            entity.adapterPhy = phy.identify.phyIdentifier;
            entity.portIdentifier = phy.portIdentifier;
            entity.negotiatedLinkRate = phy.negotiatedLinkRate;
            entity.attachedDeviceType = phy.attached.deviceType;
            entity.attachedTargetProtocols = phy.attached.targetPortProtocol;
            std::memcpy(entity.sasAddress, phy.identify.sasAddress, 8);
            std::memcpy(entity.attachedSasAddress, phy.attached.sasAddress, 8);
            std::uint8_t type = entity.attachedDeviceType;
            if (type == platform::kCsmiEndDevice && (entity.attachedTargetProtocols & Discovery::kEndDeviceTargets)) {
                Common::debugLog(log, "Phy %d: End device.", static_cast<int>(i));
                walk.addEndDevice(entity, nullptr);
            } else if ((type == platform::kCsmiEdgeExpander || type == platform::kCsmiFanoutExpander) &&
                       (entity.attachedTargetProtocols & platform::kCsmiProtocolSmp)) {
                Common::debugLog(log, "Phy %d: Expander.", static_cast<int>(i));
                walk.walkExpander(entity, nullptr, 0);
            } else {
                Common::debugLog(log, "Phy %d: Unknown or not connected.", static_cast<int>(i));
            }
        }
    }
    unsigned count = 0;
    for (const auto& [key, info] : walk.records()) {
        std::string device;
        unsigned short kind = 0;
        if (!Discovery::BuildCSMIDeviceAddress(adapter, info, device, kind)) continue;
        devices[kind].push_back(device);
        ++count;
    }
    for (const auto& [key, unread] : walk.unread())
        devices[KeyUnreadEndDevice].push_back(Discovery::BuildCSMIUnreadAddress(adapter, unread.info, unread.reason));
    // An expander that could not be walked hides what stands behind it: the
    // list is not whole, as when no phy was read.
    if (!walk.unreadPart().empty() && devices.find(KeyUnreadDeviceList) == devices.end()) {
        devices[KeyUnreadDeviceList] = {address, walk.unreadPart()};
        KeepUnreadDeviceListRequest(address, walk.unreadRequest());
    }
    Common::debugLog(log, "DiscoverCSMIPhysicalDevices discovered %d devices", static_cast<int>(count));
    node.close();
    return count;
}
