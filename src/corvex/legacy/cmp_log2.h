#pragma once
// CCmpLog2: the legacy setup logs. The main log "tvksetup.log" and the
// optional verbose log (time-stamped, source-tagged lines) live in
// "%systemdrive%\tvksystem\log\"; every write appends at the end of the file.
//
// Levels (first argument of Write):   main log   verbose log
//   0                                 written    -
//   1                                 -          with header
//   2                                 -          without header
//   3                                 written    with header
//   4                                 written    without header
// Kinds: 0 plain, 1 warning, 2 error, 3 critical.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "corvex/legacy/legacy_helpers.h"
#include "corvex/legacy/wide_format.h"

// The source file and line of the caller, for level 1 and 3 lines.
#define CMPLOG_HERE u"" __FILE__, __LINE__

enum : int {
    kLogKindPlain = 0,
    kLogKindWarning = 1,
    kLogKindError = 2,
    kLogKindCritical = 3,
};

constexpr int kLogOpenFailed = 103;

class CCmpLog2 {
public:
    CCmpLog2();
    virtual ~CCmpLog2();
    CCmpLog2(const CCmpLog2&) = delete;
    CCmpLog2& operator=(const CCmpLog2&) = delete;

    // Enables the verbose log as the log folder followed by name, and puts
    // the full name in CMPLOG2_VERBOSE_FILENAME; 1 when the variable was set.
    virtual int SetVerboseFileName(const char16_t* name);
    // Enables the verbose log when it has a name.
    virtual void EnableVerbose();
    virtual int IsVerboseEnabled() const { return m_verbose ? 1 : 0; }
    // Creates the log folder and opens the logs; 0, or kLogOpenFailed (also
    // when a log's path did not fit its buffer).
    virtual int Open();
    virtual void Close();

    // Formats the message (wide printf rules) and writes it.
    template <class... Args>
    void Write(int level, int kind, const char16_t* source, int line, const char16_t* format, const Args&... args) {
        WriteText(level, kind, source, line, FormatWide(format ? format : u"", args...));
    }
    // Writes an already formatted message: the text is data, never a format.
    virtual void WriteText(int level, int kind, const char16_t* source, int line, std::u16string_view message);

    // A log path that does not fit its 260-character buffer is left empty and
    // nothing is written to it; this names the first such path (empty when
    // every path fits). Without a system drive, or with one that is not
    // there or leaves the log folder relative to the working folder, no path
    // is set and this says so. Judged when the object is made, which makes
    // nothing: the machine's run lock asks it before it makes its file.
    const std::u16string& GetPathError() const { return m_pathError; }

    // 1 while the main log is open and has taken every text written to it.
    int IsMainLogWritten() const { return m_main && !m_mainFailed ? 1 : 0; }

    const char16_t* GetLogFolder() const { return m_logFolder; }
    const char16_t* GetMainLogName() const { return m_mainName; }
    const char16_t* GetVerboseLogName() const { return m_verboseName; }

private:
    // False when the file did not take the whole text.
    static bool Append(std::FILE* file, std::u16string_view text);
    // Copies path into buffer; false (buffer empty, the error recorded) when
    // it does not fit.
    bool SetPath(char16_t (&buffer)[kLegacyPathChars], const std::u16string& path);

    std::uint32_t m_verbose = 0;
    char16_t m_logFolder[kLegacyPathChars] = {};
    std::FILE* m_main = nullptr;
    bool m_mainFailed = false;  // a text did not reach the main log
    char16_t m_mainName[kLegacyPathChars] = {};
    std::FILE* m_verboseFile = nullptr;
    char16_t m_verboseName[kLegacyPathChars] = {};
    std::u16string m_pathError;
};
