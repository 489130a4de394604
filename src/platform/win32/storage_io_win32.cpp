// Storage machine services on Windows: device nodes, I/O controls, the
// configuration manager and the registry reads of the storage layer.
#include <windows.h>
#include <initguid.h>
#include <cfgmgr32.h>
#include <devpkey.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/storage_io.h"

// Not declared by every SDK's cfgmgr32.h; exported by cfgmgr32.dll.
extern "C" CONFIGRET WINAPI CM_Get_Device_Interface_PropertyW(LPCWSTR pszDeviceInterface,
                                                             const DEVPROPKEY* PropertyKey,
                                                             DEVPROPTYPE* PropertyType, PBYTE PropertyBuffer,
                                                             PULONG PropertyBufferSize, ULONG ulFlags);

namespace platform {
namespace {

std::wstring w(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

std::u16string u(const wchar_t* text, std::size_t length) { return std::u16string(text, text + length); }

GUID toGuid(const Guid& g) {
    GUID out;
    out.Data1 = g.data1;
    out.Data2 = g.data2;
    out.Data3 = g.data3;
    std::memcpy(out.Data4, g.data4, sizeof out.Data4);
    return out;
}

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
    CONFIGRET cr = ::CM_Get_DevNode_PropertyW(node, key, &type, nullptr, &size, 0);
    if (cr != CR_BUFFER_SMALL) return cr == CR_SUCCESS ? CR_NO_SUCH_VALUE : cr;
    bytes.assign(size, 0);
    return ::CM_Get_DevNode_PropertyW(node, key, &type, bytes.data(), &size, 0);
}

// The texts of a zero-separated, zero-terminated wide list.
std::vector<std::u16string> splitList(const wchar_t* list, std::size_t units) {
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

class Win32StorageIo final : public StorageIo {
public:
    const char* backendName() const override { return "win32"; }

    StorageHandle openNode(const std::string& path, std::uint32_t access, std::uint32_t shareMode,
                           std::uint32_t creationDisposition, std::uint32_t flags, std::uint32_t& error) override {
        std::uint32_t none = 0;
        if (refusedOnThisThread(none, error)) return kInvalidStorageHandle;
        ::SetLastError(0);
        HANDLE h = ::CreateFileA(path.c_str(), access, shareMode, nullptr, creationDisposition, flags, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error = ::GetLastError();
            return kInvalidStorageHandle;
        }
        error = 0;
        return reinterpret_cast<StorageHandle>(h);
    }

    bool closeNode(StorageHandle handle) override {
        if (handle == kInvalidStorageHandle) return false;
        return ::CloseHandle(reinterpret_cast<HANDLE>(handle)) != 0;
    }

    bool ioControl(StorageHandle handle, std::uint32_t controlCode, const void* in, std::uint32_t inSize, void* out,
                   std::uint32_t outSize, std::uint32_t& bytesReturned, std::uint32_t& error) override {
        if (refusedOnThisThread(bytesReturned, error)) return false;
        DWORD returned = 0;
        BOOL result = ::DeviceIoControl(reinterpret_cast<HANDLE>(handle), controlCode, const_cast<void*>(in), inSize,
                                        out, outSize, &returned, nullptr);
        bytesReturned = returned;
        // Success is an answer of exactly 1.
        if (result == 1) {
            error = 0;
            return true;
        }
        error = ::GetLastError();
        return false;
    }

    std::uint32_t deviceInterfaces(const Guid& interfaceClass, std::vector<std::u16string>& paths) override {
        paths.clear();
        GUID guid = toGuid(interfaceClass);
        ULONG size = 0;
        CONFIGRET cr = ::CM_Get_Device_Interface_List_SizeW(&size, &guid, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
        if (cr != CR_SUCCESS) return cr;
        std::vector<wchar_t> list(size + 1, L'\0');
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
        CONFIGRET cr = ::CM_Locate_DevNodeW(&inst, id.empty() ? nullptr : const_cast<wchar_t*>(id.c_str()),
                                            CM_LOCATE_DEVNODE_NORMAL);
        if (cr == CR_SUCCESS) node = inst;
        return cr;
    }

    std::uint32_t deviceId(DevNode node, std::u16string& id) override {
        ULONG length = 0;
        CONFIGRET cr = ::CM_Get_Device_ID_Size(&length, node, 0);
        if (cr != CR_SUCCESS) return cr;
        std::vector<wchar_t> buffer(length + 1, L'\0');
        cr = ::CM_Get_Device_IDW(node, buffer.data(), length + 1, 0);
        if (cr == CR_SUCCESS) id = u(buffer.data(), ::wcsnlen(buffer.data(), buffer.size()));
        return cr;
    }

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
        if (type != DEVPROP_TYPE_STRING) return CR_NO_SUCH_VALUE;
        const wchar_t* text = reinterpret_cast<const wchar_t*>(bytes.data());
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
        std::memcpy(&value, bytes.data(), 4);
        return CR_SUCCESS;
    }

    std::optional<std::vector<std::string>> localMachineSubKeys(const std::string& keyPath) override {
        HKEY key = nullptr;
        if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS)
            return std::nullopt;
        std::vector<std::string> names;
        for (DWORD index = 0; index < 65535; ++index) {
            char name[260];
            char className[260];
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
        returnLength = length;
        return false;
    }

    std::string windowsDirectory() override {
        char folder[MAX_PATH];
        UINT length = ::GetWindowsDirectoryA(folder, MAX_PATH);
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
        Translation* translation = nullptr;
        UINT length = 0;
        if (!::VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translation),
                              &length) ||
            translation == nullptr || length < sizeof(Translation))
            return std::nullopt;
        char key[64];
        std::snprintf(key, sizeof key, "\\StringFileInfo\\%04X%04X\\FileVersion", translation->language,
                      translation->codePage);
        char* text = nullptr;
        if (!::VerQueryValueA(data.data(), key, reinterpret_cast<LPVOID*>(&text), &length) || text == nullptr)
            return std::nullopt;
        std::size_t used = 0;
        while (used < length && text[used] != 0) ++used;
        return std::string(text, used);
    }
};

}  // namespace

std::unique_ptr<StorageIo> makeWin32StorageIo() { return std::make_unique<Win32StorageIo>(); }

}  // namespace platform
