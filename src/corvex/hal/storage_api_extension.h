#pragma once
// The storage API bridge the component creates: the library bridge with an
// attribute cache in front of its attribute read. Repeated reads cost one
// map lookup; the type of a host bus adapter reads as its adapter type
// (generic, CSMI or NVMe); the attributes the library does not publish are
// fetched by commands (the external attribute fetchers), which store what
// they learn in the same cache. Refresh and reenumeration empty the cache
// (one device's entries, or all).
//
// An entry whose value is the empty text counts as not cached: a read that
// learnt nothing asks again next time. A library attribute that the device
// lacks is remembered as missing, with the library's attribute generation
// of the read, so that the next read of it (still a miss) asks the library
// again only once the library has changed or a refresh or reenumeration
// has emptied the entry: the answers stay those of asking each time.
// External attributes are fetched again each time, commands and all.
//
// Every operation holds the bridge lock, which the cached read takes again
// while a fetcher sends its commands; the two diagnostics read without it
// and are meant for a quiescent bridge.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "corvex/hal/storage_api_varn.h"
#include "corvex/runtime/runtime_exception_base.h"

namespace hal {

template <class Api>
class StorageApiExtension;

template <>
class StorageApiExtension<StorageApiVarn> : public StorageApiVarn {
public:
    CORVEX_RUNTIME_EXCEPTION(InvalidAttributeIdentiferException, Corvex::RuntimeExceptionBase,
                             "Invalid/uninitialized attribute identifier");

    using Cache = std::map<std::string, std::map<std::string, std::string>>;

    // Creates the one bridge of the process (the library starts inside) and
    // publishes it; a failed start-up passes its exception on and publishes
    // nothing.
    static StorageApiExtension* createInstance();
    // The published bridge; null before createInstance and after its
    // deletion.
    static StorageApiExtension* instance();

    StorageApiExtension();
    ~StorageApiExtension() override;

    // The cached read; an empty key throws InvalidAttributeIdentiferException.
    std::string GetAttribute(const std::string& uniqueId, const std::string& key) override;
    void Refresh() override;
    void Refresh(const std::string& uniqueId) override;
    void Reenumerate() override;
    void Reenumerate(const std::string& uniqueId) override;
    bool RereadDevice(const std::string& uniqueId, std::string& failures) override;

    // The cached value as an unsigned decimal number; 0 when it does not
    // start with one.
    std::uint64_t attributeAsNumber(const std::string& uniqueId, const std::string& key);
    // The commands that failed in the device's fetches since its entries
    // were last emptied (a fetch within a fetch counts for both).
    std::vector<std::string> GetFailedAttributeReads(const std::string& uniqueId) override;
    std::vector<std::string> GetRefusedAttributeReads(const std::string& uniqueId) override;
    std::string GetFailedAttributeReadAnswer(const std::string& uniqueId, const std::string& read) override;
    RequestAnswer GetFailedAttributeReadRequest(const std::string& uniqueId, const std::string& read) override;

    // Diagnostics: "[id][key]" lines with their values, sorted; and five
    // lines of counts (devices, attributes, bytes, hits, misses).
    virtual void dumpAttributeCache(std::string& text);
    virtual std::string attributeCacheStatistics();

    std::uint32_t getCacheHits() const { return cacheHits; }
    std::uint32_t getCacheMisses() const { return cacheMisses; }

protected:
    // The standard binding over a table of the caller's (tests).
    explicit StorageApiExtension(std::span<const Binding> table);

    // The external attribute fetch: sends the commands for the key's family
    // and stores every attribute of the family it learns.
    void fetchExternalAttribute(const std::string& uniqueId, const std::string& key);

    // Keeps the command for the fetch under way, if any.
    void noteFailedCommand(const std::string& label, bool refused = false) override;
    // Keeps a read of the fetch under way that came back with fewer bytes
    // than it asked for: a reply cut to the bytes that came.
    void noteCutRead(const std::string& label, std::uint64_t asked);

private:
    // The cached read of the type: a host bus adapter's becomes its adapter
    // type.
    void readType(const std::string& uniqueId, const std::string& key);
    void store(const std::string& uniqueId, const std::string& key, const std::string& value);
    // The cache entry as it stands, without fetching.
    std::string cached(const std::string& uniqueId, const std::string& key) const;
    // The library lacked the attribute when last asked and has not changed
    // since.
    bool knownMissing(const std::string& uniqueId, const std::string& key) const;
    // The dispatch of fetchExternalAttribute to the key's fetcher.
    void fetchExternalAttributeOf(const std::string& uniqueId, const std::string& key);
    int externalFetchType(const std::string& uniqueId);
    enum class DriveInterface { Other, Sas, Sata, Nvme };
    DriveInterface driveInterface(const std::string& uniqueId);

    // The fetchers, one per family of attributes.
    void fetchControllerFlashFlags(const std::string& uniqueId, const std::string& key);
    void fetchDriveImmediate(const std::string& uniqueId, const std::string& key);
    void fetchDeferredFirmware(const std::string& uniqueId, const std::string& key);
    void fetchInquiryAttributes(const std::string& uniqueId, const std::string& key, int type);
    void fetchAtaFirmware(const std::string& uniqueId);
    void fetchGplLogDirectory(const std::string& uniqueId, const std::string& key);
    void fetchSmartLogDirectory(const std::string& uniqueId, const std::string& key);
    void fetchDownloadProperties(const std::string& uniqueId, const std::string& key);
    void fetchModePageDownloadFlags(const std::string& uniqueId, const std::string& key);
    void fetchExtendedInquiry(const std::string& uniqueId, const std::string& key);
    void fetchWriteBufferModes(const std::string& uniqueId, const std::string& key);
    bool readAtaDownloadCapabilities(const std::string& uniqueId, std::uint32_t& flags);

    std::uint32_t cacheHits = 0;
    std::uint32_t cacheMisses = 0;
    Cache attributeCache;
    // The library attributes found missing, by unique id and key, with the
    // library's attribute generation before that read.
    std::map<std::string, std::map<std::string, std::uint64_t>> missingAttributes;
    // The commands that failed in each device's fetches, and those the
    // device refused as ones it does not offer, emptied with its entries;
    // and those of the fetch under way (null outside one).
    std::map<std::string, std::vector<std::string>> failedReads, refusedReads;
    std::vector<std::string>* fetchFailures = nullptr;
    std::vector<std::string>* fetchRefusals = nullptr;
    // The answer of each failed read, by device and read, and that of the
    // last failed command of each name of the fetch under way.
    std::map<std::string, std::map<std::string, std::string>> failedReadAnswers;
    std::map<std::string, std::string> fetchAnswers;
    // The same as facts: the request and the answer its sender saw.
    std::map<std::string, std::map<std::string, RequestAnswer>> failedReadRequests;
    std::map<std::string, RequestAnswer> fetchRequests;
    // Empties what the device's fetches (every device's: all) met.
    void forgetReads(const std::string& uniqueId);
    void forgetReads();
};

}  // namespace hal
