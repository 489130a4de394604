#pragma once
// CWin2000PnPDriver: stages a driver package into
// "<system folder>\TVKSYSTEM\pnpdrvs" and updates the drivers of the
// present devices with the package's hardware ids from it.
#include <cstdint>
#include <vector>

#include "corvex/legacy/str.h"

class CWin2000PnPDriver {
public:
    CWin2000PnPDriver(const char16_t* infFileName, int force);
    virtual ~CWin2000PnPDriver() = default;

    void AddHardwareId(const char16_t* id);  // duplicates are ignored
    // Lists the file and its compressed form ("x.sys" and "x.sy_"); empty
    // names and names already listed are ignored.
    void AddFile(const char16_t* name);
    // Collects the INF's catalog and copy files and copies them from the
    // package folder into the target folder; 1 when every copy succeeded.
    int StageFiles(const char16_t* targetFolder);
    // 0 when every driver update succeeded, 4 otherwise; with no hardware
    // ids 1, or 0 when both flags are set.
    int Install(int noOverwrite, int devicesSkipped);
    int GetRebootNeeded() const { return m_rebootNeeded; }

    const std::vector<CStr>& GetHardwareIds() const { return m_hardwareIds; }
    const std::vector<CStr>& GetFiles() const { return m_files; }

private:
    std::vector<CStr> m_hardwareIds;
    std::vector<CStr> m_files;
    CStr m_infFile;
    int m_rebootNeeded = 0;
    int m_force = 0;
};
