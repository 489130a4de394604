/*
 * Answers repeated BMIC and SCSI reads and controller discoveries from memory, and passes the rest
 * on to the storage I/O layer. Controller entries are made only by an adapter discovery that runs
 * while the cache is on, so that discovery has to come first. A send finds the entry from the
 * address, builds a key, then either copies a stored reply into the request or sends the request
 * and stores what came back. A BMIC or SCSI command that is not a read empties the entry before it
 * goes out. Every entry hangs off the one process-wide state behind globals().
 */
#include "varn/transport/command_cache.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/module_objects.h"
#include "varn/commands/retry_rule.h"
#include "varn/sysmod/device_address.h"
#include "varn/sysmod/disk_discovery.h"

namespace {

using Interface::SysMod::Command::SCSIRequest;

// One stored BMIC reply.
struct BmicReadCache {
    // As long as the buffer of the read that filled it, even when fewer bytes arrived; fits() and
    // answer() compare request lengths with this size.
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> sense;
    // Not part of the key: sendBMIC compares it after the lookup, so a key holds one reply at a
    // time and a read with another parameter goes to the device.
    std::uint32_t requestParameter = 0;
    std::uint32_t transferred = 0;  // of data, the bytes that arrived
    std::uint8_t scsiStatus = 0;
    std::uint16_t commandStatus = 0;
};

// One stored SCSI reply.
struct ScsiReadCache {
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> sense;
    std::uint32_t transferred = 0;  // of data, the bytes that arrived
    std::uint8_t scsiStatus = 0;
    std::uint16_t commandStatus = 0;
};

// One kept discovery result with the count its discovery answered.
template <class T>
struct DiscoveryResult {
    // Set only together with a count above zero, because cachedDiscovery returns before storing
    // when nothing was found.
    bool valid = false;
    unsigned count = 0;
    T value;

    void clear() {
        valid = false;
        count = 0;
        value = T();
    }
};

// Both containers are filled by one discovery call and share one result slot, so they are kept,
// given back and dropped together.
struct LogicalDevices {
    CommandCache::AddressList external;
    CommandCache::LogicalDriveAddresses local;
};

// One controller's entry.
struct CacheState {
    // While this is off the entry neither answers nor stores, and writes no longer empty it. It
    // must therefore hold nothing while off, or old replies would come back once it is switched
    // on.
    bool enabled = false;
    Common::map<std::uint64_t, BmicReadCache> bmic;
    Common::map<std::string, ScsiReadCache> scsi;
    DiscoveryResult<CommandCache::PhysicalDeviceLists> physicalDevices;
    DiscoveryResult<LogicalDevices> logicalDevices;
    DiscoveryResult<CommandCache::AddressList> ideChannels;

    // Replies and discovery results go; the flag stays.
    void clear() {
        bmic.clear();
        scsi.clear();
        physicalDevices.clear();
        logicalDevices.clear();
        ideChannels.clear();
    }
};

struct CacheGlobals {
    bool enabled = false;
    bool deviceCacheDefault = false;
    // Keyed by base identifier. The pointers entryOf() hands out point into this map, so none may
    // be used after setEnabled has cleared it.
    Common::map<std::string, CacheState> controllers;
    bool adapterListsCached = false;
    unsigned adapterCount = 0;
    // In the order array controllers, CSMI adapters, NVMe adapters, others. They count as kept
    // only while adapterListsCached is true; whatever a discovery that answered zero put here is
    // cleared before the next run.
    CommandCache::AddressList adapterLists[4];
    const CommandCache::Downstream* downstream = nullptr;
};

CacheGlobals& globals() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static CacheGlobals& state = platform::untilUnload(new CacheGlobals());
    return state;
}

CacheState* entryOfBaseId(const std::string& baseId) {
    CacheGlobals& state = globals();
    auto found = state.controllers.cachedFind(baseId);
    return found == state.controllers.end() ? nullptr : &found->second;
}

CacheState* entryOf(const std::string& address) {
    // With no entries there is nothing to find, which spares taking the address apart.
    if (globals().controllers.empty()) return nullptr;
    return entryOfBaseId(Interface::SysMod::GetBaseId(address));
}

// The entry that answers for the address: the cache is on and the entry
// exists and is enabled.
CacheState* servingEntryOf(const std::string& address) {
    if (!globals().enabled) return nullptr;
    CacheState* entry = entryOf(address);
    return entry != nullptr && entry->enabled ? entry : nullptr;
}

// For a caller that has already split the address: sendSCSI needs other fields of it for the key,
// so the base identifier is taken from the same split.
CacheState* servingEntryOf(const Interface::SysMod::DeviceAddressFields& fields) {
    if (!globals().enabled || globals().controllers.empty()) return nullptr;
    CacheState* entry = entryOfBaseId(fields[Interface::SysMod::FieldBaseId]);
    return entry != nullptr && entry->enabled ? entry : nullptr;
}

bool sendBMICBelow(const std::string& address, BMICRequest& request) {
    const CommandCache::Downstream* below = globals().downstream;
    return below != nullptr ? below->sendBMIC(address, request)
                            : Interface::SysMod::Command::SendBMICCommand(address, request);
}

bool sendSCSIBelow(const std::string& address, SCSIRequest& request) {
    const CommandCache::Downstream* below = globals().downstream;
    return below != nullptr ? below->sendSCSI(address, request)
                            : Interface::SysMod::Command::SendSCSICommand(address, request);
}

// An answer the retry rule sends the request again for is no reply to keep:
// the resend must reach the device.
template <class Request>
bool waitedOn(const Request& request) {
    return transientAnswer(request.scsiStatus, request.sense, request.senseLength) != Transient::None;
}

// Opcode in bits 0 to 7, block field in 8 to 39, logical-drive word in 40
// to 55.
std::uint64_t bmicKey(const BMICRequest& request) {
    // Each part is widened before its shift, since shifting a 32-bit value by 40 is undefined.
    // Opcode 0x11, block 2 and drive word 1 give 0x11 + 0x200 + 0x10000000000 = 0x10000000211.
    return static_cast<std::uint64_t>(request.opcode) | static_cast<std::uint64_t>(request.block) << 8 |
           static_cast<std::uint64_t>(request.logicalDriveNumber()) << 40;
}

// "S", the 8 protocol-address bytes, the CDB padded to 16 bytes with its
// allocation-length bytes zeroed, then fields 21 and 19 of the address:
// the protocol-address bytes alone are zero for every device addressed by
// BMIC number or by bus, target and LUN.
std::string scsiKey(const std::string& address, const Interface::SysMod::DeviceAddressFields& fields,
                    const SCSIRequest& request) {
    // The fixed part is 1 + 8 + 16 = 25 bytes. It is binary and may contain zero bytes, so the key
    // must be handled as a std::string with its length, not as a C string.
    std::string key(25, '\0');
    key[0] = 'S';
    // Starts as zeros so that a byte the call might leave alone still gives the same key each
    // time.
    std::uint8_t bytes[8] = {};
    Interface::SysMod::GetProtocolAddressBytes(address, bytes);
    std::memcpy(&key[1], bytes, sizeof bytes);

    std::uint8_t cdb[16] = {};
    // A CDB longer than 16 bytes enters the key with its first 16 only; the minimum keeps the copy
    // inside the array.
    if (request.cdb != nullptr) std::memcpy(cdb, request.cdb, std::min<std::size_t>(request.cdbLength, sizeof cdb));
    // With the length bytes zeroed, reads that differ only in the amount asked for share a key.
    // Two 10-byte CDBs with 255 and 36 in bytes 7 and 8 meet at one stored reply, and fits() then
    // decides by buffer size. For other CDB lengths no byte is zeroed, so every difference in the
    // copied bytes gives a separate key.
    switch (request.cdbLength) {
    case 6:
        cdb[4] = 0;
        break;
    case 10:
        cdb[7] = cdb[8] = 0;
        break;
    case 12:
        std::memset(cdb + 6, 0, 4);
        break;
    case 16:
        std::memset(cdb + 10, 0, 4);
        break;
    default:
        break;
    }
    std::memcpy(&key[9], cdb, sizeof cdb);

    // The separators keep the two variable-length fields apart: without them "1" with "23" and
    // "12" with "3" would end in the same text.
    key += "\r\n";
    key += fields[Interface::SysMod::FieldProtocolAddress];
    key += "\r\n";
    key += fields[Interface::SysMod::FieldDeviceNumber];
    return key;
}

std::vector<std::uint8_t> bytesOf(const std::uint8_t* bytes, std::uint32_t length) {
    if (bytes == nullptr) return {};
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

// A stored reply serves a request whose buffer it fills and whose sense
// buffer is as long as the stored sense bytes. The data go into the
// request; when the stored reply is longer, the request reads as a data
// over-run with no sense data.
template <class Reply, class Request>
void answer(const Reply& stored, Request& request) {
    if (request.data != nullptr && request.dataLength != 0)
        std::memcpy(request.data, stored.data.data(), request.dataLength);
    // Equal lengths give the stored reply back unchanged, sense bytes and statuses included. With
    // 255 bytes stored and 36 asked for, the first 36 are copied, the sense buffer is zeroed and
    // the command status becomes 3, whatever status was stored.
    if (stored.data.size() == request.dataLength) {
        if (request.sense != nullptr && request.senseLength != 0)
            std::memcpy(request.sense, stored.sense.data(), request.senseLength);
        request.scsiStatus = stored.scsiStatus;
        request.commandStatus = stored.commandStatus;
    } else {
        if (request.sense != nullptr && request.senseLength != 0) std::memset(request.sense, 0, request.senseLength);
        request.scsiStatus = 0;
        request.commandStatus = 3;
    }
    // As many bytes arrive as did when the reply was stored.
    request.transferred = std::min(stored.transferred, request.dataLength);
    // Answered as a delivered request, whatever an earlier send left here.
    request.lowLevelStatus = 0;
}

template <class Reply, class Request>
bool fits(const Reply& stored, const Request& request) {
    // The data may be longer than asked for but the sense length must match exactly. A reply with
    // 255 data and 32 sense bytes serves a read of 36 and 32, but not one of 512 and 32, nor one
    // of 36 and 18. These checks also keep the copies in answer() within the stored vectors.
    return stored.data.size() >= request.dataLength && stored.sense.size() == request.senseLength;
}

// Runs a discovery through the address's entry. run fills the caller's
// containers and answers the count; keep copies them into the entry's
// result, give copies the entry's result into the caller's containers.
template <class T, class Run, class Keep, class Give>
unsigned cachedDiscovery(const std::string& address, DiscoveryResult<T> CacheState::*slot, Run run, Keep keep,
                         Give give) {
    CacheState* entry = servingEntryOf(address);
    // Without a serving entry the discovery works straight on the caller's containers and nothing
    // is remembered.
    if (entry == nullptr) return run();
    DiscoveryResult<T>& result = entry->*slot;
    if (result.valid) {
        give(result.value);
        return result.count;
    }
    unsigned count = run();
    if (count == 0) return 0;  // found nothing: asked again next time
    // Looked up afresh because run is the caller's code and may have changed the cache: after a
    // switch change the earlier pointer would dangle, and an entry disabled meanwhile must not be
    // filled.
    entry = servingEntryOf(address);
    if (entry != nullptr) {
        DiscoveryResult<T>& kept = entry->*slot;
        keep(kept.value);
        kept.count = count;
        // Set last, once value and count are in place, so that a copy that throws does not leave a
        // half-filled result marked valid.
        kept.valid = true;
    }
    return count;
}

}  // namespace

bool CommandCache::isEnabled() { return globals().enabled; }

void CommandCache::setEnabled(bool on) {
    CacheGlobals& state = globals();
    // Setting the switch to the value it already has keeps the contents. After a real change the
    // adapter discovery must run again before any controller has an entry.
    if (on != state.enabled) {
        state.controllers.clear();
        state.adapterListsCached = false;
        state.adapterCount = 0;
        for (AddressList& list : state.adapterLists) list.clear();
    }
    state.enabled = on;
    if (!on) state.deviceCacheDefault = false;
}

bool CommandCache::isDeviceCacheEnabled() { return globals().deviceCacheDefault; }

// Reaches only entries made later; existing ones keep their flag until setControllerCacheEnabled
// changes it. To take effect for the listed controllers it must be set before the adapter
// discovery that makes their entries.
void CommandCache::setDeviceCacheEnabled(bool on) { globals().deviceCacheDefault = on; }

// True for a disabled entry as well, and it does not look at the cache switch.
bool CommandCache::hasController(const std::string& address) { return entryOf(address) != nullptr; }

bool CommandCache::isControllerCacheEnabled(const std::string& address) {
    CacheState* entry = entryOf(address);
    return entry != nullptr && entry->enabled;
}

bool CommandCache::hasCachedCommands(const std::string& address) {
    CacheState* entry = entryOf(address);
    // Kept discovery results do not count here: an entry holding only those answers false.
    return entry != nullptr && (!entry->bmic.empty() || !entry->scsi.empty());
}

void CommandCache::setControllerCacheEnabled(const std::string& address, bool on) {
    CacheState* entry = entryOf(address);
    if (entry == nullptr || entry->enabled == on) return;
    // Emptied on the way off, because writes sent while the entry is disabled do not clear it and
    // its replies would be out of date when it is enabled again.
    if (!on) entry->clear();
    entry->enabled = on;
}

void CommandCache::clearController(const std::string& address) {
    CacheState* entry = entryOf(address);
    if (entry != nullptr && entry->enabled) entry->clear();
}

// The entry points below cannot reach the cache, so an entry found before a
// send is still there after it.
bool CommandCache::sendBMIC(const std::string& address, BMICRequest& request, bool skipLookup, bool skipUpdate) {
    CacheState* entry = servingEntryOf(address);
    if (entry == nullptr) return sendBMICBelow(address, request);
    // A command that is not a read may change what earlier reads and discoveries reported, so
    // everything kept for the controller goes, not just one key. This happens before the send and
    // therefore also when the send fails.
    if (request.direction != DataIn) {
        entry->clear();
        return sendBMICBelow(address, request);
    }
    // Goes out before the key is built, so a reply already stored under it stays and may still
    // answer later reads.
    if (skipLookup) return sendBMICBelow(address, request);
    std::uint64_t key = bmicKey(request);

    auto found = entry->bmic.cachedFind(key);
    // All three conditions are needed: the key is known, the buffers suit the stored sizes, and
    // the parameter left out of the key is the same. Otherwise the request goes to the device.
    if (found != entry->bmic.end() && fits(found->second, request) &&
        found->second.requestParameter == request.requestParameter) {
        answer(found->second, request);
        return true;
    }
    if (!sendBMICBelow(address, request)) return false;
    // The request was delivered, so the answer is true even though nothing is kept. Only transient
    // answers are turned away here; another reply with a nonzero SCSI status is stored with its
    // sense bytes and repeated to later reads.
    if (skipUpdate || waitedOn(request)) return true;
    // A length without a buffer would store an empty vector that no longer matches the length
    // asked for, so such a request is delivered but not kept.
    if (request.data == nullptr && request.dataLength != 0) return true;
    if (request.sense == nullptr && request.senseLength != 0) return true;
    // Makes the slot or overwrites the reply that did not fit, so each key holds the latest stored
    // one.
    BmicReadCache& stored = entry->bmic[key];
    // Copies the whole buffer, not just the bytes that arrived; the transferred count below tells
    // how many did.
    stored.data = bytesOf(request.data, request.dataLength);
    stored.sense = bytesOf(request.sense, request.senseLength);
    stored.requestParameter = request.requestParameter;
    stored.transferred = request.transferred;
    stored.scsiStatus = request.scsiStatus;
    stored.commandStatus = request.commandStatus;
    return true;
}

bool CommandCache::sendSCSI(const std::string& address, SCSIRequest& request, bool skipLookup, bool skipUpdate) {
    // Checked before the address is split, so that with the cache off or without controllers a
    // command costs no parsing.
    if (!globals().enabled || globals().controllers.empty()) return sendSCSIBelow(address, request);
    Interface::SysMod::DeviceAddressFields fields;
    Interface::SysMod::SplitDeviceAddress(address, fields);
    CacheState* entry = servingEntryOf(fields);
    if (entry == nullptr) return sendSCSIBelow(address, request);
    if (request.direction != DataIn) {
        entry->clear();
        return sendSCSIBelow(address, request);
    }
    if (skipLookup) return sendSCSIBelow(address, request);
    // Built from the same split that found the entry. Unlike for BMIC there is no further
    // parameter to compare, so key and buffer sizes alone decide.
    std::string key = scsiKey(address, fields, request);

    auto found = entry->scsi.cachedFind(key);
    if (found != entry->scsi.end() && fits(found->second, request)) {
        answer(found->second, request);
        return true;
    }
    if (!sendSCSIBelow(address, request)) return false;
    if (skipUpdate || waitedOn(request)) return true;
    if (request.data == nullptr && request.dataLength != 0) return true;
    if (request.sense == nullptr && request.senseLength != 0) return true;
    // A longer read replaces a shorter reply. After a read of 36 bytes, one of 255 with the same
    // key does not fit and is sent; its reply then also answers the 36-byte read, as the shortened
    // case in answer().
    ScsiReadCache& stored = entry->scsi[key];
    stored.data = bytesOf(request.data, request.dataLength);
    stored.sense = bytesOf(request.sense, request.senseLength);
    stored.transferred = request.transferred;
    stored.scsiStatus = request.scsiStatus;
    stored.commandStatus = request.commandStatus;
    return true;
}

// Like the other calls down to rescanBus it goes directly to the entry point, so a Downstream set
// for a test does not see it.
bool CommandCache::sendATA(const std::string& address, Interface::SysMod::Command::ATARequest& request, bool, bool) {
    return Interface::SysMod::Command::SendATACommand(address, request);
}

bool CommandCache::sendNVME(const std::string& address, Interface::SysMod::Command::NVMERequest& request) {
    return Interface::SysMod::Command::SendNVMECommand(address, request);
}

bool CommandCache::sendCSMI(const std::string& address, std::uint8_t selector) {
    return Interface::SysMod::Command::SendCSMICommand(address, selector);
}

bool CommandCache::sendSMP(const std::string& address, Interface::SysMod::Command::SMPRequest& request) {
    return Interface::SysMod::Command::SendSMPCommand(address, request);
}

bool CommandCache::sendLogicalIO(const std::string& address, Interface::SysMod::Command::LogicalIORequest& request) {
    return Interface::SysMod::Command::SendLogicalIOCommandToNode(address, request);
}

bool CommandCache::rescanBus(const std::string& address) { return Interface::SysMod::Command::RescanBus(address); }

unsigned CommandCache::discoverStorageAdapters(
    AddressList& arrayControllers, AddressList& csmiAdapters, AddressList& nvmeAdapters, AddressList& otherAdapters,
    Interface::SysMod::Discovery::StorageAdapterDiscoveryPredicate& predicate) {
    // The predicate is captured by reference, which holds because the callable is used only while
    // this call runs.
    return discoverStorageAdapters(arrayControllers, csmiAdapters, nvmeAdapters, otherAdapters,
                                   [&predicate](AddressList& raid, AddressList& csmi, AddressList& nvme,
                                                AddressList& other) {
                                       return Interface::SysMod::Discovery::DiscoverStorageAdapters(
                                           raid, csmi, nvme, other, predicate);
                                   });
}

unsigned CommandCache::discoverStorageAdapters(AddressList& arrayControllers, AddressList& csmiAdapters,
                                               AddressList& nvmeAdapters, AddressList& otherAdapters,
                                               const StorageAdapterDiscovery& discover) {
    CacheGlobals& state = globals();
    if (!state.enabled) return discover(arrayControllers, csmiAdapters, nvmeAdapters, otherAdapters);

    AddressList* lists = state.adapterLists;
    if (!state.adapterListsCached) {
        // The discovery appends, so entries left by an earlier run that answered zero would
        // otherwise show up twice.
        for (int i = 0; i < 4; ++i) lists[i].clear();
        unsigned count = discover(lists[0], lists[1], lists[2], lists[3]);
        // A count of zero makes no entries and leaves the flag false, so the next call runs the
        // discovery again.
        if (count != 0) {
            for (const std::string& controller : lists[0]) {
                std::string baseId = Interface::SysMod::GetBaseId(controller);
                // Listed addresses can share a base identifier; the first one makes the entry, and
                // an existing entry keeps its flag and replies.
                if (state.controllers.find(baseId) != state.controllers.end()) continue;
                state.controllers[baseId].enabled = state.deviceCacheDefault;
            }
            state.adapterListsCached = true;
            state.adapterCount = count;
        }
    }
    // Assignment replaces what the caller's lists held, whereas the path with the cache off adds
    // to them.
    arrayControllers = lists[0];
    csmiAdapters = lists[1];
    nvmeAdapters = lists[2];
    otherAdapters = lists[3];
    return state.adapterListsCached ? state.adapterCount : 0;
}

unsigned CommandCache::discoverPhysicalDevicesCached(const std::string& address, PhysicalDeviceLists& devices) {
    return discoverPhysicalDevicesCached(address, devices, DiscoverUnmaskedPhysicalDevices);
}

unsigned CommandCache::discoverLogicalDevices(const std::string& address, AddressList& external,
                                              LogicalDriveAddresses& local) {
    return discoverLogicalDevices(address, external, local, Interface::SysMod::Discovery::DiscoverLogicalDevices);
}

unsigned CommandCache::discoverIDEChannels(const std::string& address, AddressList& channels) {
    return discoverIDEChannels(address, channels, Interface::SysMod::Discovery::DiscoverIDEChannels);
}

bool CommandCache::discoverPhysicalDevices(const std::string& address, std::uint16_t number, AddressList& devices) {
    return Interface::SysMod::Discovery::DiscoverMaskedPhysicalDevice(address, number, devices);
}

unsigned CommandCache::discoverLocalLogicalDrives(const std::string& address, std::uint16_t number,
                                                  LogicalDriveAddresses& drives) {
    return Interface::SysMod::Discovery::DiscoverLocalLogicalDrives(address, number, drives);
}

unsigned CommandCache::discoverPhysicalDevicesCached(const std::string& address, PhysicalDeviceLists& devices,
                                                     const PhysicalDeviceDiscovery& discover) {
    // The three callables capture the caller's container by reference; cachedDiscovery uses them
    // only before it returns. On a hit the container is replaced, not added to.
    return cachedDiscovery(
        address, &CacheState::physicalDevices, [&] { return discover(address, devices); },
        [&](PhysicalDeviceLists& kept) { kept = devices; }, [&](const PhysicalDeviceLists& kept) { devices = kept; });
}

unsigned CommandCache::discoverLogicalDevices(const std::string& address, AddressList& external,
                                              LogicalDriveAddresses& local, const LogicalDeviceDiscovery& discover) {
    return cachedDiscovery(
        address, &CacheState::logicalDevices, [&] { return discover(address, external, local); },
        [&](LogicalDevices& kept) {
            kept.external = external;
            kept.local = local;
        },
        [&](const LogicalDevices& kept) {
            external = kept.external;
            local = kept.local;
        });
}

unsigned CommandCache::discoverIDEChannels(const std::string& address, AddressList& channels,
                                           const IDEChannelDiscovery& discover) {
    return cachedDiscovery(
        address, &CacheState::ideChannels, [&] { return discover(address, channels); },
        [&](AddressList& kept) { kept = channels; }, [&](const AddressList& kept) { channels = kept; });
}

// Keeps only the pointer, so the structure must outlive its use, and both function pointers in it
// must be set because they are called unchecked.
void CommandCache::setDownstreamForTesting(const Downstream* downstream) { globals().downstream = downstream; }
