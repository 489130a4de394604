#pragma once
// The command cache sits between the device transports and the storage I/O
// layer's entry points. While it is on it keeps, per RAID controller, the
// replies of read-only BMIC and SCSI commands and the results of the
// discoveries that list a controller's devices, and it keeps the storage
// adapter lists; a repeated read is then answered from memory.
//
// A controller's entry is found by the base identifier of an address (field
// 3): every device behind a controller carries the controller's, so they all
// share its entry. Entries are made only by the adapter discovery, for each
// RAID controller it lists, with the device-cache default of that moment.
// A BMIC or SCSI command that sends data, or none, empties its controller's
// entry (stored replies and discovery results) before it is sent.
//
// BMIC replies are keyed by opcode, block field and logical-drive word. SCSI
// replies are keyed by the device (its protocol address bytes, field 21 and
// field 19, so that devices addressed by BMIC number or by bus, target and
// LUN never share a key) and the CDB without its allocation-length bytes; a
// stored reply serves a later read whose buffer is no longer than it.
//
// A discovery that found nothing is not kept: it runs again next time. A
// change of the cache switch drops every entry and the adapter lists.
//
// The remaining calls pass straight through, so that every transport call
// goes through this one place. Nothing here takes a lock: callers hold the
// device tree's locks, and one process has one cache.
#include <cstdint>
#include <functional>
#include <string>

#include "varn/commands/bmic_request.h"
#include "varn/common/list.h"
#include "varn/common/map.h"
#include "varn/sysmod/command_entry_points.h"
#include "varn/sysmod/devices_behind_controllers.h"
#include "varn/sysmod/storage_adapter_discovery.h"

class CommandCache {
public:
    using AddressList = Common::list<std::string>;
    // Addresses of the devices behind a controller by device-kind key.
    using PhysicalDeviceLists = Common::map<unsigned short, AddressList>;
    // Addresses of a controller's local logical drives by drive number.
    using LogicalDriveAddresses = Common::map<unsigned short, std::string>;

    // The discoveries the cache keeps. Each fills its containers and answers
    // how many addresses it found; the adapter discovery appends to its four
    // lists (array controllers, CSMI adapters, NVMe adapters, others).
    using StorageAdapterDiscovery =
        std::function<unsigned(AddressList& arrayControllers, AddressList& csmiAdapters, AddressList& nvmeAdapters,
                               AddressList& otherAdapters)>;
    using PhysicalDeviceDiscovery = std::function<unsigned(const std::string& address, PhysicalDeviceLists& devices)>;
    using LogicalDeviceDiscovery = std::function<unsigned(const std::string& address, AddressList& external,
                                                          LogicalDriveAddresses& local)>;
    using IDEChannelDiscovery = std::function<unsigned(const std::string& address, AddressList& channels)>;

    CommandCache() = delete;

    // The command-cache switch (off at load).
    static bool isEnabled();
    // A change drops every controller entry and the adapter lists; switching
    // off also turns the device-cache default off.
    static void setEnabled(bool on);
    // The enable flag that new controller entries get (off at load).
    static bool isDeviceCacheEnabled();
    static void setDeviceCacheEnabled(bool on);

    // Per controller, by the base identifier of any address behind it.
    static bool hasController(const std::string& address);
    // The entry's flag; false without an entry.
    static bool isControllerCacheEnabled(const std::string& address);
    // The entry holds at least one BMIC or SCSI reply.
    static bool hasCachedCommands(const std::string& address);
    // Switching an entry off empties it first. Without an entry nothing happens.
    static void setControllerCacheEnabled(const std::string& address, bool on);
    // Empties an enabled entry's replies and discovery results.
    static void clearController(const std::string& address);

    // A controller command: answered from a stored reply, or sent with
    // SendBMICCommand (and stored when it is a delivered read). skipLookup
    // sends and stores nothing; skipUpdate may be answered but stores
    // nothing. True when the request was answered or delivered.
    static bool sendBMIC(const std::string& address, BMICRequest& request, bool skipLookup, bool skipUpdate);
    // The same for a SCSI command with SendSCSICommand.
    static bool sendSCSI(const std::string& address, Interface::SysMod::Command::SCSIRequest& request,
                         bool skipLookup, bool skipUpdate);

    // Never cached, never clearing: each answers the entry point's result.
    // The ATA cache flags are taken and ignored.
    static bool sendATA(const std::string& address, Interface::SysMod::Command::ATARequest& request,
                        bool skipLookup, bool skipUpdate);
    static bool sendNVME(const std::string& address, Interface::SysMod::Command::NVMERequest& request);
    static bool sendCSMI(const std::string& address, std::uint8_t selector);
    static bool sendSMP(const std::string& address, Interface::SysMod::Command::SMPRequest& request);
    static bool sendLogicalIO(const std::string& address, Interface::SysMod::Command::LogicalIORequest& request);
    static bool rescanBus(const std::string& address);

    // The storage adapter discovery with the caller's predicate. While the
    // cache is on, the adapter lists are discovered once (and again after
    // the switch changes) and copied into the caller's lists, and each RAID
    // controller of the first list gets its entry then; later callers'
    // predicates are not asked. With the cache off the discovery appends to
    // the caller's lists. Answers the number of adapters.
    static unsigned discoverStorageAdapters(AddressList& arrayControllers, AddressList& csmiAdapters,
                                            AddressList& nvmeAdapters, AddressList& otherAdapters,
                                            Interface::SysMod::Discovery::StorageAdapterDiscoveryPredicate& predicate);
    // The same around any adapter discovery.
    static unsigned discoverStorageAdapters(AddressList& arrayControllers, AddressList& csmiAdapters,
                                            AddressList& nvmeAdapters, AddressList& otherAdapters,
                                            const StorageAdapterDiscovery& discover);

    // A controller's discoveries: answered from its entry when the cache is
    // on and the entry enabled, the discovery running once to fill it;
    // otherwise run into the caller's containers. Answer the number found.
    //
    // The devices behind a controller by kind (DiscoverUnmaskedPhysicalDevices).
    static unsigned discoverPhysicalDevicesCached(const std::string& address, PhysicalDeviceLists& devices);
    // A controller's external logical devices and its local logical drives
    // by number (Interface::SysMod::Discovery::DiscoverLogicalDevices).
    static unsigned discoverLogicalDevices(const std::string& address, AddressList& external,
                                           LogicalDriveAddresses& local);
    // The disks below an adapter, on its IDE channel or as its own children
    // (Interface::SysMod::Discovery::DiscoverIDEChannels).
    static unsigned discoverIDEChannels(const std::string& address, AddressList& channels);
    // The same around any discovery of those kinds.
    static unsigned discoverPhysicalDevicesCached(const std::string& address, PhysicalDeviceLists& devices,
                                                  const PhysicalDeviceDiscovery& discover);
    static unsigned discoverLogicalDevices(const std::string& address, AddressList& external,
                                           LogicalDriveAddresses& local, const LogicalDeviceDiscovery& discover);
    static unsigned discoverIDEChannels(const std::string& address, AddressList& channels,
                                        const IDEChannelDiscovery& discover);

    // Never cached: the number-only address of one physical device of an
    // array controller, appended to the list (false for other adapters);
    // and the BMIC address of one local logical drive, added to the map when
    // the number is missing (answers how many were added).
    static bool discoverPhysicalDevices(const std::string& address, std::uint16_t number, AddressList& devices);
    static unsigned discoverLocalLogicalDrives(const std::string& address, std::uint16_t number,
                                               LogicalDriveAddresses& drives);

    // What the cache sends through below itself: the storage I/O layer's
    // BMIC and SCSI entry points unless a test puts its own in (null puts
    // the entry points back).
    struct Downstream {
        bool (*sendBMIC)(const std::string& address, BMICRequest& request);
        bool (*sendSCSI)(const std::string& address, Interface::SysMod::Command::SCSIRequest& request);
    };
    static void setDownstreamForTesting(const Downstream* downstream);
};
