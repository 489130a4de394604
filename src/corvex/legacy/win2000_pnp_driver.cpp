#include "corvex/legacy/win2000_pnp_driver.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/inf_file.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "platform/wide_host.h"

namespace {

bool listed(const std::vector<CStr>& list, const char16_t* text) {
    return std::any_of(list.begin(), list.end(), [text](const CStr& s) { return s.str() == text; });
}

bool startsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && CStr(text.substr(0, prefix.size())).CompareNoCase(
                                               std::u16string(prefix).c_str()) == 0;
}

// The package folder: the current folder.
std::u16string packageFolder() { return platform::fromUtf8(platform::currentDirectory()); }

}  // namespace

CWin2000PnPDriver::CWin2000PnPDriver(const char16_t* infFileName, int force)
    : m_infFile(infFileName), m_force(force ? 1 : 0) {}

void CWin2000PnPDriver::AddHardwareId(const char16_t* id) {
    if (!id || !*id || listed(m_hardwareIds, id)) return;
    m_hardwareIds.emplace_back(id);
}

void CWin2000PnPDriver::AddFile(const char16_t* name) {
    if (!name || !*name || listed(m_files, name)) return;
    std::u16string file(name);
    m_files.emplace_back(std::u16string_view(file));
    std::size_t dot = file.rfind(u'.');
    std::u16string compressed = file;
    if (dot == std::u16string::npos) {
        compressed += u"._";
    } else if (file.size() - dot > 3) {
        compressed.back() = u'_';
    } else {
        compressed += u"_";
    }
    if (!listed(m_files, compressed.c_str())) m_files.emplace_back(std::u16string_view(compressed));
}

int CWin2000PnPDriver::StageFiles(const char16_t* targetFolder) {
    AddFile(m_infFile.GetString());
    std::u16string folder = packageFolder();
    platform::InfFile inf;
    if (inf.load(folder + u"\\" + m_infFile.str())) {
        for (const char16_t* key : {u"CatalogFile", u"CatalogFile.nt", u"CatalogFile.ntx86", u"CatalogFile.ntia64",
                                    u"CatalogFile.ntamd64"}) {
            const platform::InfLine* line = inf.findLine(u"Version", key);
            if (line && !line->fields.empty()) AddFile(line->fields[0].c_str());
        }
        std::vector<std::u16string> fileSections;
        for (const auto& name : inf.sectionNames()) {
            const auto* lines = inf.section(name);
            for (const auto& line : *lines) {
                if (CStr(line.key).CompareNoCase(u"CopyFiles") != 0) continue;
                for (const auto& field : line.fields) {
                    if (startsWithNoCase(field, u"@")) {
                        AddFile(field.substr(1).c_str());
                    } else if (const auto* target = inf.section(field); target && !target->empty()) {
                        if (std::find(fileSections.begin(), fileSections.end(), field) == fileSections.end())
                            fileSections.push_back(field);
                    }
                }
            }
        }
        for (const auto& name : fileSections) {
            for (const auto& line : *inf.section(name)) {
                // A line without "=" has no key: its first value is field 1.
                std::vector<std::u16string> fields = line.fields;
                if (!line.key.empty()) fields.insert(fields.begin(), line.key);
                if (fields.size() >= 2 && !fields[1].empty()) AddFile(fields[1].c_str());
                else if (!fields.empty()) AddFile(fields[0].c_str());
            }
        }
    }

    platform::createDirectoryWide(targetFolder ? targetFolder : u"");
    int all = 1;
    for (const auto& file : m_files) {
        std::u16string target = std::u16string(targetFolder ? targetFolder : u"") + u"\\" + file.str();
        if (platform::fileExistsWide(target)) platform::setFileNormalWide(target);
        if (!platform::copyFileWide(folder + u"\\" + file.str(), target, false)) all = 0;
    }
    return all;
}

int CWin2000PnPDriver::Install(int noOverwrite, int devicesSkipped) {
    if (m_hardwareIds.empty()) return (noOverwrite && devicesSkipped) ? 0 : 1;
    std::u16string staging = platform::machine().systemDirectory() + u"\\TVKSYSTEM\\pnpdrvs";
    StageFiles(staging.c_str());
    std::u16string infPath = staging + u"\\" + m_infFile.str();
    bool all = true;
    for (const auto& id : m_hardwareIds) {
        bool reboot = false;
        bool ok = platform::machine().updateDriverForDevices(id.str(), infPath, m_force != 0, reboot);
        if (reboot) m_rebootNeeded = 1;
        all = all && ok;
    }
    return all ? 0 : 4;
}
