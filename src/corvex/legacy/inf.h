#pragma once
// CInf: one driver INF file and the legacy installation of its contents:
// the files of its copy, delete and rename sections (a file in use is
// replaced, deleted or renamed at the next reboot), the setup API's
// registry and other section actions, services, software settings, and a
// root-enumerated device for a driver without hardware of its own.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "corvex/legacy/str.h"
#include "platform/inf_file.h"
#include "platform/machine.h"

class CInf {
public:
    explicit CInf(const char16_t* infPath);
    virtual ~CInf();
    CInf(const CInf&) = delete;
    CInf& operator=(const CInf&) = delete;

    virtual int IsOpen();
    virtual int InstallDefault(int* reboot);
    virtual int InstallSection(const char16_t* section, int* reboot, int reserved);
    virtual int InstallDevice(int* reboot);
    virtual int InstallSectionFiles(const char16_t* section, platform::RegistryHive root);
    virtual int InstallServices(const char16_t* section);
    virtual int InstallSoftwareSettings(const char16_t* section);
    virtual int CopyFileSection(const char16_t* section);
    virtual void Finish();
    // The values of the section "Version"; null when empty.
    virtual const char16_t* GetSignature();
    virtual const char16_t* GetClass();
    virtual const char16_t* GetClassGuid();
    // Field 1 of the first "AddService" line of the section (null: of the
    // first service section), within size characters; 0 when there is none.
    virtual int GetServiceName(const char16_t* section, char16_t* buffer, std::uint32_t size);
    virtual int GetServiceStartType(const char16_t* section, std::uint32_t* result);
    virtual int ProcessCopyFiles(const char16_t* section);
    virtual int ProcessDelFiles(const char16_t* section);
    virtual int ProcessRenFiles(const char16_t* section);
    virtual int DeleteFileSection(const char16_t* section);
    virtual int RenameFileSection(const char16_t* section);
    // Creates and registers the root device of that name with the INF's
    // class drivers selected.
    virtual int CreateDevice(std::unique_ptr<platform::RootDevice>& device, const char16_t* deviceName);
    virtual int ReadVersion();
    virtual int CollectCopySections();
    virtual int CollectServiceSections();
    virtual int CollectSoftwareSections();
    virtual int ReadDestinationDirs();
    virtual int EnsureFolderOf(const char16_t* filePath);
    virtual int CreateFolderPath(const char16_t* folder);
    virtual int CopyToTempName(const char16_t* source, CStr& result);
    virtual int GetDestinationDir(const char16_t* section, CStr& result);
    virtual int GetDirIdPath(int id, CStr& result);

    // 1: the device is created under the service's own name and its driver updated.
    void SetVirtual(int isVirtual) { m_virtual = isVirtual ? 1u : 0u; }
    int GetRebootNeeded() const { return static_cast<int>(m_rebootNeeded); }
    const CStr& GetInfPath() const { return m_infPath; }
    const CStr& GetSourceFolder() const { return m_sourceFolder; }
    const std::vector<CStr>& GetCopySections() const { return m_copySections; }
    const std::vector<CStr>& GetServiceSections() const { return m_serviceSections; }
    const std::vector<CStr>& GetSoftwareSections() const { return m_softwareSections; }
    const std::vector<std::pair<CStr, CStr>>& GetDestinationDirs() const { return m_destinationDirs; }

private:
    // Section names as a profile read gives them (at most 16384 characters in all).
    std::vector<std::u16string> SectionNames() const;
    // The sections that hold a line with the given key, in section order.
    void CollectSectionsWithKey(std::u16string_view key, std::vector<CStr>& sections);
    const std::vector<platform::InfLine>* Lines(const char16_t* section) const;
    // The first "AddService" line of the section (null: the first section
    // that has one); null when there is none.
    const platform::InfLine* FirstAddServiceLine(const char16_t* section) const;
    // A file in use is handled at the next reboot.
    static bool InUse(std::uint32_t error);
    // Leaves the move (to empty: the delete) to the next reboot and notes that
    // one is needed; false when it cannot be scheduled.
    bool MoveAtReboot(std::u16string_view from, std::u16string_view to);

    std::uint32_t m_virtual = 0;
    std::unique_ptr<platform::InfFile> m_inf;  // null when the file could not be opened
    std::uint32_t m_rebootNeeded = 0;
    CStr m_signature;
    CStr m_class;
    CStr m_classGuid;
    CStr m_infPath;
    CStr m_sourceFolder;
    std::vector<CStr> m_copySections;
    std::vector<CStr> m_serviceSections;
    std::vector<CStr> m_softwareSections;
    std::vector<std::pair<CStr, CStr>> m_destinationDirs;
};

// A field of an INF line as the setup API numbers them: 0 the key, 1 the
// first value, ...; the empty text when missing.
std::u16string InfField(const platform::InfLine& line, std::size_t index);
// The field as an integer (decimal, or hexadecimal after "0x"); false when it is not one.
bool InfIntField(const platform::InfLine& line, std::size_t index, std::int64_t& value);
