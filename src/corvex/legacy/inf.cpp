/*
 * Loads a Windows setup INF and carries out its sections: file copies, deletions and renames,
 * registry settings, a root device and services. The constructor loads the file and has
 * ReadVersion collect the section lists that InstallDefault later walks, while InstallSection
 * starts from one named section. In both, a failed step clears the result but later steps still
 * run. Target folders come from DestinationDirs and are kept in m_destinationDirs after the first
 * successful read. Work on a file in use is put off to the next restart and noted in
 * m_rebootNeeded, which both installers report.
 */
#include "corvex/legacy/inf.h"

#include "corvex/legacy/driver_service.h"
#include "corvex/legacy/legacy_helpers.h"
#include "corvex/legacy/wide_format.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/wide_host.h"

namespace {

constexpr std::size_t kSectionNamesChars = 16384;
// Counts the terminator, so a version value keeps at most 4095 characters.
constexpr std::size_t kVersionChars = 4096;

bool containsNoCase(std::u16string_view text, std::u16string_view part) {
    // The views are copied because the search takes terminated strings, and a view need not end
    // with a terminator.
    std::u16string t(text), p(part);
    return FindNoCaseIndex(t.c_str(), p.c_str()) >= 0;
}

// Folder and name joined by one backslash (none is added when the folder
// ends with one or the name begins with one).
std::u16string joinPath(std::u16string_view folder, std::u16string_view name) {
    // An empty folder returns the name unchanged, which lets ReadDestinationDirs build a path from
    // nothing, one field at a time.
    std::u16string out(folder);
    bool folderEnds = !out.empty() && out.back() == u'\\';
    bool nameBegins = !name.empty() && name.front() == u'\\';
    if (!out.empty() && !folderEnds && !nameBegins) out += u'\\';
    out += name;
    return out;
}

// A leading separator or a colon in second place is enough; such a path is not joined to the
// current folder.
bool isAbsolute(std::u16string_view path) {
    return (!path.empty() && (path[0] == u'\\' || path[0] == u'/')) || (path.size() >= 2 && path[1] == u':');
}

// An unset variable reads as empty text, so a directory id that stands for the bare variable, such
// as 10 or 24, then has no folder.
std::u16string environmentValue(const char16_t* name) { return platform::getEnvWide(name).value_or(u""); }

}  // namespace

// Index 0 is the key and the values count from 1. An index past the end gives empty text, so
// callers cannot tell a missing field from a blank one.
std::u16string InfField(const platform::InfLine& line, std::size_t index) {
    if (index == 0) return line.key;
    return index <= line.fields.size() ? line.fields[index - 1] : std::u16string();
}

// Reads decimal or 0x-prefixed hexadecimal with an optional sign: "0x10" gives 16 and "-5" gives
// -5. On failure value is left alone, so callers that ignore the result set their default
// beforehand.
bool InfIntField(const platform::InfLine& line, std::size_t index, std::int64_t& value) {
    std::u16string text = InfField(line, index);
    if (text.empty()) return false;
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == u'-' || text[0] == u'+') {
        negative = text[0] == u'-';
        ++i;
    }
    int base = 10;
    if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // Rejects text that holds nothing after its sign or prefix, such as "-" or "0x".
    if (i >= text.size()) return false;
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        char16_t c = text[i];
        int digit;
        if (c >= u'0' && c <= u'9') digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
        else return false;
        v = v * base + digit;
        // Checking after each digit keeps v far below the 64-bit limit, however long the text is.
        // The largest magnitude accepted is 4294967295.
        if (v > 0xFFFFFFFFLL) return false;
    }
    value = negative ? -v : v;
    return true;
}

CInf::CInf(const char16_t* infPath) {
    std::u16string path = infPath ? infPath : u"";
    // A relative name is tied to the current folder now, so the source folder derived from it
    // stays right if the current folder changes later.
    if (!path.empty() && !isAbsolute(path)) path = joinPath(platform::fromUtf8(platform::currentDirectory()), path);
    m_infPath = CStr(std::u16string_view(path));
    // "C:\drv\a.inf" gives the source folder "C:\drv\". Its final backslash lets CopyFileSection
    // append a file name directly.
    std::size_t cut = path.find_last_of(u"\\/");
    m_sourceFolder = CStr(std::u16string_view(cut == std::u16string::npos ? std::u16string() : path.substr(0, cut)));
    if (!m_sourceFolder.IsEmpty()) m_sourceFolder += u"\\";
    if (path.empty()) return;
    auto inf = std::make_unique<platform::InfFile>();
    // m_inf is set only after a successful load, so a non-null pointer means the file was read.
    // The other methods test it instead of keeping a separate state.
    if (inf->load(platform::machine().hostPath(path))) m_inf = std::move(inf);
    ReadVersion();
}

CInf::~CInf() = default;

int CInf::IsOpen() { return m_inf ? 1 : 0; }

void CInf::Finish() {}

// These errors mean the file is held or blocked at the moment. Callers answer them by queueing the
// work for the next restart instead of failing.
bool CInf::InUse(std::uint32_t error) {
    return error == platform::kErrorAccessDenied || error == platform::kErrorSharingViolation ||
           error == platform::kErrorLockViolation;
}

std::vector<std::u16string> CInf::SectionNames() const {
    std::vector<std::u16string> names;
    if (!m_inf) return names;
    // Characters taken so far, with one terminator per name. The list ends at the first name that
    // does not fit, even if a later, shorter one would.
    std::size_t used = 0;
    for (auto& name : m_inf->sectionNames()) {
        // Each name with its terminator, and the list's own terminator, must fit.
        if (used + name.size() + 2 > kSectionNamesChars) break;
        used += name.size() + 1;
        names.push_back(std::move(name));
    }
    return names;
}

// Null when no file is loaded or no section is given. The file operations read null as nothing to
// do and succeed.
const std::vector<platform::InfLine>* CInf::Lines(const char16_t* section) const {
    if (!m_inf || !section) return nullptr;
    return m_inf->section(section);
}

// ---- Version and sections -------------------------------------------------------------

int CInf::ReadVersion() {
    if (!m_inf) return 0;
    auto read = [this](const char16_t* key, CStr& out) {
        const platform::InfLine* line = m_inf->findLine(u"Version", key);
        if (!line) return false;
        std::u16string value = InfField(*line, 1);
        if (value.size() >= kVersionChars) value.resize(kVersionChars - 1);
        out = CStr(std::u16string_view(value));
        return true;
    };
    // Each value is read only if the line before it exists: without Signature there is no Class,
    // and without Class no ClassGUID. A line with an empty value still counts as found.
    if (read(u"Signature", m_signature) && read(u"Class", m_class)) read(u"ClassGUID", m_classGuid);
    // These lists must be ready before any install; a service lookup without a section name also
    // depends on the second one.
    CollectCopySections();
    CollectServiceSections();
    CollectSoftwareSections();
    return 1;
}

// Lists each section holding the key once, in file order, however many lines carry it. With no
// file loaded SectionNames is empty, so m_inf is not touched.
void CInf::CollectSectionsWithKey(std::u16string_view key, std::vector<CStr>& sections) {
    sections.clear();
    for (const auto& name : SectionNames()) {
        const auto* lines = m_inf->section(name);
        for (const auto& line : *lines)
            if (platform::equalsNoCase(line.key, key)) {
                sections.emplace_back(std::u16string_view(name));
                break;
            }
    }
}

int CInf::CollectCopySections() {
    CollectSectionsWithKey(u"CopyFiles", m_copySections);
    return 1;
}

int CInf::CollectServiceSections() {
    CollectSectionsWithKey(u"AddService", m_serviceSections);
    return 1;
}

// The text may stand anywhere in the name and in any case, so "x.softwaresettings.nt" is collected
// too.
int CInf::CollectSoftwareSections() {
    m_softwareSections.clear();
    for (const auto& name : SectionNames())
        if (containsNoCase(name, u".SoftwareSettings")) m_softwareSections.emplace_back(std::u16string_view(name));
    return 1;
}

// This and the next two give null for an empty value, so callers must test the pointer before
// using it.
const char16_t* CInf::GetSignature() { return m_signature.IsEmpty() ? nullptr : m_signature.GetString(); }
const char16_t* CInf::GetClass() { return m_class.IsEmpty() ? nullptr : m_class.GetString(); }
const char16_t* CInf::GetClassGuid() { return m_classGuid.IsEmpty() ? nullptr : m_classGuid.GetString(); }

// A null section stands for the first collected service section. A non-null result implies a
// loaded file, which lets GetServiceStartType use m_inf without its own test.
const platform::InfLine* CInf::FirstAddServiceLine(const char16_t* section) const {
    const char16_t* name = section;
    if (!name) {
        if (m_serviceSections.empty()) return nullptr;
        name = m_serviceSections.front().GetString();
    }
    const auto* lines = Lines(name);
    if (!lines) return nullptr;
    for (const auto& line : *lines)
        if (platform::equalsNoCase(line.key, u"AddService")) return &line;
    return nullptr;
}

int CInf::GetServiceName(const char16_t* section, char16_t* buffer, std::uint32_t size) {
    if (!buffer || size == 0) return 0;
    // Emptied before the lookup, so a failure leaves an empty name. InstallDefault and
    // InstallSection ignore the result and rely on this.
    buffer[0] = 0;
    const platform::InfLine* line = FirstAddServiceLine(section);
    if (!line) return 0;
    std::u16string service = InfField(*line, 1);
    if (service.empty()) return 0;
    CopyBounded(buffer, size, service.c_str());
    return 1;
}

int CInf::GetServiceStartType(const char16_t* section, std::uint32_t* result) {
    if (!result) return 0;
    const platform::InfLine* line = FirstAddServiceLine(section);
    if (!line) return 0;
    // The third value of AddService names the section describing the service: "AddService = abc,
    // 2, abc_Inst" leads to StartType in [abc_Inst]. The caller's result is written only when that
    // value is a number.
    std::u16string install = InfField(*line, 3);
    const platform::InfLine* start = install.empty() ? nullptr : m_inf->findLine(install, u"StartType");
    std::int64_t value = 0;
    if (!start || !InfIntField(*start, 1, value)) return 0;
    *result = static_cast<std::uint32_t>(value);
    return 1;
}

// ---- Folders --------------------------------------------------------------------------

int CInf::GetDirIdPath(int id, CStr& result) {
    std::u16string root = environmentValue(u"SystemRoot");
    std::u16string users = environmentValue(u"ALLUSERSPROFILE");
    std::u16string programs = environmentValue(u"ProgramFiles");
    std::u16string folder;
    // The ids are the standard INF directory numbers, for example 12 for the drivers folder.
    switch (id) {
    case 10: folder = root; break;
    case 11: folder = root + u"\\system32"; break;
    case 12: folder = root + u"\\system32\\drivers"; break;
    case 17: folder = root + u"\\inf"; break;
    case 18: folder = root + u"\\help"; break;
    case 20: folder = root + u"\\fonts"; break;
    case 24: folder = environmentValue(u"SystemDrive"); break;
    case 50: folder = root + u"\\system"; break;
    case 16406: folder = users; break;
    case 16407: folder = users + u"\\Start Menu\\Programs"; break;
    case 16408: folder = users + u"\\Start Menu\\Programs\\Startup"; break;
    case 16409: folder = users + u"\\Desktop"; break;
    case 16415: folder = users + u"\\Favorites"; break;
    case 16419: folder = users + u"\\Application Data"; break;
    case 16422: folder = programs; break;
    case 16427: folder = programs + u"\\Common"; break;
    default: break;
    }
    // Written even on failure, so an unknown id leaves empty text there. ReadDestinationDirs
    // relies on this and skips the empty part.
    result = CStr(std::u16string_view(folder));
    return folder.empty() ? 0 : 1;
}

int CInf::ReadDestinationDirs() {
    // Only a non-empty list is kept as the answer; while it is empty, each call reads the section
    // again.
    if (!m_destinationDirs.empty()) return 1;
    const auto* lines = Lines(u"DestinationDirs");
    if (!lines) return 0;
    for (const auto& line : *lines) {
        std::u16string folder;
        // A numeric field is a directory id and other text is a subfolder, joined from left to
        // right. With SystemRoot "C:\Windows", the fields 12 and "sub" give
        // "C:\Windows\system32\drivers\sub".
        for (std::size_t i = 1; i <= line.fields.size(); ++i) {
            std::u16string part;
            std::int64_t id = 0;
            if (InfIntField(line, i, id)) {
                CStr path;
                GetDirIdPath(static_cast<int>(id), path);
                part = path.str();
            } else {
                part = InfField(line, i);
            }
            if (!part.empty()) folder = joinPath(folder, part);
        }
        if (!folder.empty()) m_destinationDirs.emplace_back(CStr(std::u16string_view(line.key)), CStr(std::u16string_view(folder)));
    }
    return m_destinationDirs.empty() ? 0 : 1;
}

int CInf::GetDestinationDir(const char16_t* section, CStr& result) {
    ReadDestinationDirs();
    // A single entry serves every section, whatever its key says.
    if (m_destinationDirs.size() == 1) {
        result = m_destinationDirs.front().second;
        return 1;
    }
    if (m_destinationDirs.empty()) return 0;
    std::u16string_view name(section ? section : u"");
    // With several entries, the section's own one is tried first and DefaultDestDir only after
    // that.
    for (const auto& [key, folder] : m_destinationDirs)
        if (key.str() == name) {
            result = folder;
            return 1;
        }
    for (const auto& [key, folder] : m_destinationDirs)
        if (key.str() == u"DefaultDestDir") {
            result = folder;
            return 1;
        }
    return 0;
}

// Tries the full path first and climbs to the parent only when the path is not found. For "C:\a\b"
// with neither folder there, "C:\a" is made by the inner call and "C:\a\b" is tried again. A
// folder that already exists counts as made.
int CInf::CreateFolderPath(const char16_t* folder) {
    if (!folder || !*folder) return 0;
    std::u16string path(folder);
    while (path.size() > 1 && path.back() == u'\\') path.pop_back();
    std::uint32_t error = platform::machine().createDirectory(path);
    if (error == 0 || error == platform::kErrorAlreadyExists) return 1;
    if (error != platform::kErrorPathNotFound) return 0;
    std::size_t cut = path.find_last_of(u"\\/");
    // Ends the climb where no parent is left to make: no separator, one at the very start, or the
    // one right after a drive colon.
    if (cut == std::u16string::npos || cut == 0 || (cut == 2 && path[1] == u':')) return 0;
    if (!CreateFolderPath(path.substr(0, cut).c_str())) return 0;
    error = platform::machine().createDirectory(path);
    return (error == 0 || error == platform::kErrorAlreadyExists) ? 1 : 0;
}

int CInf::EnsureFolderOf(const char16_t* filePath) {
    if (!filePath) return 0;
    std::u16string path(filePath);
    std::size_t cut = path.find_last_of(u"\\/");
    if (cut == std::u16string::npos) return 1;  // the current folder
    // The separator is kept so that a file directly below "\" passes "\" and not an empty path,
    // which would be refused.
    return CreateFolderPath(path.substr(0, cut + 1).c_str());
}

// Copies the source beside itself under the first unused numbered name: "C:\drv\abc.sys" becomes
// "C:\drv\abc0001.sys". The result is set only when the copy succeeded.
int CInf::CopyToTempName(const char16_t* source, CStr& result) {
    if (!source || !*source) return 0;
    std::u16string path(source);
    std::size_t cut = path.find_last_of(u"\\/");
    std::u16string folder = cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
    std::u16string name = cut == std::u16string::npos ? path : path.substr(cut + 1);
    // The dot is searched for in the name alone, so one in a folder name is not taken for an
    // extension.
    std::size_t dot = name.rfind(u'.');
    std::u16string base = dot == std::u16string::npos ? name : name.substr(0, dot);
    std::u16string extension = dot == std::u16string::npos ? std::u16string() : name.substr(dot);
    // The upper bound keeps the number within four hexadecimal digits.
    for (unsigned n = 1; n <= 0xFFFF; ++n) {
        std::u16string candidate = folder + base + FormatWide(u"%04X", n) + extension;
        if (platform::fileExistsWide(platform::machine().hostPath(candidate))) continue;
        if (platform::machine().copyFile(path, candidate, false) != 0) return 0;
        result = CStr(std::u16string_view(candidate));
        return 1;
    }
    return 0;
}

// ---- File sections ----------------------------------------------------------------------

int CInf::CopyFileSection(const char16_t* section) {
    const auto* lines = Lines(section);
    // A listed section that is not there counts as done.
    if (!lines) return 1;
    platform::Machine& machine = platform::machine();
    for (const auto& line : *lines) {
        CStr folder;
        // Looked up per line, so a section without lines succeeds even when no destination is
        // known.
        if (!GetDestinationDir(section, folder)) return 0;
        std::u16string target = joinPath(folder.str(), InfField(line, 1));
        if (!EnsureFolderOf(target.c_str())) return 0;
        std::u16string sourceName = InfField(line, 2);
        // The second field gives the source name when it differs from the target; when blank, both
        // share the first.
        if (sourceName.empty()) sourceName = InfField(line, 1);
        std::u16string source = m_sourceFolder.str() + sourceName;
        std::int64_t flags = 0;
        // The result is ignored on purpose: a missing or unreadable field leaves 0, which means no
        // flags.
        InfIntField(line, 4, flags);
        bool noOverwrite = flags == 0x10 || flags == 0x10000;
        std::uint32_t error = machine.copyFile(source, target, noOverwrite);
        if (error == 0) continue;
        // The target is in use, so a numbered copy is queued to replace it at the restart.
        // Queueing the copy instead of the source leaves the source folder's own file in place.
        if (InUse(error) || error == platform::kErrorUserMappedFile) {
            CStr temporary;
            if (!CopyToTempName(source.c_str(), temporary)) return 0;
            if (!MoveAtReboot(temporary.str(), target)) return 0;
            continue;
        }
        // With noOverwrite an existing target is the expected outcome, not a failure.
        if (error == platform::kErrorFileExists && noOverwrite) continue;
        // Another error ends the section here, and the files already copied stay.
        return 0;
    }
    return 1;
}

bool CInf::MoveAtReboot(std::u16string_view from, std::u16string_view to) {
    if (platform::machine().moveFileAtReboot(from, to) != 0) return false;
    // Set only after the move was queued, so a refused request does not ask for a restart.
    m_rebootNeeded = 1;
    return true;
}

int CInf::DeleteFileSection(const char16_t* section) {
    CStr folder;
    // Comes before the section lookup, so without a destination this fails even for a missing
    // section, unlike CopyFileSection.
    if (!GetDestinationDir(section, folder)) return 0;
    const auto* lines = Lines(section);
    if (!lines) return 1;
    platform::Machine& machine = platform::machine();
    for (const auto& line : *lines) {
        std::u16string path = joinPath(folder.str(), InfField(line, 1));
        std::int64_t flags = 0;
        InfIntField(line, 4, flags);
        if (flags == 1 || flags == 0x10000) {
            // An empty target asks for deletion at the restart instead of a move.
            if (!MoveAtReboot(path, u"")) return 0;
            continue;
        }
        std::uint32_t error = machine.deleteFile(path);
        // A file or folder that is already gone counts as deleted, so running the section twice
        // succeeds.
        if (error == 0 || error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound) continue;
        if (!InUse(error) || !MoveAtReboot(path, u"")) return 0;
    }
    return 1;
}

int CInf::RenameFileSection(const char16_t* section) {
    CStr folder;
    if (!GetDestinationDir(section, folder)) return 0;
    const auto* lines = Lines(section);
    if (!lines) return 1;
    platform::Machine& machine = platform::machine();
    for (const auto& line : *lines) {
        // Exactly two fields are needed, the new name and then the old one. Another count ends the
        // section, with earlier renames kept.
        if (line.fields.size() != 2) return 0;
        std::u16string newName = joinPath(folder.str(), InfField(line, 1));
        std::u16string oldName = joinPath(folder.str(), InfField(line, 2));
        std::uint32_t error = machine.moveFile(oldName, newName);
        if (error == 0) continue;
        if (!InUse(error) || !MoveAtReboot(oldName, newName)) return 0;
    }
    return 1;
}

namespace {

// Runs the operation for every field of every line with the key; AND of the results.
template <class Op>
int forEachListedSection(const std::vector<platform::InfLine>* lines, const char16_t* key, Op op) {
    if (!lines) return 1;
    // A failure is remembered but the rest still runs: for "CopyFiles = A, B", B is processed even
    // when A fails.
    int result = 1;
    for (const auto& line : *lines) {
        if (!platform::equalsNoCase(line.key, key)) continue;
        for (const auto& field : line.fields)
            if (!op(field.c_str())) result = 0;
    }
    return result;
}

}  // namespace

int CInf::ProcessCopyFiles(const char16_t* section) {
    // The result is ignored, since CopyFileSection reports a missing destination itself.
    ReadDestinationDirs();
    return forEachListedSection(Lines(section), u"CopyFiles", [this](const char16_t* s) { return CopyFileSection(s); });
}

int CInf::ProcessDelFiles(const char16_t* section) {
    ReadDestinationDirs();
    return forEachListedSection(Lines(section), u"DelFiles", [this](const char16_t* s) { return DeleteFileSection(s); });
}

int CInf::ProcessRenFiles(const char16_t* section) {
    ReadDestinationDirs();
    return forEachListedSection(Lines(section), u"RenFiles", [this](const char16_t* s) { return RenameFileSection(s); });
}

// ---- Section installation ---------------------------------------------------------------

int CInf::InstallSectionFiles(const char16_t* section, platform::RegistryHive root) {
    if (!m_inf || !section) return 0;
    // Copies come first, then deletions, then renames, so a rename can act on a file that was just
    // copied.
    int result = ProcessCopyFiles(section);
    if (!ProcessDelFiles(section)) result = 0;
    if (!ProcessRenFiles(section)) result = 0;
    platform::RegistryKeyPath registryRoot;
    registryRoot.hive = root;
    // File work is left out of these flags because the three calls above have done it; this pass
    // handles configuration, ini and registry entries.
    std::uint32_t flags = platform::kInfLogConfig | platform::kInfIniFiles | platform::kInfRegistry |
                          platform::kInfIniToRegistry | platform::kInfProfileItems;
    if (platform::machine().installInfSection(m_infPath.str(), section, flags, registryRoot, m_sourceFolder.str()) != 0)
        result = 0;
    return result;
}

int CInf::InstallServices(const char16_t* section) {
    if (!m_inf || !section) return 0;
    std::uint32_t error = platform::machine().installInfServices(m_infPath.str(), section);
    // A service that exists already counts as installed, which allows a repeated install.
    return (error == 0 || error == platform::kErrorServiceExists || error == platform::kErrorDuplicateServiceName) ? 1
                                                                                                                   : 0;
}

int CInf::InstallSoftwareSettings(const char16_t* section) {
    if (!m_inf || !section) return 0;
    char16_t service[256] = {};
    if (!GetServiceName(nullptr, service, 256) || !service[0]) return 0;
    platform::RegistryKeyPath key;
    key.hive = platform::RegistryHive::LocalMachine;
    // The section's relative registry entries go below this key: service "abc" gives
    // Services\abc\Device0. The key is created first because it serves as the root of that
    // install.
    key.path = FormatWide(u"System\\CurrentControlSet\\Services\\%s\\Device%d", service, 0);
    key.access = platform::kRegistryAllAccess;
    platform::Machine& machine = platform::machine();
    if (!machine.createRegistryKey(key)) return 0;
    return machine.installInfSection(m_infPath.str(), section, platform::kInfRegistry, key, m_sourceFolder.str()) == 0
               ? 1
               : 0;
}

// ---- Root device ------------------------------------------------------------------------

int CInf::CreateDevice(std::unique_ptr<platform::RootDevice>& device, const char16_t* deviceName) {
    // Releases what the caller held before, so each failure below leaves the pointer null.
    device.reset();
    if (!m_inf || m_class.IsEmpty() || !deviceName || !*deviceName) return 0;
    platform::Machine& machine = platform::machine();
    std::vector<std::u16string> guids = machine.classGuidsFromName(m_class.str());
    if (guids.empty()) return 0;
    std::uint32_t error = 0;
    // A class name can stand for several GUIDs; the first is used, and m_classGuid plays no part
    // here.
    device = machine.createRootDevice(guids.front(), deviceName, m_infPath.str(), error);
    return device ? 1 : 0;
}

int CInf::InstallDevice(int* reboot) {
    char16_t service[255] = {};
    if (!GetServiceName(nullptr, service, 255) || !service[0]) return 0;
    CStr name(service);
    name.MakeUpper();
    // Upper case matches the name that RootDeviceKeyExists looks for. Service "abc" becomes "ABC"
    // for a virtual device and "LEGACY_ABC" otherwise.
    CStr deviceName = m_virtual ? name : CStr(std::u16string_view(FormatWide(u"LEGACY_%s", name.GetString())));
    std::unique_ptr<platform::RootDevice> device;
    if (!CreateDevice(device, deviceName.GetString())) return 0;
    if (device->install() != 0) return 0;
    bool updateReboot = false;
    // Only a virtual device also has its driver updated, chosen by its first hardware id; without
    // an id the install fails.
    if (m_virtual) {
        std::vector<std::u16string> ids = device->hardwareIds();
        if (ids.empty()) return 0;
        if (!platform::machine().updateDriverForDevices(ids.front(), m_infPath.str(), false, updateReboot)) return 0;
    }
    // Written only on success, so callers set their variable to 0 beforehand.
    if (reboot) *reboot = (device->restartNeeded() || updateReboot) ? 1 : 0;
    return 1;
}

int CInf::InstallDefault(int* reboot) {
    if (!m_inf) return 0;
    if (reboot) *reboot = 0;
    int result = 1;
    for (const auto& section : m_copySections)
        if (!InstallSectionFiles(section.GetString(), platform::RegistryHive::LocalMachine)) result = 0;

    char16_t service[256] = {};
    GetServiceName(nullptr, service, 256);
    CDriverService driver(service);
    bool deviceExists = m_virtual ? driver.RootDeviceExists() != 0 : driver.LegacyDeviceExists() != 0;
    // The device is made only when its key is absent, so a repeated install adds no second one. An
    // INF lacking Class or ClassGUID gets none, and that is not a failure.
    if (!deviceExists && !m_class.IsEmpty() && !m_classGuid.IsEmpty()) {
        int deviceReboot = 0;
        if (!InstallDevice(&deviceReboot)) result = 0;
        // The need is merged into the member, because a file queued earlier may already have asked
        // for a restart.
        if (deviceReboot) m_rebootNeeded = 1;
    }

    for (const auto& section : m_serviceSections)
        if (!InstallServices(section.GetString())) result = 0;
    // Comes after the services, since these settings are written below a service's key.
    for (const auto& section : m_softwareSections)
        if (!InstallSoftwareSettings(section.GetString())) result = 0;
    Finish();
    // A restart is reported only for a full success; after a failed step the caller sees 0 even if
    // moves are queued.
    if (result && reboot) *reboot = m_rebootNeeded ? 1 : 0;
    return result;
}

int CInf::InstallSection(const char16_t* section, int* reboot, int) {
    if (!m_inf || !section) return 0;
    if (reboot) *reboot = 0;
    int result = InstallSectionFiles(section, platform::RegistryHive::LocalMachine);

    char16_t service[256] = {};
    GetServiceName(nullptr, service, 256);
    CDriverService driver(service);
    if (!driver.LegacyDeviceExists() && !m_class.IsEmpty() && !m_classGuid.IsEmpty()) {
        int deviceReboot = 0;
        if (!InstallDevice(&deviceReboot)) result = 0;
        if (deviceReboot) m_rebootNeeded = 1;
    }

    // For section "Install" the services are looked for in "Install.Services", in any case.
    std::u16string services = std::u16string(section) + u".Services";
    for (const auto& name : SectionNames()) {
        if (!platform::equalsNoCase(name, services)) continue;
        const auto* lines = m_inf->section(name);
        bool hasServiceLine = false;
        for (const auto& line : *lines)
            if (platform::equalsNoCase(line.key, u"AddService") || platform::equalsNoCase(line.key, u"DelService"))
                hasServiceLine = true;
        // A services section with neither kind of line is passed over without affecting the
        // result.
        if (!hasServiceLine) continue;
        if (!InstallServices(name.c_str())) result = 0;
        break;
    }

    std::u16string software = std::u16string(section) + u".SoftwareSettings";
    for (const auto& name : m_softwareSections)
        if (containsNoCase(name.str(), software)) {
            if (!InstallSoftwareSettings(software.c_str())) result = 0;
            // Stops at the first match, so the settings are installed at most once.
            break;
        }
    Finish();
    if (result && reboot) *reboot = m_rebootNeeded ? 1 : 0;
    return result;
}
