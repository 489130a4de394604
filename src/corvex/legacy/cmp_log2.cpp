#include "corvex/legacy/cmp_log2.h"

#include <optional>

#include "corvex/runtime/text_helpers.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/wide_host.h"

namespace {

const char16_t* kindPrefix(int kind) {
    switch (kind) {
    case kLogKindWarning: return u"**WARNING** - ";
    case kLogKindError: return u"**ERROR** - ";
    case kLogKindCritical: return u"**CRITICAL** - ";
    default: return u"";
    }
}

const char16_t* headerPattern(int kind) {
    switch (kind) {
    case kLogKindWarning: return u"[%s]::%s[%d] **WARNING** - ";
    case kLogKindError: return u"[%s]::%s[%d] **ERROR** - ";
    case kLogKindCritical: return u"[%s]::%s[%d] **CRITICAL** - ";
    default: return u"[%s]::%s[%d] ";
    }
}

}  // namespace

CCmpLog2::CCmpLog2() {
    // Without a system drive the folder would be "\tvksystem\log" at the
    // root, or, left unexpanded, a folder named "%systemdrive%" in the
    // working directory (the package): no log path at all then.
    const std::optional<std::u16string> drive = platform::getEnvWide(u"systemdrive");
    if (!drive || drive->empty()) {
        m_pathError = u"The environment variable systemdrive is empty or not set: the logs have no folder "
                      u"(%systemdrive%\\tvksystem\\log)";
        return;
    }
    const std::u16string folder = platform::expandEnvironmentStringsWide(u"%systemdrive%\\tvksystem\\log\\");
    // A drive that leaves a relative folder ("C:" where paths have no
    // drives, ".", a bare name) would put the logs below the working
    // directory, which is the package.
    // The variable's text is shown with its control characters escaped.
    auto shownText = [](const std::u16string& text) {
        return platform::fromUtf8(Corvex::escapeControlCharacters(platform::toUtf8(text)));
    };
    if (!platform::isAbsolutePath(platform::toUtf8(folder))) {
        m_pathError = u"The environment variable systemdrive is not an absolute path (" + shownText(*drive) +
                      u"): the logs would go below the working folder (" +
                      shownText(folder.substr(0, folder.size() - 1)) + u")";
        return;
    }
    // The folder is the one the variable spells, or none: a text the paths
    // would read otherwise (a "\" that splits a name, bytes the wide paths
    // cannot spell) would put the logs in another folder, or in two.
    const std::string narrow = platform::getEnv("systemdrive").value_or("");
    const std::string fault = platform::foreignPathTextFault(narrow);
    if (!fault.empty()) {
        // Text that is not UTF-8 is not repeated.
        const std::u16string shown = platform::isValidUtf8(narrow) ? u" (" + shownText(*drive) + u")" : std::u16string();
        m_pathError = u"The environment variable systemdrive cannot name the logs' folder" + shown + u": " +
                      platform::fromUtf8(fault);
        return;
    }
    SetPath(m_logFolder, folder);
    SetPath(m_mainName, folder + u"tvksetup.log");
    if (auto name = platform::getEnvWide(u"CMPLOG2_VERBOSE_FILENAME")) {
        SetPath(m_verboseName, *name);
        m_verbose = 1;
    } else {
        SetPath(m_verboseName, folder + u"tvksetup.verbose.log");
    }
    // The drive is there, or no log is named: the log folder and its parent
    // are made below the drive, never the drive itself.
    const std::string missing = m_pathError.empty() ? platform::folderFault(narrow + "\\") : std::string();
    if (!missing.empty()) {
        m_pathError = u"The environment variable systemdrive names a drive that is not there (" + shownText(*drive) + u"): " +
                      platform::widenProductText(missing);
        m_logFolder[0] = m_mainName[0] = m_verboseName[0] = 0;
    }
}

bool CCmpLog2::SetPath(char16_t (&buffer)[kLegacyPathChars], const std::u16string& path) {
    if (CopyBounded(buffer, kLegacyPathChars, path.c_str()) == kCopyOk) return true;
    // A cut path would name another file, maybe in another folder: none.
    buffer[0] = 0;
    if (m_pathError.empty()) {
        m_pathError = u"Log path longer than 259 characters: " + path;
    }
    return false;
}

CCmpLog2::~CCmpLog2() { Close(); }

int CCmpLog2::SetVerboseFileName(const char16_t* name) {
    m_verbose = 1;
    if (!m_logFolder[0] || !SetPath(m_verboseName, std::u16string(m_logFolder) + (name ? name : u""))) return 0;
    return platform::setEnvWide(u"CMPLOG2_VERBOSE_FILENAME", m_verboseName) ? 1 : 0;
}

void CCmpLog2::EnableVerbose() {
    if (m_verboseName[0]) m_verbose = 1;
}

int CCmpLog2::Open() {
    CreateDirectoryPath(m_logFolder);
    // Appended to, never truncated; opened without waiting, never through
    // a symbolic link, and only when a regular file (created exclusively
    // when missing).
    auto openLog = [](const char16_t* name) {
        return platform::openRegularFileWide(name, platform::FileUse::Append, platform::FileLinks::NotFollowed).file;
    };
    if (m_mainName[0] && !m_main) {
        m_main = openLog(m_mainName);
        if (!m_main) return kLogOpenFailed;
    }
    if (m_verbose && m_verboseName[0] && !m_verboseFile) {
        m_verboseFile = openLog(m_verboseName);
        if (!m_verboseFile) return kLogOpenFailed;
    }
    // A log whose path did not fit stays closed.
    return m_pathError.empty() ? 0 : kLogOpenFailed;
}

void CCmpLog2::Close() {
    if (m_main) platform::closeFile(m_main);
    if (m_verboseFile) platform::closeFile(m_verboseFile);
    m_main = nullptr;
    m_verboseFile = nullptr;
}

bool CCmpLog2::Append(std::FILE* file, std::u16string_view text) {
    if (!file || text.empty()) return true;
    std::string bytes = platform::toAnsi(text);
    // Opened for appending: every write lands at the current end of the file.
    const bool written = platform::writeFile(file, bytes.data(), bytes.size()) == bytes.size();
    return std::fflush(file) == 0 && written;
}

void CCmpLog2::WriteText(int level, int kind, const char16_t* source, int line, std::u16string_view message) {
    if (level < 0 || level > 4) return;
    if (level == 0 || level == 3 || level == 4) {
        std::u16string text = kindPrefix(kind);
        text += message;
        if (!Append(m_main, text)) m_mainFailed = true;
    }
    if (level >= 1 && m_verboseFile) {
        std::u16string text;
        if (level == 1 || level == 3) {
            char16_t time[256] = {};
            GetLocalTimeText(time, 256);
            std::u16string_view path = source ? std::u16string_view(source) : std::u16string_view();
            std::size_t slash = path.find_last_of(u"\\/");
            std::u16string file(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
            text = FormatWide(headerPattern(kind), time, file, line);
        } else {
            text = kindPrefix(kind);
        }
        text += message;
        Append(m_verboseFile, text);
    }
}
