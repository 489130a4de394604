#pragma once
// CFileVersion: the version information of one file, as the legacy version
// checks compare it.
#include <cstdint>

#include "corvex/legacy/str.h"

class CFileVersion {
public:
    CFileVersion() = default;
    // A record from given values (no file is read).
    CFileVersion(std::uint32_t productVersionHigh, std::uint32_t productVersionLow, std::uint32_t fileVersionHigh,
                 std::uint32_t fileVersionLow, std::uint32_t timeHigh, std::uint32_t timeLow,
                 const char16_t* companyName, std::uint32_t reserved, std::uint32_t size);

    // Clears the record and reads it from the file. A path whose second
    // character is not ":" (and that does not start with a folder
    // separator) is taken relative to the executable's folder.
    void Read(const char16_t* path);

    int HasVersion() const;
    CStr GetFileVersionText() const;
    int IsSameVersion(const CFileVersion& other) const;
    int IsNewerThan(const CFileVersion& other) const;

    const CStr& GetPath() const { return m_path; }
    const CStr& GetProductVersionText() const { return m_productVersion; }
    const CStr& GetCompanyName() const { return m_companyName; }
    const CStr& GetInternalName() const { return m_internalName; }
    const CStr& GetDateText() const { return m_date; }
    const CStr& GetTimeText() const { return m_time; }
    std::uint32_t GetFileSize() const { return m_size; }
    std::uint32_t GetTimeHigh() const { return m_timeHigh; }
    std::uint32_t GetTimeLow() const { return m_timeLow; }

private:
    void Clear();

    CStr m_path;
    CStr m_productVersion;
    CStr m_fileVersion;
    CStr m_companyName;
    CStr m_internalName;
    CStr m_date;
    CStr m_time;
    std::uint32_t m_fileVersionHigh = 0, m_fileVersionLow = 0;
    std::uint32_t m_productVersionHigh = 0, m_productVersionLow = 0;
    std::uint32_t m_timeHigh = 0, m_timeLow = 0;
    [[maybe_unused]] std::uint32_t m_reserved = 0;
    std::uint32_t m_size = 0;
};

// "%d.%d.%d.%d" of a version's high and low halves, most significant part first.
CStr FormatVersionHalves(std::uint32_t high, std::uint32_t low);
