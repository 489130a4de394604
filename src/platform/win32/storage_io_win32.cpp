// Storage machine services on Windows: device nodes, I/O controls, the
// configuration manager and the registry reads of the storage layer.
#include <windows.h>
#include <initguid.h>
#include <cfgmgr32.h>
#include <devpkey.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/storage_io.h"
#include "platform/storage_records.h"

// Not declared by every SDK's cfgmgr32.h; exported by cfgmgr32.dll.
extern "C" CONFIGRET WINAPI CM_Get_Device_Interface_PropertyW(LPCWSTR pszDeviceInterface,
                                                             const DEVPROPKEY* PropertyKey,
                                                             DEVPROPTYPE* PropertyType, PBYTE PropertyBuffer,
                                                             PULONG PropertyBufferSize, ULONG ulFlags);

namespace platform {
namespace {

// Copies unit by unit: wchar_t is 16 bits on Windows, so surrogate pairs pass through unchanged
// and no conversion can fail.
std::wstring w(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// Takes exactly length units and does not stop at a zero, so callers measure the text first.
std::u16string u(const wchar_t* text, std::size_t length) { return std::u16string(text, text + length); }

GUID toGuid(const Guid& g) {
    GUID out;
    out.Data1 = g.data1;
    out.Data2 = g.data2;
    out.Data3 = g.data3;
    std::memcpy(out.Data4, g.data4, sizeof out.Data4);
    return out;
}

// A value outside the listed ones gives null, which readProperty answers as CR_NO_SUCH_VALUE
// without asking the system.
const DEVPROPKEY* keyOf(DeviceProperty property) {
    switch (property) {
    case DeviceProperty::InstanceId: return &DEVPKEY_Device_InstanceId;
    case DeviceProperty::HardwareIds: return &DEVPKEY_Device_HardwareIds;
    case DeviceProperty::Service: return &DEVPKEY_Device_Service;
    case DeviceProperty::DriverVersion: return &DEVPKEY_Device_DriverVersion;
    case DeviceProperty::UINumber: return &DEVPKEY_Device_UINumber;
    case DeviceProperty::LocationInfo: return &DEVPKEY_Device_LocationInfo;
    case DeviceProperty::DeviceDesc: return &DEVPKEY_Device_DeviceDesc;
    }
    return nullptr;
}

// A device property's raw bytes: size query, then the read.
CONFIGRET readProperty(DEVINST node, DeviceProperty property, DEVPROPTYPE& type, std::vector<BYTE>& bytes) {
    const DEVPROPKEY* key = keyOf(property);
    if (!key) return CR_NO_SUCH_VALUE;
    ULONG size = 0;
    // With no buffer, a property that has data answers CR_BUFFER_SMALL and its size. Plain success
    // here means there is nothing to read, so it becomes CR_NO_SUCH_VALUE rather than a success
    // with empty bytes.
    CONFIGRET cr = ::CM_Get_DevNode_PropertyW(node, key, &type, nullptr, &size, 0);
    if (cr != CR_BUFFER_SMALL) return cr == CR_SUCCESS ? CR_NO_SUCH_VALUE : cr;
    bytes.assign(size, 0);
    // The property may have grown since the size query; the failure then goes to the caller as it
    // is, with no second try.
    return ::CM_Get_DevNode_PropertyW(node, key, &type, bytes.data(), &size, 0);
}

// The texts of a zero-separated, zero-terminated wide list.
std::vector<std::u16string> splitList(const wchar_t* list, std::size_t units) {
    // For the units a b 0 c 0 0, the zero at 2 yields "ab" and moves start to 3, the zero at 4
    // yields "c" and moves start to 5, and the zero at 5 equals start, an empty text, which ends
    // the list. A text with no zero after it within units is dropped.
    std::vector<std::u16string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < units; ++i) {
        if (list[i] == L'\0') {
            if (i == start) break;
            out.push_back(u(list + start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// The only state kept between calls is the list of requests given up on, under its own mutex. Node
// handles and volume searches go out to the caller as plain values, and the caller must close each
// with the matching method.
class Win32StorageIo final : public StorageIo {
public:
    const char* backendName() const override { return "win32"; }

    StorageHandle openNodeAsIs(const std::string& path, std::uint32_t access, std::uint32_t shareMode,
                               std::uint32_t creationDisposition, std::uint32_t flags, std::uint32_t& error) {
        // An open has no byte count to report, so the one the check takes goes into a local that
        // is dropped.
        std::uint32_t none = 0;
        if (refusedOnThisThread(none, error)) return kInvalidStorageHandle;
        ::SetLastError(0);
        HANDLE h = ::CreateFileA(path.c_str(), access, shareMode, nullptr, creationDisposition, flags, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error = ::GetLastError();
            return kInvalidStorageHandle;
        }
        // Set outright instead of read from the system: CreateFileA may leave a non-zero last
        // error even when it succeeds, for instance when CREATE_ALWAYS replaces an existing file.
        error = 0;
        return reinterpret_cast<StorageHandle>(h);
    }

    // Opened for overlapped I/O, so that a request can be waited on with a
    // time limit and cancelled.
    StorageHandle openNode(const std::string& path, std::uint32_t access, std::uint32_t shareMode,
                           std::uint32_t creationDisposition, std::uint32_t flags, std::uint32_t& error) override {
        return openNodeAsIs(path, access, shareMode, creationDisposition, flags | FILE_FLAG_OVERLAPPED, error);
    }

    bool closeNode(StorageHandle handle) override {
        if (handle == kInvalidStorageHandle) return false;
        // No thread or timer clears the abandoned list; it shrinks only when closeNode or
        // ioControl passes by. Requests still running stay in it, since their buffers belong to
        // the list and not to the handle.
        reapAbandoned();
        return ::CloseHandle(reinterpret_cast<HANDLE>(handle)) != 0;
    }

    using StorageIo::ioControl;

    // The request goes out overlapped, from buffers of its own: the caller
    // waits for it in slices of a second, up to its time-out and the
    // margin, then cancels it. A request that does not come back even then
    // is left to finish alone, its buffers with it (abandoned()), and
    // answers kErrorRequestTimedOut.
    bool ioControl(StorageHandle handle, std::uint32_t controlCode, const void* in, std::uint32_t inSize, void* out,
                   std::uint32_t outSize, std::uint32_t& bytesReturned, std::uint32_t& error,
                   const RequestWait& wait) override {
        if (refusedOnThisThread(bytesReturned, error)) return false;
        reapAbandoned();
        const HANDLE h = reinterpret_cast<HANDLE>(handle);
        // On the heap, because the system keeps the addresses of the OVERLAPPED and the buffers:
        // ownership can then move to the abandoned list without any of them changing place.
        auto request = std::make_unique<InFlight>();
        // Manual reset, so that the event stays signalled once the request is done. An auto-reset
        // event would be cleared by the first successful wait, and a later look at it would find
        // the request still running.
        request->overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (request->overlapped.hEvent == nullptr) {
            bytesReturned = 0;
            error = ::GetLastError();
            return false;
        }
        // Input and output may be the same buffer: then so are the copies.
        const bool shared = in != nullptr && in == out;
        // Filled with the caller's present content, not zeros: the whole outSize is copied back at
        // the end, so bytes the system did not write must come back as they were.
        request->out.assign(static_cast<const std::uint8_t*>(out), static_cast<const std::uint8_t*>(out) + (out ? outSize : 0));
        // One buffer has to hold the larger of the two sizes. With inSize 48 and outSize 40 it
        // grows to 48, and the copy of the input below fills the last 8 bytes.
        if (shared) request->out.resize(std::max(inSize, outSize));
        if (in != nullptr && !shared)
            request->in.assign(static_cast<const std::uint8_t*>(in), static_cast<const std::uint8_t*>(in) + inSize);
        // Without an input buffer this stays null, as the caller gave it. When shared, it is the
        // same address as outCopy, which relocateData relies on to avoid patching one record
        // twice.
        std::uint8_t* inCopy = shared ? request->out.data() : (in ? request->in.data() : nullptr);
        if (shared) std::memcpy(inCopy, in, inSize);
        std::uint8_t* outCopy = out ? request->out.data() : nullptr;
        // A direct pass-through carries a pointer to the caller's data: the
        // request takes a copy of that too.
        void* callerData = request->relocateData(controlCode, inCopy, inSize, outCopy, outSize);

        DWORD returned = 0;
        BOOL result = ::DeviceIoControl(h, controlCode, inCopy, inSize, outCopy, outSize, &returned,
                                        &request->overlapped);
        bool done = result == 1;
        DWORD failure = done ? 0 : ::GetLastError();
        // Only a pending request is waited for. One that finished or failed at once goes straight
        // to the copying back, with returned and failure as DeviceIoControl left them.
        if (!done && failure == ERROR_IO_PENDING) {
            // If the time-out and the margin add up to 12 seconds, the limit is 12000 ms, or
            // twelve slices. The ull makes the multiplication 64 bits wide, so a long time-out
            // does not wrap.
            const std::uint64_t limitMs = 1000ull * (effectiveTimeoutSeconds(wait) + kRequestWaitMarginSeconds);
            bool back = false;
            for (std::uint64_t waited = 0; !back && waited < limitMs; waited += kSliceMs) {
                // The callback runs on the calling thread after each slice that ends with the
                // request still out, the last one included. Its own running time is not counted in
                // waited, which adds up slices and not clock time.
                back = ::WaitForSingleObject(request->overlapped.hEvent, kSliceMs) == WAIT_OBJECT_0;
                if (!back && wait.whileWaiting) wait.whileWaiting();
            }
            if (!back) {
                ::CancelIoEx(h, &request->overlapped);
                // Cancelling only asks: until the event is signalled the system may still write
                // into the request, so freeing it now could corrupt memory. If it does come back
                // within the grace time, it is freed on return, but the answer is a time-out all
                // the same and the caller's buffers stay untouched.
                if (::WaitForSingleObject(request->overlapped.hEvent, kCancelGraceMs) != WAIT_OBJECT_0)
                    abandon(std::move(request));
                bytesReturned = 0;
                error = kErrorRequestTimedOut;
                return false;
            }
            // The event is signalled already, so there is no need to wait here; this call fetches
            // the final status and byte count, which DeviceIoControl could not give while the
            // request was pending.
            done = ::GetOverlappedResult(h, &request->overlapped, &returned, FALSE) == 1;
            failure = done ? 0 : ::GetLastError();
        }
        // What the system wrote into the copies goes back to the caller.
        if (out != nullptr) std::memcpy(out, request->out.data(), outSize);
        // Has to follow the copy into out: that copy brings along the record's pointer to the
        // request's own data, which must be replaced before the request is freed.
        request->restoreData(controlCode, out, outSize, callerData);
        bytesReturned = returned;
        error = done ? 0 : failure;
        return done;
    }

    std::uint32_t deviceInterfaces(const Guid& interfaceClass, std::vector<std::u16string>& paths) override {
        // Cleared first, so a failure leaves an empty list and not the paths of an earlier call.
        paths.clear();
        GUID guid = toGuid(interfaceClass);
        ULONG size = 0;
        CONFIGRET cr = ::CM_Get_Device_Interface_List_SizeW(&size, &guid, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
        if (cr != CR_SUCCESS) return cr;
        // One zero more than the system asked for, so that splitList finds an end to the last
        // text.
        std::vector<wchar_t> list(size + 1, L'\0');
        // An interface that arrives between the two calls can make the list outgrow the buffer;
        // the error is returned and a new attempt is left to the caller.
        cr = ::CM_Get_Device_Interface_ListW(&guid, nullptr, list.data(), size, CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
        if (cr != CR_SUCCESS) return cr;
        paths = splitList(list.data(), list.size());
        return CR_SUCCESS;
    }

    std::uint32_t interfaceInstanceId(std::u16string_view interfacePath, std::u16string& instanceId) override {
        std::wstring path = w(interfacePath);
        DEVPROPTYPE type = 0;
        ULONG size = 0;
        CONFIGRET cr =
            ::CM_Get_Device_Interface_PropertyW(path.c_str(), &DEVPKEY_Device_InstanceId, &type, nullptr, &size, 0);
        if (cr != CR_BUFFER_SMALL) return cr == CR_SUCCESS ? CR_NO_SUCH_VALUE : cr;
        // The spare zero unit ends the text even if the property's data does not. The read below
        // is still told only the size the query gave, so it cannot overwrite it.
        std::vector<BYTE> bytes(size + sizeof(wchar_t), 0);
        cr = ::CM_Get_Device_Interface_PropertyW(path.c_str(), &DEVPKEY_Device_InstanceId, &type, bytes.data(), &size,
                                                 0);
        if (cr != CR_SUCCESS) return cr;
        const wchar_t* text = reinterpret_cast<const wchar_t*>(bytes.data());
        instanceId = u(text, ::wcsnlen(text, bytes.size() / sizeof(wchar_t)));
        return CR_SUCCESS;
    }

    std::uint32_t locateDevNode(std::u16string_view instanceId, DevNode& node) override {
        std::wstring id = w(instanceId);
        DEVINST inst = 0;
        // An empty id is passed as null, for which the configuration manager answers the root of
        // the device tree.
        CONFIGRET cr = ::CM_Locate_DevNodeW(&inst, id.empty() ? nullptr : const_cast<wchar_t*>(id.c_str()),
                                            CM_LOCATE_DEVNODE_NORMAL);
        if (cr == CR_SUCCESS) node = inst;
        return cr;
    }

    std::uint32_t deviceId(DevNode node, std::u16string& id) override {
        ULONG length = 0;
        CONFIGRET cr = ::CM_Get_Device_ID_Size(&length, node, 0);
        if (cr != CR_SUCCESS) return cr;
        // The size reported leaves out the terminating zero, hence the extra unit here and in the
        // length passed on.
        std::vector<wchar_t> buffer(length + 1, L'\0');
        cr = ::CM_Get_Device_IDW(node, buffer.data(), length + 1, 0);
        if (cr == CR_SUCCESS) id = u(buffer.data(), ::wcsnlen(buffer.data(), buffer.size()));
        return cr;
    }

    // Goes through a local, so parent keeps its value on failure; firstChild and nextSibling do
    // the same. To visit a node's children, call firstChild and then nextSibling on each result
    // until the answer is not CR_SUCCESS.
    std::uint32_t parentOf(DevNode node, DevNode& parent) override {
        DEVINST out = 0;
        CONFIGRET cr = ::CM_Get_Parent(&out, node, 0);
        if (cr == CR_SUCCESS) parent = out;
        return cr;
    }

    std::uint32_t firstChild(DevNode node, DevNode& child) override {
        DEVINST out = 0;
        CONFIGRET cr = ::CM_Get_Child(&out, node, 0);
        if (cr == CR_SUCCESS) child = out;
        return cr;
    }

    std::uint32_t nextSibling(DevNode node, DevNode& sibling) override {
        DEVINST out = 0;
        CONFIGRET cr = ::CM_Get_Sibling(&out, node, 0);
        if (cr == CR_SUCCESS) sibling = out;
        return cr;
    }

    std::uint32_t textProperty(DevNode node, DeviceProperty property, std::u16string& value) override {
        DEVPROPTYPE type = 0;
        std::vector<BYTE> bytes;
        CONFIGRET cr = readProperty(node, property, type, bytes);
        if (cr != CR_SUCCESS) return cr;
        // A property of another type is reported as missing, so its bytes are never read as text.
        if (type != DEVPROP_TYPE_STRING) return CR_NO_SUCH_VALUE;
        const wchar_t* text = reinterpret_cast<const wchar_t*>(bytes.data());
        // The search for the zero is bounded by the bytes read: 10 bytes holding "disk" and its
        // zero are 5 units, and the text is 4 long.
        value = u(text, ::wcsnlen(text, bytes.size() / sizeof(wchar_t)));
        return CR_SUCCESS;
    }

    std::uint32_t textListProperty(DevNode node, DeviceProperty property,
                                   std::vector<std::u16string>& values) override {
        DEVPROPTYPE type = 0;
        std::vector<BYTE> bytes;
        CONFIGRET cr = readProperty(node, property, type, bytes);
        if (cr != CR_SUCCESS) return cr;
        if (type != DEVPROP_TYPE_STRING_LIST) return CR_NO_SUCH_VALUE;
        values = splitList(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
        return CR_SUCCESS;
    }

    std::uint32_t numberProperty(DevNode node, DeviceProperty property, std::uint32_t& value) override {
        DEVPROPTYPE type = 0;
        std::vector<BYTE> bytes;
        CONFIGRET cr = readProperty(node, property, type, bytes);
        if (cr != CR_SUCCESS) return cr;
        if (type != DEVPROP_TYPE_UINT32 || bytes.size() < 4) return CR_NO_SUCH_VALUE;
        // Copied instead of read through a cast pointer, since a byte buffer makes no promise to
        // the type system; the size test above makes sure four bytes are there.
        std::memcpy(&value, bytes.data(), 4);
        return CR_SUCCESS;
    }

    // No value means the key could not be opened; an empty list means it was opened but gave no
    // names.
    std::optional<std::vector<std::string>> localMachineSubKeys(const std::string& keyPath) override {
        HKEY key = nullptr;
        if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS)
            return std::nullopt;
        std::vector<std::string> names;
        // The bound matters because errors other than the end of the list are skipped: an error
        // that came back for each index would otherwise keep the loop going without end.
        for (DWORD index = 0; index < 65535; ++index) {
            char name[260];
            char className[260];
            // Both lengths are set anew on each turn, because the call replaces the buffer sizes
            // with the lengths it wrote; left alone, a short name would make the next, longer one
            // fail.
            DWORD nameLength = sizeof name;
            DWORD classLength = sizeof className;
            FILETIME written;
            LONG result = ::RegEnumKeyExA(key, index, name, &nameLength, nullptr, className, &classLength, &written);
            if (result == ERROR_NO_MORE_ITEMS) break;
            if (result != ERROR_SUCCESS) continue;
            names.emplace_back(name, nameLength);
        }
        ::RegCloseKey(key);
        return names;
    }

    // Starts a search that findNextVolume continues and findVolumeClose must end; closeNode is not
    // for this handle. On failure there is nothing to close and name is left as it was.
    VolumeSearch findFirstVolume(std::string& name, std::uint32_t& error) override {
        char buffer[kVolumeNameBufferChars] = {};
        HANDLE search = ::FindFirstVolumeA(buffer, kVolumeNameBufferChars);
        if (search == INVALID_HANDLE_VALUE) {
            error = ::GetLastError();
            return kInvalidVolumeSearch;
        }
        error = 0;
        name.assign(buffer, ::strnlen(buffer, sizeof buffer));
        return reinterpret_cast<VolumeSearch>(search);
    }

    bool findNextVolume(VolumeSearch search, std::string& name, std::uint32_t& error) override {
        char buffer[kVolumeNameBufferChars] = {};
        if (!::FindNextVolumeA(reinterpret_cast<HANDLE>(search), buffer, kVolumeNameBufferChars)) {
            // The end of the list arrives here too, as false with ERROR_NO_MORE_FILES, so the
            // caller tells it from a real failure by the error. The search stays open either way.
            error = ::GetLastError();
            return false;
        }
        error = 0;
        name.assign(buffer, ::strnlen(buffer, sizeof buffer));
        return true;
    }

    bool findVolumeClose(VolumeSearch search) override {
        return ::FindVolumeClose(reinterpret_cast<HANDLE>(search)) != 0;
    }

    bool volumePathNames(const std::string& volumeName, char* buffer, std::uint32_t bufferLength,
                         std::uint32_t& returnLength, std::uint32_t& error) override {
        DWORD length = 0;
        if (::GetVolumePathNamesForVolumeNameA(volumeName.c_str(), buffer, bufferLength, &length)) {
            returnLength = length;
            error = 0;
            return true;
        }
        error = ::GetLastError();
        // Passed on in failure as well: when the buffer is too small, this is the length the
        // caller needs for its next try.
        returnLength = length;
        return false;
    }

    std::string windowsDirectory() override {
        char folder[MAX_PATH];
        UINT length = ::GetWindowsDirectoryA(folder, MAX_PATH);
        // Zero is a failure, and a value of MAX_PATH or more is the size needed for a path that
        // did not fit; in both cases folder holds nothing usable, so the answer is empty.
        if (length == 0 || length >= MAX_PATH) return {};
        return std::string(folder, length);
    }

    std::optional<std::string> fileVersionText(const std::string& path) override {
        DWORD ignored = 0;
        DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
        if (size == 0) return std::nullopt;
        std::vector<BYTE> data(size);
        if (!::GetFileVersionInfoA(path.c_str(), 0, size, data.data())) return std::nullopt;
        struct Translation {
            WORD language;
            WORD codePage;
        };
        // Points into data, as text does further down, so both are valid only while data lives.
        // Just the first language and code page pair is used.
        Translation* translation = nullptr;
        UINT length = 0;
        if (!::VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translation),
                              &length) ||
            translation == nullptr || length < sizeof(Translation))
            return std::nullopt;
        char key[64];
        // Language 0x0409 with code page 0x04B0 gives \StringFileInfo\040904B0\FileVersion. The
        // result is 36 characters for any pair, well within the 64.
        std::snprintf(key, sizeof key, "\\StringFileInfo\\%04X%04X\\FileVersion", translation->language,
                      translation->codePage);
        char* text = nullptr;
        if (!::VerQueryValueA(data.data(), key, reinterpret_cast<LPVOID*>(&text), &length) || text == nullptr)
            return std::nullopt;
        // The reported length may count the terminating zero, so the text is cut at the first zero
        // or at length, whichever comes first.
        std::size_t used = 0;
        while (used < length && text[used] != 0) ++used;
        return std::string(text, used);
    }

private:
    // Also the longest the caller's whileWaiting callback has to wait for its next turn.
    static constexpr DWORD kSliceMs = 1000;
    // Comes on top of the request's limit: a caller whose request never returns is held for the
    // limit and then up to 5 seconds more.
    static constexpr DWORD kCancelGraceMs = 5000;

    // One request with everything the system may write into while it runs.
    struct InFlight {
        OVERLAPPED overlapped{};
        // Once the request is issued, none of these may be resized until it returns, as the system
        // holds pointers into them.
        std::vector<std::uint8_t> in, out, data;
        ~InFlight() {
            if (overlapped.hEvent != nullptr) ::CloseHandle(overlapped.hEvent);
        }

        // For a direct SCSI or ATA pass-through, copies the data its record
        // points to and points the record copies at the copy; answers the
        // caller's data pointer (null when none).
        void* relocateData(std::uint32_t controlCode, std::uint8_t* inCopy, std::uint32_t inSize,
                           std::uint8_t* outCopy, std::uint32_t outSize) {
            const std::size_t at = dataPointerOffset(controlCode);
            const std::size_t lengthAt = dataLengthOffset(controlCode);
            // An offset of 0 stands for a control code that carries no data pointer. A record too
            // short to hold the pointer is sent on unchanged.
            if (at == 0 || inCopy == nullptr || inSize < at + sizeof(void*)) return nullptr;
            void* caller = nullptr;
            std::uint32_t length = 0;
            std::memcpy(&caller, inCopy + at, sizeof caller);
            std::memcpy(&length, inCopy + lengthAt, sizeof length);
            if (caller == nullptr || length == 0) return nullptr;
            // Copied whichever way the transfer goes: a write needs the bytes, and for a read they
            // keep the parts the device does not fill as the caller had them.
            data.assign(static_cast<const std::uint8_t*>(caller), static_cast<const std::uint8_t*>(caller) + length);
            void* copy = data.data();
            std::memcpy(inCopy + at, &copy, sizeof copy);
            // Skipped when both copies are one buffer, since the line above has patched it
            // already.
            if (outCopy != nullptr && outCopy != inCopy && outSize >= at + sizeof(void*))
                std::memcpy(outCopy + at, &copy, sizeof copy);
            return caller;
        }
        // After the request: the data back into the caller's buffer, and the
        // caller's pointer back into the record it got back.
        void restoreData(std::uint32_t controlCode, void* out, std::uint32_t outSize, void* caller) {
            if (caller == nullptr) return;
            // Copies the full length the record gave at the start, not the number of bytes
            // transferred.
            std::memcpy(caller, data.data(), data.size());
            const std::size_t at = dataPointerOffset(controlCode);
            if (out != nullptr && outSize >= at + sizeof(void*))
                std::memcpy(static_cast<std::uint8_t*>(out) + at, &caller, sizeof caller);
        }
        static std::size_t dataPointerOffset(std::uint32_t controlCode) {
            if (controlCode == kIoctlScsiPassThroughDirect) return offsetof(ScsiPassThroughDirect, dataBuffer);
            if (controlCode == kIoctlAtaPassThroughDirect) return offsetof(AtaPassThroughDirect, dataBuffer);
            return 0;
        }
        static std::size_t dataLengthOffset(std::uint32_t controlCode) {
            if (controlCode == kIoctlScsiPassThroughDirect) return offsetof(ScsiPassThroughDirect, dataTransferLength);
            // Serves every code but the SCSI one, so the answer means something only when
            // dataPointerOffset is not 0, which relocateData tests before using it.
            return offsetof(AtaPassThroughDirect, dataTransferLength);
        }
    };

    // The requests the caller stopped waiting for: kept until they return.
    void abandon(std::unique_ptr<InFlight> request) {
        std::lock_guard<std::mutex> lock(abandonedMutex_);
        abandoned_.push_back(std::move(request));
    }
    void reapAbandoned() {
        std::lock_guard<std::mutex> lock(abandonedMutex_);
        // A wait of zero only looks at the event and never blocks. Erasing a finished request
        // frees its buffers and closes its event; the others keep their addresses, as only the
        // owning pointers move within the vector.
        abandoned_.erase(std::remove_if(abandoned_.begin(), abandoned_.end(),
                                        [](const std::unique_ptr<InFlight>& r) {
                                            return ::WaitForSingleObject(r->overlapped.hEvent, 0) == WAIT_OBJECT_0;
                                        }),
                         abandoned_.end());
    }

    // Guards abandoned_, which calls on different threads may add to and clear at the same time.
    // It is not held while a request is being waited for.
    std::mutex abandonedMutex_;
    std::vector<std::unique_ptr<InFlight>> abandoned_;
};

}  // namespace

// The class is local to this source, so this is the way for other code to get one; the caller owns
// the result.
std::unique_ptr<StorageIo> makeWin32StorageIo() { return std::make_unique<Win32StorageIo>(); }

}  // namespace platform
