/*
 * Carries storage requests, device tree queries and volume listings to the storage stack of the
 * process's simulated machine, and asks the machine itself for registry keys, the system root and
 * file versions. A request runs from openNode, whose handle belongs to the stack, through
 * ioControl to closeNode; when the stack says that a device holds a command, ioControl spends that
 * time in the caller's thread. The backend's own state is the table of open volume searches,
 * guarded by a mutex; the rest is fetched from the machine at each use.
 */
#include "platform/simulated_storage_io.h"

#include <cstring>
#include <map>
#include <mutex>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/simulated_machine.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "sim/storage/storage_stack.h"

namespace platform {
namespace {

bool sameGuid(const Guid& a, const Guid& b) {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

class SimulatedStorageIo final : public StorageIo {
public:
    const char* backendName() const override { return "simulated"; }

    StorageHandle openNode(const std::string& path, std::uint32_t access, std::uint32_t, std::uint32_t,
                           std::uint32_t, std::uint32_t& error) override {
        std::uint32_t none = 0;
        // Asked before the stack, so a refused open leaves no trace there. The call wants a byte
        // count to fill in; an open has none, hence the throwaway variable.
        if (refusedOnThisThread(none, error)) return kInvalidStorageHandle;
        std::uint64_t handle = stack()->open(path, access, error);
        // The stack marks failure with handle 0, this interface with kInvalidStorageHandle, so the
        // one is turned into the other. The unnamed arguments have no effect on the open.
        return handle == 0 ? kInvalidStorageHandle : static_cast<StorageHandle>(handle);
    }

    bool closeNode(StorageHandle handle) override {
        if (handle == kInvalidStorageHandle) return false;
        return stack()->close(handle);
    }

    using StorageIo::ioControl;

    bool ioControl(StorageHandle handle, std::uint32_t controlCode, const void* in, std::uint32_t inSize, void* out,
                   std::uint32_t outSize, std::uint32_t& bytesReturned, std::uint32_t& error,
                   const RequestWait& wait) override {
        if (refusedOnThisThread(bytesReturned, error)) return false;
        sim::storage::IoControl request;
        request.controlCode = controlCode;
        request.in = static_cast<const std::uint8_t*>(in);
        // A null buffer counts as empty whatever size came with it, so the stack never sees a
        // length without memory behind it. The output buffer below follows the same rule.
        request.inSize = in ? inSize : 0;
        request.out = static_cast<std::uint8_t*>(out);
        request.outSize = out ? outSize : 0;
        // The stack carries out the request here, before any waiting. A hold only delays the
        // answer, so a request that times out below may already have changed the device. An
        // invalid handle never reaches the stack.
        bool ok = handle != kInvalidStorageHandle && stack()->ioControl(handle, request);
        // A device that holds the command keeps the caller waiting, as a
        // driver that hangs would; the simulated server goes on meanwhile.
        // The port driver ends the request at its time-out: it comes back
        // then, unanswered.
        if (request.holdMs != 0) {
            // The product is 64 bits wide, so a long time-out cannot overflow. With a time-out of
            // 10 seconds the limit is 10000 ms: a hold of 10000 is waited out and answered, one of
            // 15000 waits 10000 and fails.
            const std::uint64_t limitMs = 1000ull * effectiveTimeoutSeconds(wait);
            if (request.holdMs > limitMs) {
                waitOn(limitMs, wait);
                bytesReturned = 0;
                error = kErrorRequestTimedOut;
                return false;
            }
            waitOn(request.holdMs, wait);
        }
        // A failed request reports no bytes, even if the stack had counted some. The error is
        // chosen the same way: 0 on success, the handle's error when it was invalid, otherwise the
        // stack's own.
        bytesReturned = ok ? request.bytesReturned : 0;
        error = ok ? 0 : (handle == kInvalidStorageHandle ? kErrorInvalidHandle : request.error);
        return ok;
    }

    std::uint32_t deviceInterfaces(const Guid& interfaceClass, std::vector<std::u16string>& paths) override {
        paths.clear();
        if (sameGuid(interfaceClass, kStoragePortInterface))
            for (const auto& p : stack()->interfaces(sim::storage::InterfaceClass::StoragePort))
                paths.push_back(fromUtf8(p));
        else if (sameGuid(interfaceClass, kDiskInterface))
            for (const auto& p : stack()->interfaces(sim::storage::InterfaceClass::Disk)) paths.push_back(fromUtf8(p));
        // An interface class other than these two is no error: it has no members, so the caller
        // gets success and an empty list.
        return kCrSuccess;
    }

    std::uint32_t interfaceInstanceId(std::u16string_view interfacePath, std::u16string& instanceId) override {
        std::string id;
        std::uint32_t cr = stack()->interfaceInstanceId(toUtf8(interfacePath), id);
        // The caller's text is written only on success; on failure it keeps its old value beside
        // the error code. deviceId works the same way.
        if (cr == kCrSuccess) instanceId = fromUtf8(id);
        return cr;
    }

    std::uint32_t locateDevNode(std::u16string_view instanceId, DevNode& node) override {
        return stack()->locate(toUtf8(instanceId), node);
    }

    std::uint32_t deviceId(DevNode node, std::u16string& id) override {
        std::string text;
        std::uint32_t cr = stack()->deviceId(node, text);
        if (cr == kCrSuccess) id = fromUtf8(text);
        return cr;
    }

    std::uint32_t parentOf(DevNode node, DevNode& parent) override { return stack()->parent(node, parent); }
    std::uint32_t firstChild(DevNode node, DevNode& child) override { return stack()->child(node, child); }
    std::uint32_t nextSibling(DevNode node, DevNode& sibling) override { return stack()->sibling(node, sibling); }

    std::uint32_t textProperty(DevNode node, DeviceProperty property, std::u16string& value) override {
        std::string id;
        // The lookup serves as the test that the node exists, whatever property is asked, so an
        // unknown node and a missing value get different codes. The two property methods below
        // begin alike.
        if (stack()->deviceId(node, id) != kCrSuccess) return kCrNoSuchDevNode;
        const sim::storage::AdapterInfo* info = stack()->nodeInfo(node);
        const std::string* text = nullptr;
        switch (property) {
        case DeviceProperty::InstanceId: text = &id; break;
        case DeviceProperty::Service: text = info ? &info->service : nullptr; break;
        case DeviceProperty::DriverVersion: text = info ? &info->driverVersion : nullptr; break;
        case DeviceProperty::LocationInfo: text = info ? &info->location : nullptr; break;
        case DeviceProperty::DeviceDesc: text = info ? &info->description : nullptr; break;
        default: break;
        }
        // A node may have no adapter details, and then only its instance id can be answered. An
        // empty text in the details counts as not set.
        if (!text || (property != DeviceProperty::InstanceId && text->empty())) return kCrNoSuchValue;
        value = fromUtf8(*text);
        return kCrSuccess;
    }

    std::uint32_t textListProperty(DevNode node, DeviceProperty property,
                                   std::vector<std::u16string>& values) override {
        std::string id;
        if (stack()->deviceId(node, id) != kCrSuccess) return kCrNoSuchDevNode;
        const sim::storage::AdapterInfo* info = stack()->nodeInfo(node);
        if (property != DeviceProperty::HardwareIds || !info || info->hardwareIds.empty()) return kCrNoSuchValue;
        // Cleared only once there is an answer, so a failed call leaves the caller's list as it
        // was.
        values.clear();
        for (const auto& h : info->hardwareIds) values.push_back(fromUtf8(h));
        return kCrSuccess;
    }

    std::uint32_t numberProperty(DevNode node, DeviceProperty property, std::uint32_t& value) override {
        std::string id;
        if (stack()->deviceId(node, id) != kCrSuccess) return kCrNoSuchDevNode;
        const sim::storage::AdapterInfo* info = stack()->nodeInfo(node);
        // The test is for a slot being given, not for its number, so slot 0 is returned as a
        // value.
        if (property != DeviceProperty::UINumber || !info || !info->slot) return kCrNoSuchValue;
        value = *info->slot;
        return kCrSuccess;
    }

    std::optional<std::vector<std::string>> localMachineSubKeys(const std::string& keyPath) override {
        if (keyPath.empty()) return std::nullopt;
        auto names = simulatedMachine()->subKeyNames("HKEY_LOCAL_MACHINE\\" + keyPath);
        if (!names) return std::nullopt;
        std::vector<std::string> out;
        // Names of 260 characters or more are skipped, while one of 259 is kept, and the list
        // stops growing at 65535 entries. A key without sub keys gives an empty list, which is not
        // the same as no answer.
        for (auto& n : *names)
            if (n.size() < 260 && out.size() < 65535) out.push_back(std::move(n));
        return out;
    }

    VolumeSearch findFirstVolume(std::string& name, std::uint32_t& error) override {
        // The names are listed once, before the lock is taken, and kept with the search: volumes
        // that change later do not disturb a search under way, and the lock is never held during a
        // call to the stack.
        std::vector<std::string> names = stack()->volumeNames();
        if (names.empty()) {
            error = kErrorNoMoreFiles;
            return kInvalidVolumeSearch;
        }
        std::lock_guard<std::mutex> lock(searchMutex_);
        VolumeSearch search = nextSearch_++;
        // Must be copied before the next line moves the list away. The search then starts at index
        // 1, since this call has handed out index 0.
        name = names.front();
        searches_[search] = Search{std::move(names), 1};
        error = 0;
        return search;
    }

    bool findNextVolume(VolumeSearch search, std::string& name, std::uint32_t& error) override {
        std::lock_guard<std::mutex> lock(searchMutex_);
        auto it = searches_.find(search);
        if (it == searches_.end()) {
            error = kErrorInvalidHandle;
            return false;
        }
        Search& s = it->second;
        // With two volumes, findFirstVolume gives the first, one call here gives the second and
        // sets next to 2, and the following call ends with no more files. The search stays in the
        // table until findVolumeClose.
        if (s.next >= s.names.size()) {
            error = kErrorNoMoreFiles;
            return false;
        }
        name = s.names[s.next++];
        error = 0;
        return true;
    }

    bool findVolumeClose(VolumeSearch search) override {
        std::lock_guard<std::mutex> lock(searchMutex_);
        // Erasing tells whether the search was open: closing it twice, or closing an unknown one,
        // gives false.
        return searches_.erase(search) == 1;
    }

    bool volumePathNames(const std::string& volumeName, char* buffer, std::uint32_t bufferLength,
                         std::uint32_t& returnLength, std::uint32_t& error) override {
        auto paths = stack()->volumePathNames(volumeName);
        if (!paths) {
            returnLength = 0;
            error = kErrorFileNotFound;
            return false;
        }
        // A multi-string: every name with its zero, one more zero at the end.
        std::string list;
        // The paths "C:\" and "D:\mnt\" take 4 and 8 bytes with their zeros, and the closing zero
        // makes 13. A volume without paths gives a single zero.
        for (const std::string& p : *paths) list.append(p).push_back('\0');
        list.push_back('\0');
        // Set before the size check, so a caller whose buffer is missing or too small learns the
        // length to allocate; nothing is copied in that case.
        returnLength = static_cast<std::uint32_t>(list.size());
        if (!buffer || bufferLength < list.size()) {
            error = kErrorMoreData;
            return false;
        }
        std::memcpy(buffer, list.data(), list.size());
        error = 0;
        return true;
    }

    std::string windowsDirectory() override { return simulatedMachine()->systemRoot(); }

    std::optional<std::string> fileVersionText(const std::string& path) override {
        auto version = simulatedMachine()->fileVersion(path);
        // A file without version data and one whose data has no version text are answered alike.
        if (!version || !version->fileVersionText) return std::nullopt;
        return *version->fileVersionText;
    }

private:
    // Waits ms of product time for a held request, telling the caller about
    // once a second that it still waits.
    static void waitOn(std::uint64_t ms, const RequestWait& wait) {
        constexpr std::uint64_t kSliceMs = 1000;
        while (ms != 0) {
            // A wait of 2500 ms runs as 1000, 1000 and 500, with the caller told after each, the
            // last included. The cap also makes the narrowing to 32 bits below lossless. A wait of
            // 0 returns at once and tells nothing.
            const std::uint64_t slice = ms < kSliceMs ? ms : kSliceMs;
            sleepMs(static_cast<std::uint32_t>(slice));
            ms -= slice;
            if (wait.whileWaiting) wait.whileWaiting();
        }
    }

    // The storage stack lives as long as the machine, which the process keeps.
    // The machine's storage stack, held for the whole expression that uses it,
    // so a machine replaced or dropped meanwhile stays alive until the request
    // made on it has returned.
    struct HeldStack {
        std::shared_ptr<sim::Machine> machine;
        sim::storage::StorageStack* operator->() const { return &machine->storage(); }
    };
    // Returned by value: the temporary, and with it the machine, lives to the end of the calling
    // expression. A machine set between two requests serves the second one.
    static HeldStack stack() { return HeldStack{simulatedMachine()}; }

    // The open volume searches: the names listed when each began.
    struct Search {
        std::vector<std::string> names;
        // The index of the name that findNextVolume hands out next; equal to the number of names
        // once the search is used up.
        std::size_t next = 0;
    };
    // Guards searches_ and nextSearch_ together, so that searches begun on different threads get
    // different numbers.
    std::mutex searchMutex_;
    std::map<VolumeSearch, Search> searches_;
    // Counts up with every search begun, so the number of a closed search is refused instead of
    // meeting a newer one.
    VolumeSearch nextSearch_ = 0x5000;
};

}  // namespace

// The machine is not loaded here but at the first request that reaches it. Volume searches belong
// to the object made here, so another backend object does not know them.
std::unique_ptr<StorageIo> makeSimulatedStorageIo() { return std::make_unique<SimulatedStorageIo>(); }

}  // namespace platform
