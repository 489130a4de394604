// Machine services on Windows: the real registry, service control manager,
// setup API, version resources, WMI and console.
#include <windows.h>
#include <newdev.h>
#include <objbase.h>
#include <oleauto.h>
#include <setupapi.h>
#include <shellapi.h>
#include <wbemcli.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace platform {
namespace {

// Answers the program's questions and orders about the machine by calling the Windows API
// directly, behind the Machine interface that makeWin32Machine hands out. Text arrives as UTF-16
// views, is turned into null-terminated wide strings for the API, and is copied back out of API
// buffers before these are freed; both conversions copy unit by unit, because wchar_t has 16 bits
// on Windows. Win32Machine keeps no handles between calls: its methods open what they need, copy
// the results out and close it again. The exception is createRootDevice, whose device set lives on
// in the returned Win32RootDevice until that object is destroyed.
std::wstring w(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// Copies up to the terminator, so the result outlives the API buffer it came from. A null pointer
// gives an empty string, which lets callers pass optional fields of API structures unchecked.
std::u16string u(const wchar_t* text) {
    if (!text) return {};
    return std::u16string(text, text + ::wcslen(text));
}

// Maps the portable hive to the predefined root handle. These roots are constants of the system
// and need no closing, unlike the root that openKey gets from RegConnectRegistryW.
HKEY rootOf(RegistryHive hive) {
    switch (hive) {
    case RegistryHive::ClassesRoot: return HKEY_CLASSES_ROOT;
    case RegistryHive::CurrentUser: return HKEY_CURRENT_USER;
    case RegistryHive::LocalMachine: return HKEY_LOCAL_MACHINE;
    case RegistryHive::Users: return HKEY_USERS;
    }
    // Reached only by a value outside the enumeration, which is treated as the local machine.
    return HKEY_LOCAL_MACHINE;
}

// Opens a key as described; both handles are closed by the caller.
bool openKey(const RegistryKeyPath& key, HKEY& root, HKEY& handle) {
    // Both outputs are cleared first, so every failing return leaves them null and closeKey would
    // do nothing with them.
    root = nullptr;
    handle = nullptr;
    // An empty path is refused, since RegOpenKeyExW would otherwise succeed on the hive's root
    // itself.
    if (key.path.empty()) return false;
    std::wstring machineName = w(key.machineName);
    // A null machine name connects to the local registry, so local and remote keys take the same
    // path and both yield a root that must be closed.
    if (::RegConnectRegistryW(machineName.empty() ? nullptr : machineName.c_str(), rootOf(key.hive), &root) !=
        ERROR_SUCCESS)
        return false;
    // With view32 set, a 64-bit Windows looks the key up in the 32-bit view of the registry;
    // otherwise the view follows the process and the access bits given.
    REGSAM access = key.access | (key.view32 ? KEY_WOW64_32KEY : 0);
    if (::RegOpenKeyExW(root, w(key.path).c_str(), 0, access, &handle) != ERROR_SUCCESS) {
        ::RegCloseKey(root);
        // The root is already closed here, so it is nulled to keep a caller from closing it a
        // second time.
        root = nullptr;
        handle = nullptr;
        return false;
    }
    return true;
}

// Closes the pair from openKey, the opened key before the root it was opened from. Null handles
// are skipped.
void closeKey(HKEY root, HKEY handle) {
    if (handle) ::RegCloseKey(handle);
    if (root) ::RegCloseKey(root);
}

// Gathers name, state and configuration of one service through an already open manager, which
// stays the caller's. A state of 0 means not known yet, as the real service states start at 1.
// When something fails, error is set and the info returned still holds whatever was gathered so
// far.
ServiceInfo serviceInfo(SC_HANDLE manager, const std::u16string& name, DWORD state, std::uint32_t& error) {
    ServiceInfo info;
    info.name = name;
    info.state = state;
    error = 0;
    // Full access is requested, so a caller without sufficient rights fails here even though the
    // service is only read.
    SC_HANDLE service = ::OpenServiceW(manager, w(name).c_str(), SERVICE_ALL_ACCESS);
    if (!service) {
        error = ::GetLastError();
        return info;
    }
    // The configuration has a variable length because its strings follow the structure. The first
    // query passes no buffer and is expected to fail, reporting the size in needed; the second one
    // fills a buffer of that size.
    DWORD needed = 0;
    ::QueryServiceConfigW(service, nullptr, 0, &needed);
    // Read at once, before another API call can replace the error of the sizing query.
    DWORD last = ::GetLastError();
    if ((last == ERROR_INSUFFICIENT_BUFFER || last == ERROR_MORE_DATA) && needed) {
        std::vector<BYTE> buffer(needed);
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        if (::QueryServiceConfigW(service, config, needed, &needed)) {
            info.type = config->dwServiceType;
            info.startType = config->dwStartType;
            // The string pointers lead into buffer, so the text has to be copied before that goes
            // out of scope.
            info.binaryPath = u(config->lpBinaryPathName);
            info.displayName = u(config->lpDisplayName);
        } else {
            error = ::GetLastError();
        }
    } else {
        // The sizing query failed for some reason other than the missing buffer, and there is no
        // size to go on with.
        error = last;
    }
    // Only queryService gets here with 0; enumerateServices already has the state from its
    // listing. If the status query fails, the state stays 0 and error is left alone.
    if (state == 0) {
        SERVICE_STATUS status{};
        if (::QueryServiceStatus(service, &status)) info.state = status.dwCurrentState;
    }
    ::CloseServiceHandle(service);
    return info;
}

// Splits a list of null-terminated strings that ends with an empty one. For the six units A, 0, B,
// C, 0, 0 (size 12) it takes A from 0 to 1, goes on at 2, takes BC from 2 to 4, and stops at 5 on
// the closing null.
std::vector<std::u16string> multiString(const BYTE* data, DWORD size) {
    std::vector<std::u16string> out;
    const auto* p = reinterpret_cast<const wchar_t*>(data);
    // The size is in bytes and the scan in units. Each read is checked against count, so data
    // without its closing nulls ends at the buffer's end.
    std::size_t count = size / sizeof(wchar_t);
    std::size_t i = 0;
    while (i < count && p[i]) {
        std::size_t start = i;
        while (i < count && p[i]) ++i;
        out.emplace_back(p + start, p + i);
        // Steps over the terminator of the string just taken; a second null right after it then
        // ends the outer loop.
        ++i;
    }
    return out;
}

// Reads a property that holds a list of strings, such as the hardware IDs, from a device in the
// set. A device without the property gives an empty list, just as a failed read does.
std::vector<std::u16string> deviceIds(HDEVINFO set, SP_DEVINFO_DATA& data, DWORD property) {
    DWORD type = 0, needed = 0;
    // A first guess at the size that saves a second call when the list fits. If it does not,
    // needed holds the required size and the read is repeated once.
    std::vector<BYTE> buffer(2048);
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &data, property, &type, buffer.data(),
                                             static_cast<DWORD>(buffer.size()), &needed)) {
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || !needed) return {};
        buffer.resize(needed);
        if (!::SetupDiGetDeviceRegistryPropertyW(set, &data, property, &type, buffer.data(), needed, &needed))
            return {};
    }
    // Only the needed bytes are passed on, not the whole buffer, as the rest is just its filling.
    return multiString(buffer.data(), needed);
}

// A root-enumerated device being installed: its device set and record.
class Win32RootDevice final : public RootDevice {
public:
    // Takes over the device set, which the destructor destroys. The record is copied, but it
    // refers to an element of that set and is of use only while the set exists.
    Win32RootDevice(HDEVINFO set, const SP_DEVINFO_DATA& data) : set_(set), data_(data) {}
    ~Win32RootDevice() override { ::SetupDiDestroyDeviceInfoList(set_); }

    // Runs the class installer with the driver that createRootDevice selected for this device.
    // Returns 0 on success, otherwise the Windows error.
    std::uint32_t install() override {
        if (::SetupDiCallClassInstaller(DIF_INSTALLDEVICE, set_, &data_)) return 0;
        return ::GetLastError();
    }
    // The installer leaves its wish for a restart in the device's install parameters, so the
    // answer has meaning only after install(). Parameters that cannot be read count as no restart.
    bool restartNeeded() override {
        SP_DEVINSTALL_PARAMS_W params{};
        params.cbSize = sizeof params;
        if (!::SetupDiGetDeviceInstallParamsW(set_, &data_, &params)) return false;
        return (params.Flags & (DI_NEEDRESTART | DI_NEEDREBOOT)) != 0;
    }
    std::vector<std::u16string> hardwareIds() override { return deviceIds(set_, data_, SPDRP_HARDWAREID); }

private:
    HDEVINFO set_;
    SP_DEVINFO_DATA data_;
};

class Win32Machine final : public Machine {
public:
    const char* backendName() const override { return "win32"; }

    // Tests by opening the key with the access asked for. False therefore also covers a key that
    // exists but may not be opened so, and a machine that cannot be reached.
    bool registryKeyExists(const RegistryKeyPath& key) override {
        HKEY root, handle;
        if (!openKey(key, root, handle)) return false;
        closeKey(root, handle);
        return true;
    }

    // Returns the raw bytes and the type of a value without interpreting either. A value of length
    // zero is returned with empty data, whereas a missing value or key gives nullopt.
    std::optional<RegistryValue> registryValue(const RegistryKeyPath& key, std::u16string_view name) override {
        HKEY root, handle;
        if (!openKey(key, root, handle)) return std::nullopt;
        std::wstring valueName = w(name);
        DWORD type = 0, size = 0;
        std::optional<RegistryValue> out;
        // Without a data buffer this only asks for the size in bytes.
        if (::RegQueryValueExW(handle, valueName.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            RegistryValue v;
            v.type = type;
            v.data.resize(size);
            // The value can change between the two calls. If it has grown, this call fails and the
            // result is nullopt; if it has shrunk, the resize below cuts the data to what was
            // really read.
            if (::RegQueryValueExW(handle, valueName.c_str(), nullptr, &type, v.data.data(), &size) == ERROR_SUCCESS) {
                v.data.resize(size);
                out = std::move(v);
            }
        }
        closeKey(root, handle);
        return out;
    }

    // Checks whether the service manager of a machine can be opened with full access, and closes
    // it again straight away. An empty name means the local machine.
    bool openServiceManager(std::u16string_view machineName, std::uint32_t& error) override {
        std::wstring name = w(machineName);
        SC_HANDLE manager = ::OpenSCManagerW(name.empty() ? nullptr : name.c_str(), nullptr, SC_MANAGER_ALL_ACCESS);
        error = manager ? 0 : ::GetLastError();
        if (manager) ::CloseServiceHandle(manager);
        return manager != nullptr;
    }

    // Returns the service only if its configuration could be read. Otherwise error tells why, be
    // it the manager, a service that does not exist or a refused access.
    std::optional<ServiceInfo> queryService(std::u16string_view name, std::uint32_t& error) override {
        SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!manager) {
            error = ::GetLastError();
            return std::nullopt;
        }
        // The 0 makes serviceInfo ask for the current state itself.
        ServiceInfo info = serviceInfo(manager, std::u16string(name), 0, error);
        ::CloseServiceHandle(manager);
        if (error) return std::nullopt;
        return info;
    }

    // Lists the services of the given types, running or not. An empty list can also mean that the
    // manager could not be opened or that the listing failed.
    std::vector<ServiceInfo> enumerateServices(std::uint32_t typeMask) override {
        std::vector<ServiceInfo> out;
        SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!manager) return out;
        DWORD needed = 0, count = 0, resume = 0;
        ::EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, typeMask, SERVICE_STATE_ALL, nullptr, 0, &needed,
                                &count, &resume, nullptr);
        // The call without a buffer is expected to fail with this error and give the size. Any
        // other outcome leaves the list empty.
        if (::GetLastError() == ERROR_MORE_DATA && needed) {
            std::vector<BYTE> buffer(needed);
            // The resume handle is reset so that the second call begins at the first service again
            // and not where the sizing call left off.
            resume = 0;
            if (::EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, typeMask, SERVICE_STATE_ALL, buffer.data(),
                                        needed, &needed, &count, &resume, nullptr)) {
                auto* entries = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
                for (DWORD i = 0; i < count; ++i) {
                    // This error is dropped on purpose of the loop's result: a service whose
                    // configuration cannot be read still appears, with its name, state and type.
                    std::uint32_t error = 0;
                    ServiceInfo info = serviceInfo(manager, u(entries[i].lpServiceName),
                                                   entries[i].ServiceStatusProcess.dwCurrentState, error);
                    // Set from the listing, because serviceInfo leaves the type unset when it
                    // cannot open or query the service.
                    info.type = entries[i].ServiceStatusProcess.dwServiceType;
                    out.push_back(std::move(info));
                }
            }
        }
        ::CloseServiceHandle(manager);
        return out;
    }

    // Walks the devices of all classes that are present now. Returns nullopt only when the device
    // set cannot be made; a detail that cannot be read leaves just that field empty.
    std::optional<std::vector<PresentDevice>> presentDevices() override {
        HDEVINFO set = ::SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
        if (set == INVALID_HANDLE_VALUE) return std::nullopt;
        std::vector<PresentDevice> out;
        SP_DEVINFO_DATA data{};
        // The setup API checks this size to recognise the structure's version and refuses the call
        // when it is not set. The same holds for the other cbSize fields here.
        data.cbSize = sizeof data;
        for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &data); ++index) {
            PresentDevice device;
            wchar_t instance[512] = {};
            if (::SetupDiGetDeviceInstanceIdW(set, &data, instance, 512, nullptr)) device.instanceId = u(instance);
            device.hardwareIds = deviceIds(set, data, SPDRP_HARDWAREID);
            device.compatibleIds = deviceIds(set, data, SPDRP_COMPATIBLEIDS);
            // Changes the install parameters of this element while it looks. That is of no
            // consequence, since the set belongs to this call and is destroyed below.
            device.driver = installedDriver(set, data);
            out.push_back(std::move(device));
        }
        ::SetupDiDestroyDeviceInfoList(set);
        return out;
    }

    // Installs the INF's driver on the present devices that have this hardware ID. Without force,
    // Windows keeps an installed driver that is a better match than the one offered.
    bool updateDriverForDevices(std::u16string_view hardwareId, std::u16string_view infPath, bool force,
                                bool& rebootRequired) override {
        BOOL reboot = FALSE;
        BOOL ok = ::UpdateDriverForPlugAndPlayDevicesW(nullptr, w(hardwareId).c_str(), w(infPath).c_str(),
                                                       force ? INSTALLFLAG_FORCE : 0, &reboot);
        rebootRequired = reboot != FALSE;
        return ok != FALSE;
    }

    // Loads the version block of a file and copies out its numbers and two strings. A file without
    // such a block gives nullopt; a block that lacks one of the parts leaves the matching fields
    // as constructed.
    std::optional<VersionResource> versionResource(std::u16string_view path) override {
        std::wstring file = w(path);
        DWORD ignored = 0;
        DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
        if (!size) return std::nullopt;
        std::vector<BYTE> data(size);
        if (!::GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return std::nullopt;
        VersionResource out;
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        // The query for the root block returns a pointer into data rather than a copy, so data
        // must outlive the reads that follow. The same goes for the strings.
        if (::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
            out.fileVersionMs = fixed->dwFileVersionMS;
            out.fileVersionLs = fixed->dwFileVersionLS;
            out.productVersionMs = fixed->dwProductVersionMS;
            out.productVersionLs = fixed->dwProductVersionLS;
        }
        wchar_t* text = nullptr;
        // Only the string table with this key is searched, so strings that a file keeps under
        // another one are not found.
        if (::VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\CompanyName", reinterpret_cast<void**>(&text),
                             &length) &&
            text)
            out.companyName = u(text);
        // Cleared so that a pointer left from the company name cannot pass for the internal name.
        text = nullptr;
        if (::VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\InternalName",
                             reinterpret_cast<void**>(&text), &length) &&
            text)
            out.internalName = u(text);
        return out;
    }

    // Reads one property from every instance of a WMI class. An empty list means that no instance
    // was delivered, while nullopt means that COM, the connection, the query or the reading of the
    // property failed.
    std::optional<std::vector<WmiValue>> wmiProperty(std::u16string_view nameSpace, std::u16string_view className,
                                                     std::u16string_view property) override {
        // Also succeeds when the thread has already entered the multithreaded apartment, and the
        // call at the end balances it. On a thread in a single-threaded apartment it fails, and
        // then there is nothing to balance.
        HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (FAILED(hr)) return std::nullopt;
        // Security can be set once per process. A later call here, or COM use elsewhere before the
        // first, gives RPC_E_TOO_LATE, which is accepted below because the settings in force then
        // apply.
        hr = ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
        std::optional<std::vector<WmiValue>> out;
        IWbemLocator* locator = nullptr;
        IWbemServices* services = nullptr;
        IEnumWbemClassObject* enumerator = nullptr;
        if ((SUCCEEDED(hr) || hr == RPC_E_TOO_LATE) &&
            SUCCEEDED(::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                         reinterpret_cast<void**>(&locator)))) {
            BSTR ns = ::SysAllocString(w(nameSpace).c_str());
            // The proxy needs its own security settings after connecting, so that WMI may
            // impersonate the caller when it runs the query.
            if (SUCCEEDED(locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services)) &&
                SUCCEEDED(::CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                              RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                                              EOAC_NONE))) {
                std::wstring query = L"SELECT * FROM " + w(className);
                BSTR language = ::SysAllocString(L"WQL");
                BSTR text = ::SysAllocString(query.c_str());
                // Returning immediately means that an error in the query may show up only when
                // readProperty fetches the first object. A forward-only enumerator can be walked
                // just once.
                if (SUCCEEDED(services->ExecQuery(language, text,
                                                  WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                                  &enumerator))) {
                    out = readProperty(enumerator, w(property));
                    enumerator->Release();
                }
                ::SysFreeString(language);
                ::SysFreeString(text);
            }
            ::SysFreeString(ns);
            // Null when the connection failed. The interfaces are released before CoUninitialize,
            // since they may not be used after it.
            if (services) services->Release();
            locator->Release();
        }
        ::CoUninitialize();
        return out;
    }

    // Collects version, service pack and processor of the running system. Version fields keep
    // their initial values if RtlGetVersion is not available or fails.
    SystemIdentity systemIdentity() override {
        SystemIdentity id;
        OSVERSIONINFOEXW info{};
        // The size of the extended structure tells the function to fill in the service pack and
        // product type as well.
        info.dwOSVersionInfoSize = sizeof info;
        using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
        // RtlGetVersion reports the real version, whereas GetVersionEx answers according to the
        // compatibility manifest of the program. It is looked up at run time in ntdll, which is
        // loaded in every process.
        auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
            reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
        if (rtlGetVersion && rtlGetVersion(&info) == 0) {
            id.platformId = info.dwPlatformId;
            id.major = info.dwMajorVersion;
            id.minor = info.dwMinorVersion;
            id.build = info.dwBuildNumber;
            id.servicePackMajor = info.wServicePackMajor;
            id.servicePackText = u(info.szCSDVersion);
            id.productType = info.wProductType;
        }
        SYSTEM_INFO system{};
        ::GetNativeSystemInfo(&system);
        // The native query gives the machine's processor even to a 32-bit process on 64-bit
        // Windows.
        id.architecture = system.wProcessorArchitecture;
        return id;
    }

    std::optional<KernelVersionNumbers> kernelVersionNumbers() override {
        using Fn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
        // Looked up once and kept. The pointer stays valid because ntdll is not unloaded while the
        // process runs.
        static Fn fn = reinterpret_cast<Fn>(
            reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetNtVersionNumbers")));
        if (!fn) return std::nullopt;
        DWORD major = 0, minor = 0, build = 0;
        fn(&major, &minor, &build);
        // The build number is passed on exactly as the function delivers it, without masking any
        // bits.
        return KernelVersionNumbers{major, minor, build};
    }

    std::u16string systemDirectory() override {
        wchar_t buffer[MAX_PATH] = {};
        UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH);
        // On success n is the length without the terminator; with too small a buffer it is the
        // size needed. Both failures give an empty path.
        if (n == 0 || n >= MAX_PATH) return {};
        return u(buffer);
    }

    // Gives a process without a console one of its own and ties the C streams to it. Fails if the
    // process already has a console.
    bool openConsole(std::uint16_t screenLines) override {
        if (!::AllocConsole()) return false;
        HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (::GetConsoleScreenBufferInfo(out, &info)) {
            // Only the height changes; the width is kept as read. If the resize is refused, the
            // console remains usable at its old height.
            info.dwSize.Y = static_cast<SHORT>(screenLines);
            ::SetConsoleScreenBufferSize(out, info.dwSize);
        }
        std::FILE* f = nullptr;
        ::freopen_s(&f, "CONOUT$", "w", stdout);
        ::freopen_s(&f, "CONIN$", "r", stdin);
        ::freopen_s(&f, "CONOUT$", "w", stderr);
        // Without buffering, output shows at once and is not lost if the process ends abruptly.
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        std::setvbuf(stderr, nullptr, _IONBF, 0);
        return true;
    }

    // Like the other file operations here, returns 0 on success and the Windows error otherwise.
    std::uint32_t copyFile(std::u16string_view from, std::u16string_view to, bool failIfExists) override {
        if (::CopyFileW(w(from).c_str(), w(to).c_str(), failIfExists ? TRUE : FALSE)) return 0;
        return ::GetLastError();
    }

    // Does not replace an existing target; that comes back as an error.
    std::uint32_t moveFile(std::u16string_view from, std::u16string_view to) override {
        if (::MoveFileW(w(from).c_str(), w(to).c_str())) return 0;
        return ::GetLastError();
    }

    std::uint32_t moveFileAtReboot(std::u16string_view from, std::u16string_view to) override {
        std::wstring target = w(to);
        // An empty target becomes null, which asks Windows to delete the source at the next start
        // instead of moving it. Success means only that the operation was recorded.
        if (::MoveFileExW(w(from).c_str(), target.empty() ? nullptr : target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT))
            return 0;
        return ::GetLastError();
    }

    std::uint32_t deleteFile(std::u16string_view path) override {
        if (::DeleteFileW(w(path).c_str())) return 0;
        return ::GetLastError();
    }

    // Makes only the last folder of the path. A missing parent is an error, and so is a folder
    // that already exists, which the caller can tell by ERROR_ALREADY_EXISTS.
    std::uint32_t createDirectory(std::u16string_view path) override {
        if (::CreateDirectoryW(w(path).c_str(), nullptr)) return 0;
        return ::GetLastError();
    }

    std::optional<std::uint64_t> diskFreeBytes(std::u16string_view folder) override {
        ULARGE_INTEGER available{}, total{}, free{};
        if (!::GetDiskFreeSpaceExW(w(folder).c_str(), &available, &total, &free)) return std::nullopt;
        // The bytes open to the calling user, which a disk quota can make fewer than the free
        // bytes of the volume.
        return static_cast<std::uint64_t>(available.QuadPart);
    }

    // True also when the key was there before, because createKey opens an existing one.
    bool createRegistryKey(const RegistryKeyPath& key) override {
        HKEY handle = nullptr;
        if (!createKey(key, handle)) return false;
        ::RegCloseKey(handle);
        return true;
    }

    // Runs one section of an INF file, with flags choosing which kinds of entry are carried out.
    // Returns 0 or the Windows error.
    std::uint32_t installInfSection(std::u16string_view infPath, std::u16string_view section, std::uint32_t flags,
                                    const RegistryKeyPath& registryRoot, std::u16string_view sourceFolder) override {
        HINF inf = ::SetupOpenInfFileW(w(infPath).c_str(), nullptr, INF_STYLE_WIN4, nullptr);
        if (inf == INVALID_HANDLE_VALUE) return ::GetLastError();
        HKEY root = nullptr;
        std::uint32_t error = 0;
        // With a path, the INF's relative registry entries go under that key, which is created if
        // missing. With an empty path they go directly under the hive's root.
        bool relative = !registryRoot.path.empty();
        if (relative && !createKey(registryRoot, root)) {
            // createKey reports no error code of its own, so this fixed one stands for any failure
            // to create the root key.
            error = ERROR_FILE_NOT_FOUND;
        } else {
            std::wstring source = w(sourceFolder);
            if (!::SetupInstallFromInfSectionW(nullptr, inf, w(section).c_str(), flags,
                                               relative ? root : rootOf(registryRoot.hive),
                                               source.empty() ? nullptr : source.c_str(), 0, nullptr, nullptr,
                                               nullptr, nullptr))
                error = ::GetLastError();
        }
        // Only a key made by createKey is closed. The predefined root used in the other case was
        // never stored in root.
        if (root) ::RegCloseKey(root);
        ::SetupCloseInfFile(inf);
        return error;
    }

    // Installs the services that a services section of the INF describes. The INF is closed on
    // both outcomes, after the error has been read.
    std::uint32_t installInfServices(std::u16string_view infPath, std::u16string_view section) override {
        HINF inf = ::SetupOpenInfFileW(w(infPath).c_str(), nullptr, INF_STYLE_WIN4, nullptr);
        if (inf == INVALID_HANDLE_VALUE) return ::GetLastError();
        std::uint32_t error = 0;
        if (!::SetupInstallServicesFromInfSectionW(inf, w(section).c_str(), 0)) error = ::GetLastError();
        ::SetupCloseInfFile(inf);
        return error;
    }

    // One class name can belong to several GUIDs. They are returned as text in braces, the form
    // that createRootDevice takes as classGuid.
    std::vector<std::u16string> classGuidsFromName(std::u16string_view className) override {
        std::vector<std::u16string> out;
        GUID guids[8];
        DWORD count = 0;
        // There is room for 8 GUIDs. A name with more makes the call fail, and the list is then
        // empty instead of cut short.
        if (!::SetupDiClassGuidsFromNameW(w(className).c_str(), guids, 8, &count)) return out;
        for (DWORD i = 0; i < count && i < 8; ++i) {
            wchar_t text[64] = {};
            // The text takes 38 characters and a terminator, so 64 are enough.
            if (::StringFromGUID2(guids[i], text, 64)) out.push_back(u(text));
        }
        return out;
    }

    // Creates and registers a device that no bus reports, then selects a driver for it from the
    // given INF. Nothing is installed until the caller calls install() on the result. A null
    // result means that a step failed.
    std::unique_ptr<RootDevice> createRootDevice(std::u16string_view classGuid, std::u16string_view deviceName,
                                                 std::u16string_view infPath, std::uint32_t& error) override {
        error = 0;
        GUID guid{};
        std::wstring guidText = w(classGuid);
        if (FAILED(::CLSIDFromString(guidText.data(), &guid))) {
            error = ERROR_INVALID_PARAMETER;
            return nullptr;
        }
        HDEVINFO set = ::SetupDiCreateDeviceInfoList(&guid, nullptr);
        if (set == INVALID_HANDLE_VALUE) {
            error = ::GetLastError();
            return nullptr;
        }
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof data;
        // DICD_GENERATE_ID makes deviceName only the base of the instance ID and lets Windows add
        // a unique ending. Registering turns the new element into a device known to the system.
        if (!::SetupDiCreateDeviceInfoW(set, w(deviceName).c_str(), &guid, nullptr, nullptr,
                                        DICD_GENERATE_ID | DICD_INHERIT_CLASSDRVS, &data) ||
            !::SetupDiRegisterDeviceInfo(set, &data, SPRDI_FIND_DUPS, nullptr, nullptr, nullptr)) {
            // Read before the set is destroyed, as that call could replace the error. Up to here
            // the set has no owner and must be destroyed by hand.
            error = ::GetLastError();
            ::SetupDiDestroyDeviceInfoList(set);
            return nullptr;
        }
        // From here on the device object owns the set, so a return of nullptr destroys it through
        // the destructor. The local set and data remain in use below but must not be destroyed
        // separately.
        auto device = std::make_unique<Win32RootDevice>(set, data);
        SP_DEVINSTALL_PARAMS_W params{};
        params.cbSize = sizeof params;
        std::wstring inf = w(infPath);
        // DriverPath holds MAX_PATH (260) units including the terminator, so a path of 259 still
        // fits and one of 260 is turned away before the copy.
        if (!::SetupDiGetDeviceInstallParamsW(set, &data, &params) || inf.size() >= MAX_PATH) {
            error = ::GetLastError();
            return nullptr;
        }
        ::wcscpy(params.DriverPath, inf.c_str());
        // DI_ENUMSINGLEINF makes DriverPath name one INF file and not a folder to search. It must
        // be set before the driver list is built, as the list is drawn from that path.
        // DI_NOFILECOPY keeps the later install from copying files.
        params.Flags |= DI_ENUMSINGLEINF | DI_DONOTCALLCONFIGMG | DI_NOFILECOPY;
        if (!::SetupDiSetDeviceInstallParamsW(set, &data, &params) ||
            !::SetupDiBuildDriverInfoList(set, &data, SPDIT_CLASSDRIVER)) {
            error = ::GetLastError();
            return nullptr;
        }
        SP_DRVINFO_DATA_W driver{};
        driver.cbSize = sizeof driver;
        DWORD index = 0;
        // Each driver found replaces the selection before it, so the last one in the list stays
        // selected for install().
        while (::SetupDiEnumDriverInfoW(set, &data, SPDIT_CLASSDRIVER, index++, &driver))
            ::SetupDiSetSelectedDriverW(set, &data, &driver);
        // The loop ends when the enumeration fails, and running out of items is the normal way for
        // that. Any other error means that the list was not read to its end.
        if (::GetLastError() != ERROR_NO_MORE_ITEMS) {
            error = ::GetLastError();
            return nullptr;
        }
        return device;
    }

    // Asks Windows for the product type that goes with a version. The function is looked up at run
    // time, so that a system without it gives an answer with available unset and not a program
    // that fails to start.
    ProductInfo productInfo(std::uint32_t major, std::uint32_t minor, std::uint32_t spMajor,
                            std::uint32_t spMinor) override {
        ProductInfo info;
        // The full path makes sure that the library comes from the system folder and not from the
        // search path.
        std::u16string path = systemDirectory() + u"\\kernel32.dll";
        HMODULE kernel = ::LoadLibraryW(w(path).c_str());
        if (!kernel) {
            info.libraryLoaded = false;
            return info;
        }
        using Fn = BOOL(WINAPI*)(DWORD, DWORD, DWORD, DWORD, PDWORD);
        auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(kernel, "GetProductInfo")));
        if (fn) {
            DWORD type = 0;
            fn(major, minor, spMajor, spMinor, &type);
            // Says only that the function exists. If the call itself fails, the product type is
            // the 0 that type began with.
            info.available = true;
            info.productType = type;
        }
        ::FreeLibrary(kernel);
        return info;
    }

    int systemMetric(int index) override { return ::GetSystemMetrics(index); }

    // Returns the number of bytes written, or 0 on failure. If the buffer is too small, the result
    // is the size needed and exceeds size, so a caller can ask first with size 0 and then
    // allocate.
    std::uint32_t systemFirmwareTable(std::uint32_t provider, std::uint32_t tableId, std::uint8_t* buffer,
                                      std::uint32_t size) override {
        return ::GetSystemFirmwareTable(provider, tableId, buffer, size);
    }

    std::intptr_t shellExecute(std::u16string_view verb, std::u16string_view file, std::u16string_view parameters,
                               std::u16string_view folder, int show) override {
        std::wstring params = w(parameters), dir = w(folder);
        HINSTANCE result = ::ShellExecuteW(nullptr, w(verb).c_str(), w(file).c_str(),
                                           params.empty() ? nullptr : params.c_str(),
                                           dir.empty() ? nullptr : dir.c_str(), show);
        // The handle is not a real one: a value above 32 means success, and one up to 32 is an
        // error code.
        return reinterpret_cast<std::intptr_t>(result);
    }

private:
    // Opens a key, creating it when missing; the caller closes it.
    static bool createKey(const RegistryKeyPath& key, HKEY& handle) {
        handle = nullptr;
        // Works on the local registry only; a key that names a machine is refused, unlike in
        // openKey.
        if (key.path.empty() || !key.machineName.empty()) return false;
        // Access without any read or write bit, such as 0, is replaced by both. Otherwise it is
        // used as given.
        REGSAM access = (key.access & (KEY_READ | KEY_WRITE)) ? key.access : (KEY_READ | KEY_WRITE);
        return ::RegCreateKeyExW(rootOf(key.hive), w(key.path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 access | (key.view32 ? KEY_WOW64_32KEY : 0), nullptr, &handle,
                                 nullptr) == ERROR_SUCCESS;
    }

    // Finds the driver a device has now by building a driver list restricted to it. Returns
    // nullopt if the device has none or one of the steps fails.
    static std::optional<InstalledDriverInfo> installedDriver(HDEVINFO set, SP_DEVINFO_DATA& data) {
        SP_DEVINSTALL_PARAMS_W params{};
        params.cbSize = sizeof params;
        if (!::SetupDiGetDeviceInstallParamsW(set, &data, &params)) return std::nullopt;
        // Has to be stored before the list is built. It limits the list to the installed driver,
        // which is why looking at index 0 is enough below.
        params.FlagsEx |= DI_FLAGSEX_INSTALLEDDRIVER;
        if (!::SetupDiSetDeviceInstallParamsW(set, &data, &params)) return std::nullopt;
        if (!::SetupDiBuildDriverInfoList(set, &data, SPDIT_COMPATDRIVER)) return std::nullopt;
        std::optional<InstalledDriverInfo> out;
        SP_DRVINFO_DATA_W driver{};
        driver.cbSize = sizeof driver;
        if (::SetupDiEnumDriverInfoW(set, &data, SPDIT_COMPATDRIVER, 0, &driver)) {
            SP_DRVINSTALL_PARAMS driverParams{};
            driverParams.cbSize = sizeof driverParams;
            SP_DRVINFO_DETAIL_DATA_W detail{};
            detail.cbSize = sizeof detail;
            DWORD needed = 0;
            // The detail structure ends in a list of IDs that does not fit into its fixed size.
            // The call then reports ERROR_INSUFFICIENT_BUFFER but has filled the fixed fields, and
            // only the INF and section names are needed.
            if (::SetupDiGetDriverInstallParamsW(set, &data, &driver, &driverParams) &&
                (::SetupDiGetDriverInfoDetailW(set, &data, &driver, &detail, sizeof detail, &needed) ||
                 ::GetLastError() == ERROR_INSUFFICIENT_BUFFER)) {
                InstalledDriverInfo info;
                info.description = u(driver.Description);
                info.provider = u(driver.ProviderName);
                info.infName = u(detail.InfFileName);
                info.section = u(detail.SectionName);
                info.installFlags = driverParams.Flags;
                out = info;
            }
        }
        ::SetupDiDestroyDriverInfoList(set, &data, SPDIT_COMPATDRIVER);
        return out;
    }

    // Collects the property from the objects still to come, one entry per object. The enumerator
    // stays the caller's to release.
    static std::optional<std::vector<WmiValue>> readProperty(IEnumWbemClassObject* enumerator,
                                                             const std::wstring& property) {
        std::vector<WmiValue> values;
        enumerator->Reset();
        for (;;) {
            IWbemClassObject* object = nullptr;
            ULONG returned = 0;
            // The end of the list is reported by a success code, so the count has to be checked
            // too. A failure here also ends the loop, and the values read so far are returned.
            if (FAILED(enumerator->Next(WBEM_INFINITE, 1, &object, &returned)) || returned == 0) break;
            VARIANT value;
            ::VariantInit(&value);
            HRESULT hr = object->Get(property.c_str(), 0, &value, nullptr, nullptr);
            object->Release();
            // One object without the property discards the whole result, because the class then
            // does not offer it.
            if (FAILED(hr)) return std::nullopt;
            WmiValue v;
            if (value.vt == VT_BSTR) {
                v.kind = WmiValue::Kind::Text;
                v.text = u(value.bstrVal);
            } else if (value.vt == VT_I4) {
                // WMI delivers unsigned 32-bit and smaller integers mostly in this signed form as
                // well, so a large unsigned value can appear negative.
                v.kind = WmiValue::Kind::Int32;
                v.number = value.lVal;
            } else if (value.vt == (VT_ARRAY | VT_UI1) && value.parray) {
                v.kind = WmiValue::Kind::Bytes;
                // These bounds describe an empty range, so the loop does not run if the real ones
                // cannot be read. Bounds of 0 and 15 give 16 bytes, as the upper one is included.
                LONG low = 0, high = -1;
                ::SafeArrayGetLBound(value.parray, 1, &low);
                ::SafeArrayGetUBound(value.parray, 1, &high);
                for (LONG i = low; i <= high; ++i) {
                    BYTE b = 0;
                    ::SafeArrayGetElement(value.parray, &i, &b);
                    v.bytes.push_back(b);
                }
            }
            ::VariantClear(&value);
            // A property that is null or of another type still adds an entry, with the value as
            // constructed, so the number of entries matches the number of objects.
            values.push_back(std::move(v));
        }
        return values;
    }
};

}  // namespace

// The caller owns the machine. Win32Machine has no data members, so creating one opens nothing and
// cannot fail for lack of rights.
std::unique_ptr<Machine> makeWin32Machine() { return std::make_unique<Win32Machine>(); }

}  // namespace platform
