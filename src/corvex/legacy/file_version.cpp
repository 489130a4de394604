/*
 * Fills a version record from given numbers or from a file, and compares records by file version
 * alone. Read clears the record, settles the path, takes size and write time from the file and
 * then asks the machine for the version resource. The file and its resource are read
 * independently, so a record can hold a time without version numbers. The version texts are built
 * from the numeric halves and must be rebuilt when those change.
 */
#include "corvex/legacy/file_version.h"

#include "corvex/legacy/legacy_helpers.h"
#include "corvex/legacy/wide_format.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/wide_host.h"

namespace {

// Days since 1970-01-01 of a calendar date.
std::int64_t daysFromCivil(int y, int m, int d) {
    // January and February count as the end of the previous year, which puts the leap day last in
    // the counted year.
    y -= m <= 2;
    // An era is 400 years; subtracting 399 first makes the division round down for negative years.
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    std::int64_t yoe = y - era * 400;
    // Day of the year counted from 1 March: 1 March gives 0, and 1 January gives (153 * 10 + 2) /
    // 5 = 306.
    std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is what 1970-01-01 gives before the subtraction: 4 eras make 584388 days, plus 135080
    // within the era.
    return era * 146097 + doe - 719468;
}

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kFileTimeEpoch = 116444736000000000ULL;

}  // namespace

CStr FormatVersionHalves(std::uint32_t high, std::uint32_t low) {
    // Each half packs two 16-bit parts: high 0x00050001 and low 0x0A280000 give "5.1.2600.0".
    return CStr(std::u16string_view(FormatWide(u"%d.%d.%d.%d", high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)));
}

CFileVersion::CFileVersion(std::uint32_t productVersionHigh, std::uint32_t productVersionLow,
                           std::uint32_t fileVersionHigh, std::uint32_t fileVersionLow, std::uint32_t timeHigh,
                           std::uint32_t timeLow, const char16_t* companyName, std::uint32_t reserved,
                           std::uint32_t size)
    : m_companyName(companyName),
      m_fileVersionHigh(fileVersionHigh),
      m_fileVersionLow(fileVersionLow),
      m_productVersionHigh(productVersionHigh),
      m_productVersionLow(productVersionLow),
      m_timeHigh(timeHigh),
      m_timeLow(timeLow),
      m_reserved(reserved),
      m_size(size) {
    m_fileVersion = FormatVersionHalves(fileVersionHigh, fileVersionLow);
    m_productVersion = FormatVersionHalves(productVersionHigh, productVersionLow);
}

void CFileVersion::Clear() { *this = CFileVersion(); }

void CFileVersion::Read(const char16_t* path) {
    Clear();
    std::u16string p = path ? path : u"";
    bool rooted = !p.empty() && (p[0] == u'\\' || p[0] == u'/');
    if (!p.empty() && !rooted && (p.size() < 2 || p[1] != u':')) {
        char16_t folder[kLegacyPathChars] = {};
        GetModuleDirectory(folder, kLegacyPathChars);
        p = std::u16string(folder) + u"\\" + p;
    }
    m_path = CStr(std::u16string_view(p));
    if (p.empty()) return;

    // 1. Size and last write time (as local file time).
    // A simulated machine may keep the file in a folder of its own.
    std::optional<std::int64_t> written;
    std::u16string host = platform::machine().hostPath(p);
    // Opened without waiting, and only a regular file: its size is the
    // open file's.
    const platform::OpenedFile file =
        platform::openRegularFileWide(host, platform::FileUse::Read, platform::FileLinks::Followed);
    if (file.file) {
        platform::closeFile(file.file);
        // Keeps the low 32 bits, so a file of 4 GB plus one byte reports size 1.
        m_size = static_cast<std::uint32_t>(file.size & 0xFFFFFFFF);
        written = platform::lastWriteTimeWide(host);
    }
    platform::LocalTime local{};
    if (written) {
        local = platform::localTime(*written);
        // The local clock reading is counted as if it were UTC, which makes the stored value local
        // file time. Midnight on 1970-01-02 gives 86400 seconds, each worth 10,000,000 units.
        std::int64_t seconds = daysFromCivil(local.year, local.month, local.day) * 86400 + local.hour * 3600 +
                               local.minute * 60 + local.second;
        std::uint64_t fileTime = kFileTimeEpoch + static_cast<std::uint64_t>(seconds) * 10000000ULL;
        m_timeHigh = static_cast<std::uint32_t>(fileTime >> 32);
        m_timeLow = static_cast<std::uint32_t>(fileTime);
    }

    // 2. and 3. The version resource.
    auto resource = platform::machine().versionResource(p);
    // Without a resource the size and numeric time stay, but the date, time and version texts
    // remain empty.
    if (!resource) return;
    m_fileVersionHigh = resource->fileVersionMs;
    m_fileVersionLow = resource->fileVersionLs;
    m_productVersionHigh = resource->productVersionMs;
    m_productVersionLow = resource->productVersionLs;
    if (resource->companyName) m_companyName = CStr(std::u16string_view(*resource->companyName));
    if (resource->internalName) m_internalName = CStr(std::u16string_view(*resource->internalName));

    // 4. The texts.
    m_productVersion = FormatVersionHalves(m_productVersionHigh, m_productVersionLow);
    m_fileVersion = FormatVersionHalves(m_fileVersionHigh, m_fileVersionLow);
    if (written) {
        m_date = CStr(std::u16string_view(FormatWide(u"%d/%d/%04d", local.month, local.day, local.year)));
        m_time = CStr(std::u16string_view(FormatWide(u"%02d:%02d", local.hour, local.minute)));
    }
}

int CFileVersion::HasVersion() const {
    // A write time alone is enough for 1.
    return (m_fileVersionHigh || m_fileVersionLow || m_productVersionHigh || m_productVersionLow || m_timeHigh ||
            m_timeLow)
               ? 1
               : 0;
}

CStr CFileVersion::GetFileVersionText() const { return HasVersion() ? m_fileVersion : CStr(); }

int CFileVersion::IsSameVersion(const CFileVersion& other) const {
    return (m_fileVersionHigh == other.m_fileVersionHigh && m_fileVersionLow == other.m_fileVersionLow) ? 1 : 0;
}

int CFileVersion::IsNewerThan(const CFileVersion& other) const {
    if (m_fileVersionHigh != other.m_fileVersionHigh) return m_fileVersionHigh > other.m_fileVersionHigh ? 1 : 0;
    return m_fileVersionLow > other.m_fileVersionLow ? 1 : 0;
}
