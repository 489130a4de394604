#pragma once
// Storage machine services: opening device nodes, I/O controls on them, the
// configuration manager's device tree, the volumes and the registry reads of
// the storage layer.
//
// The calls keep the meaning of the Windows functions they stand for:
// openNode is CreateFileA (a handle, or the invalid handle and the last
// error), ioControl is DeviceIoControl (true for success; bytes returned and
// the last error), the configuration-manager calls answer a CR_ code (0
// success) as CM_* do. Two backends, chosen at the first call by the rule of
// machine(): Win32 (Windows build, CORVEX_SIM_SERVER unset) and Simulated
// (the storage stack of the simulated machine of the process, shared with
// the machine services: platform/simulated_machine.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"

namespace platform {

// ---- Device nodes -----------------------------------------------------------

using StorageHandle = std::uintptr_t;
inline constexpr StorageHandle kInvalidStorageHandle = ~StorageHandle(0);

// CreateFileA arguments as Windows numbers them.
inline constexpr std::uint32_t kGenericRead = 0x80000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;
inline constexpr std::uint32_t kFileShareRead = 0x1;
inline constexpr std::uint32_t kFileShareWrite = 0x2;
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;

// I/O control codes of the storage layer.
inline constexpr std::uint32_t kIoctlScsiMiniport = 0x0004D008;
inline constexpr std::uint32_t kIoctlScsiPassThroughDirect = 0x0004D014;
inline constexpr std::uint32_t kIoctlAtaPassThroughDirect = 0x0004D030;
inline constexpr std::uint32_t kIoctlScsiRescanBus = 0x0004101C;
inline constexpr std::uint32_t kIoctlStorageQueryProperty = 0x002D1400;
inline constexpr std::uint32_t kIoctlStorageGetDeviceNumber = 0x002D1080;
inline constexpr std::uint32_t kIoctlDiskGetDriveLayoutEx = 0x00070050;
inline constexpr std::uint32_t kIoctlDiskGetDriveGeometry = 0x00070000;
inline constexpr std::uint32_t kIoctlDiskGetLengthInfo = 0x0007405C;
inline constexpr std::uint32_t kIoctlVolumeGetVolumeDiskExtents = 0x00560000;

// ---- Configuration manager --------------------------------------------------

struct Guid {
    std::uint32_t data1;
    std::uint16_t data2, data3;
    std::uint8_t data4[8];
};
// {2ACCFE60-C130-11D2-B082-00A0C91EFB8B}
inline constexpr Guid kStoragePortInterface = {0x2ACCFE60, 0xC130, 0x11D2, {0xB0, 0x82, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
// {53F56307-B6BF-11D0-94F2-00A0C91EFB8B}
inline constexpr Guid kDiskInterface = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// A device node of the tree (DEVINST).
using DevNode = std::uint32_t;

// CR_ codes.
inline constexpr std::uint32_t kCrSuccess = 0x00;
inline constexpr std::uint32_t kCrNoSuchDevNode = 0x0D;
inline constexpr std::uint32_t kCrNoSuchValue = 0x25;
inline constexpr std::uint32_t kCrNoSuchDeviceInterface = 0x37;

// The device properties the storage layer reads (DEVPKEY_Device_*).
enum class DeviceProperty {
    InstanceId,     // text
    HardwareIds,    // list of texts
    Service,        // text
    DriverVersion,  // text
    UINumber,       // number
    LocationInfo,   // text
    DeviceDesc,     // text
};

// ---- Volumes ----------------------------------------------------------------

// A search over the volumes of the system (FindFirstVolumeA's handle).
using VolumeSearch = std::uintptr_t;
inline constexpr VolumeSearch kInvalidVolumeSearch = ~VolumeSearch(0);
// The longest volume name the searches take, with its final zero.
inline constexpr std::uint32_t kVolumeNameBufferChars = 1024;
// FindNextVolumeA's answer at the end of the list (ERROR_NO_MORE_FILES).
inline constexpr std::uint32_t kErrorNoMoreFiles = 18;

// ---- How long a request is waited on ----------------------------------------

// A request's wait: its own time-out as the port driver takes it, and what
// the caller does while it waits. A port driver ends a request at its
// time-out; the caller stops waiting for it kRequestWaitMarginSeconds
// later at the latest (a driver that does not return): the request is
// cancelled and answers kErrorRequestTimedOut. The buffers of a request the
// caller stopped waiting for stay the backend's until the request really
// returns.
struct RequestWait {
    // Seconds; 0: the request carries none, kUntimedRequestSeconds applies.
    std::uint32_t timeoutSeconds = 0;
    // Called about once a second of product time while the request is
    // pending (may be empty): the caller is waiting on a device, not stuck.
    std::function<void()> whileWaiting;
};
// The time-out of a request that carries none of its own.
inline constexpr std::uint32_t kUntimedRequestSeconds = 60;
inline constexpr std::uint32_t kRequestWaitMarginSeconds = 10;
// ERROR_TIMEOUT: the request did not come back within its time-out.
inline constexpr std::uint32_t kErrorRequestTimedOut = 1460;
// The time-out a request's record carries: the SRB_IO_CONTROL header's of a
// miniport request, the TimeOutValue of a SCSI or ATA pass-through (1 when
// it holds 0, as the product sends it); 0 for the others.
std::uint32_t requestTimeoutSeconds(std::uint32_t controlCode, const void* in, std::uint32_t inSize);
// The time-out a wait applies: its own, else kUntimedRequestSeconds.
inline std::uint32_t effectiveTimeoutSeconds(const RequestWait& wait) {
    return wait.timeoutSeconds != 0 ? wait.timeoutSeconds : kUntimedRequestSeconds;
}

// ---- The interface ----------------------------------------------------------

class StorageIo {
public:
    virtual ~StorageIo() = default;
    virtual const char* backendName() const = 0;

    // CreateFileA: the handle, or kInvalidStorageHandle with the error.
    virtual StorageHandle openNode(const std::string& path, std::uint32_t access, std::uint32_t shareMode,
                                   std::uint32_t creationDisposition, std::uint32_t flags, std::uint32_t& error) = 0;
    virtual bool closeNode(StorageHandle handle) = 0;
    // DeviceIoControl, waited on as wait says (a request that does not come
    // back in time answers kErrorRequestTimedOut). Input and output may be
    // the same buffer.
    virtual bool ioControl(StorageHandle handle, std::uint32_t controlCode, const void* in, std::uint32_t inSize,
                           void* out, std::uint32_t outSize, std::uint32_t& bytesReturned, std::uint32_t& error,
                           const RequestWait& wait) = 0;
    // The same with the time-out the request's record carries
    // (requestTimeoutSeconds) and nothing to do while it waits.
    bool ioControl(StorageHandle handle, std::uint32_t controlCode, const void* in, std::uint32_t inSize, void* out,
                   std::uint32_t outSize, std::uint32_t& bytesReturned, std::uint32_t& error) {
        return ioControl(handle, controlCode, in, inSize, out, outSize, bytesReturned, error,
                         RequestWait{requestTimeoutSeconds(controlCode, in, inSize), {}});
    }

    // The present device interfaces of a class, as paths.
    virtual std::uint32_t deviceInterfaces(const Guid& interfaceClass, std::vector<std::u16string>& paths) = 0;
    // The instance id of the device behind an interface path.
    virtual std::uint32_t interfaceInstanceId(std::u16string_view interfacePath, std::u16string& instanceId) = 0;
    virtual std::uint32_t locateDevNode(std::u16string_view instanceId, DevNode& node) = 0;
    virtual std::uint32_t deviceId(DevNode node, std::u16string& id) = 0;
    virtual std::uint32_t parentOf(DevNode node, DevNode& parent) = 0;
    virtual std::uint32_t firstChild(DevNode node, DevNode& child) = 0;
    virtual std::uint32_t nextSibling(DevNode node, DevNode& sibling) = 0;
    // Property reads; kCrNoSuchValue when the node does not have it.
    virtual std::uint32_t textProperty(DevNode node, DeviceProperty property, std::u16string& value) = 0;
    virtual std::uint32_t textListProperty(DevNode node, DeviceProperty property,
                                           std::vector<std::u16string>& values) = 0;
    virtual std::uint32_t numberProperty(DevNode node, DeviceProperty property, std::uint32_t& value) = 0;

    // The names of the sub-keys of a key below HKEY_LOCAL_MACHINE, opened
    // with the right to enumerate sub-keys; none when it cannot be opened.
    // Names longer than 259 characters and entries that fail to read are
    // skipped; at most 65535 entries are asked for.
    virtual std::optional<std::vector<std::string>> localMachineSubKeys(const std::string& keyPath) = 0;

    // FindFirstVolumeA into a kVolumeNameBufferChars buffer: the first
    // volume's name ("\\?\Volume{...}\", with its final backslash) and the
    // search, or kInvalidVolumeSearch with the error.
    virtual VolumeSearch findFirstVolume(std::string& name, std::uint32_t& error) = 0;
    // FindNextVolumeA: the next volume's name; false with kErrorNoMoreFiles
    // after the last one, or with the error of a failure.
    virtual bool findNextVolume(VolumeSearch search, std::string& name, std::uint32_t& error) = 0;
    // FindVolumeClose.
    virtual bool findVolumeClose(VolumeSearch search) = 0;
    // GetVolumePathNamesForVolumeNameA: the volume's path names ("C:\",
    // "D:\mnt\") as a multi-string (each name zero-terminated, one more
    // zero at the end) in buffer; returnLength is the characters written, the
    // final zero included. When the names do not fit: false with kErrorMoreData
    // and returnLength the characters they need.
    virtual bool volumePathNames(const std::string& volumeName, char* buffer, std::uint32_t bufferLength,
                                 std::uint32_t& returnLength, std::uint32_t& error) = 0;

    // GetWindowsDirectoryA: the system's Windows folder ("C:\Windows");
    // empty when it cannot be had.
    virtual std::string windowsDirectory() = 0;
    // The "FileVersion" text of a file's version resource, in the first
    // language and code page of its translation table (GetFileVersionInfoA,
    // VerQueryValueA on "\VarFileInfo\Translation", then
    // "\StringFileInfo\llllcccc\FileVersion"); none when any step fails.
    virtual std::optional<std::string> fileVersionText(const std::string& path) = 0;
};

// Every backend's openNode and ioControl begin with this: on a thread that
// was abandoned (platform/thread.h), the node is not opened and the request
// is not sent; the answer is a failure with kErrorOperationAborted and
// nothing returned, as for a request whose thread was stopped. True when it
// refused.
bool refusedOnThisThread(std::uint32_t& bytesReturned, std::uint32_t& error);

// The active backend, chosen at the first call.
StorageIo& storageIo();
// Drops the active backend and the simulated machine of the process; the
// next storageIo() chooses again (tests, and after CORVEX_SIM_SERVER changed).
void resetStorageIo();
// Makes the Simulated backend active (useSimulatedMachine of
// platform/simulated_machine.h, which tests call, does it).
void useSimulatedStorageBackend();
// Makes the given backend active until the next resetStorageIo(): a backend
// that wraps another (makeSimulatedStorageIo) to count or time its calls.
void useStorageBackend(std::unique_ptr<StorageIo> backend);

}  // namespace platform
