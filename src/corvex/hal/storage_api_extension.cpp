// The attribute cache of the storage API bridge, and the creation of the
// one bridge of the process.
#include "corvex/hal/storage_api_extension.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "corvex/runtime/common_lock.h"
#include "corvex/runtime/text_helpers.h"
#include "varn/core/device.h"

namespace hal {
namespace {

// Puts a per-device attribute cache in front of the StorageApiVarn reads and holds the pointer
// through which the process reaches its bridge. GetAttribute answers from the cache, otherwise
// fetches the value and stores it, and remembers reads that came back empty until the library's
// attribute generation changes. Failed commands met while fetching are noted by label, with their
// answers, and can be queried per device. The refresh, reenumerate and reread calls drop cached
// values, empty marks and failure notes before they go to the devices, so later reads start
// afresh.
StorageApiExtension<StorageApiVarn>*& published() {
    static StorageApiExtension<StorageApiVarn>* bridge = nullptr;
    return bridge;
}

}  // namespace

using Extension = StorageApiExtension<StorageApiVarn>;

// Publishes the bridge only once its constructor has finished, so instance() gives null until then
// and never a half-built object.
Extension* Extension::createInstance() {
    auto* bridge = new Extension();
    published() = bridge;
    return bridge;
}

Extension* Extension::instance() { return published(); }

Extension::StorageApiExtension() = default;

// A bridge built from a binding table is not published; only createInstance does that.
Extension::StorageApiExtension(std::span<const Binding> table) : StorageApiVarn(table) {}

Extension::~StorageApiExtension() {
    // The check keeps a bridge that is not the published one from withdrawing another that is
    // still in use.
    if (published() == this) published() = nullptr;
}

// Gives an empty string both for a value that is absent and for one stored empty; GetAttribute
// treats the two alike. Using find avoids creating entries for devices that were merely asked
// about.
std::string Extension::cached(const std::string& uniqueId, const std::string& key) const {
    auto device = attributeCache.find(uniqueId);
    if (device == attributeCache.end()) return std::string();
    auto entry = device->second.find(key);
    return entry == device->second.end() ? std::string() : entry->second;
}

// A mark holds only for the generation it was made in: one noted at generation 5 stops new reads
// while the counter is 5 and lapses at 6. Lapsed marks stay in the map until overwritten or
// cleared.
bool Extension::knownMissing(const std::string& uniqueId, const std::string& key) const {
    auto device = missingAttributes.find(uniqueId);
    if (device == missingAttributes.end()) return false;
    auto entry = device->second.find(key);
    return entry != device->second.end() && entry->second == Core::attributeGeneration();
}

void Extension::store(const std::string& uniqueId, const std::string& key, const std::string& value) {
    attributeCache[uniqueId][key] = value;
}

// Returns a copy, so the caller's value outlives the lock. readType calls back into this method
// with the lock held, so the lock has to allow nesting on one thread.
std::string Extension::GetAttribute(const std::string& uniqueId, const std::string& key) {
    Corvex::CommonLock lock(this);
    if (key.empty()) {
        std::vector<std::string> unset;
        // An empty key carries no name, so the message lists the registered identifiers whose text
        // is still empty as the likely candidates.
        for (const auto& [name, text] : identifierRegistry)
            if (text.empty()) unset.push_back(name);
        throw InvalidAttributeIdentiferException(__FILE__, __LINE__)
            << "Attribute uninitialized. "
            << "May have asked for: " << Corvex::join(unset, ",");
    }
    if (!cached(uniqueId, key).empty()) {
        ++cacheHits;
    } else {
        ++cacheMisses;
        // External attributes bypass the empty marks, so one that stays empty is fetched again on
        // each read. The type key is kept out of this branch because it needs readType.
        if (key != AttrType && IsExternalAttribute(key)) {
            fetchExternalAttribute(uniqueId, key);
        } else if (!knownMissing(uniqueId, key)) {
            // Taken before the library is asked: a change after it makes
            // the next read ask again.
            const std::uint64_t generation = Core::attributeGeneration();
            if (key == AttrType) {
                readType(uniqueId, key);
            } else {
                store(uniqueId, key, StorageApiVarn::GetAttribute(uniqueId, key));
            }
            if (cached(uniqueId, key).empty()) missingAttributes[uniqueId][key] = generation;
        }
    }
    // Indexing creates an empty entry when nothing was stored, and such entries count in the
    // statistics.
    return attributeCache[uniqueId][key];
}

// Replaces the plain HBA type with a finer one: CSMI and NVMe adapters report their adapter type
// as the type, any other adapter the generic value. Other device types are kept as read.
void Extension::readType(const std::string& uniqueId, const std::string& key) {
    const std::string type = StorageApiVarn::GetAttribute(uniqueId, key);
    // Stored before the adapter type is asked for, so a lookup of this device's type during that
    // nested read finds a value in the cache instead of coming back here.
    store(uniqueId, key, type);
    if (type != HbaAttrNameType) return;
    const std::string adapterType = GetAttribute(uniqueId, HbaAttrAdapterType);
    if (adapterType == HbaAttrAdapterTypeValueCsmi || adapterType == HbaAttrAdapterTypeValueNVMe) {
        store(uniqueId, key, adapterType);
    } else {
        store(uniqueId, key, HbaAttrAdapterTypeValueGeneric);
    }
}

// Reads the leading decimal digits: "512 B" gives 512. Empty text, text without a leading number
// and a value too large for 64 bits all give 0, so 0 alone does not prove that the attribute holds
// a zero.
std::uint64_t Extension::attributeAsNumber(const std::string& uniqueId, const std::string& key) {
    std::istringstream text(GetAttribute(uniqueId, key));
    std::uint64_t number = 0;
    if (!(text >> number)) return 0;
    return number;
}

std::vector<std::string> Extension::GetFailedAttributeReads(const std::string& uniqueId) {
    Corvex::CommonLock lock(this);
    auto found = failedReads.find(uniqueId);
    return found == failedReads.end() ? std::vector<std::string>() : found->second;
}

std::vector<std::string> Extension::GetRefusedAttributeReads(const std::string& uniqueId) {
    Corvex::CommonLock lock(this);
    auto found = refusedReads.find(uniqueId);
    return found == refusedReads.end() ? std::vector<std::string>() : found->second;
}

std::string Extension::GetFailedAttributeReadAnswer(const std::string& uniqueId, const std::string& read) {
    Corvex::CommonLock lock(this);
    auto device = failedReadAnswers.find(uniqueId);
    if (device == failedReadAnswers.end()) return std::string();
    auto found = device->second.find(read);
    return found == device->second.end() ? std::string() : found->second;
}

RequestAnswer Extension::GetFailedAttributeReadRequest(const std::string& uniqueId, const std::string& read) {
    Corvex::CommonLock lock(this);
    auto device = failedReadRequests.find(uniqueId);
    if (device == failedReadRequests.end()) return {};
    auto found = device->second.find(read);
    return found == device->second.end() ? RequestAnswer() : found->second;
}

// Must run before another command is sent, since it takes the answer from lastFailure() and
// lastAnswer(). The list pointers may be null, in which case the label is not listed but its
// answer is still noted.
void Extension::noteFailedCommand(const std::string& label, bool refused) {
    std::vector<std::string>* kept = refused ? fetchRefusals : fetchFailures;
    if (kept != nullptr) kept->push_back(label);
    // The answer the command's failure named ("<label> failed: <answer>").
    const std::string named = label + " failed: ";
    // With label "Read X" and failure text "Read X failed: timeout", the answer kept is "timeout".
    // If the text belongs to another command, the old entry is erased so that a stale answer is
    // not paired with this failure.
    if (lastFailure().compare(0, named.size(), named) == 0)
        fetchAnswers[label] = lastFailure().substr(named.size());
    else
        fetchAnswers.erase(label);
    // Its facts, as its sender kept them.
    if (!lastAnswer().answer.empty() && lastFailure().compare(0, label.size(), label) == 0)
        fetchRequests[label] = lastAnswer();
    else
        fetchRequests.erase(label);
}

// Notes a read whose reply was too short. If 512 bytes were asked for and 100 came, the request is
// kept as "cut" with 100 bytes; if all 512 came, only the general failure note remains.
void Extension::noteCutRead(const std::string& label, std::uint64_t asked) {
    noteFailedCommand(label);
    // A reply that came whole with what the read needs missing is no cut
    // one: no answer is named for it.
    if (lastReceivedBytes() >= asked) return;
    RequestAnswer cut;
    nameRequest(cut, label);
    cut.answer = "cut";
    cut.bytes = lastReceivedBytes();
    // Comes after noteFailedCommand, which sets or erases the same entry and would otherwise undo
    // this one.
    fetchRequests[label] = cut;
}

// The four maps describe the same reads and are dropped together, so no answer outlives the
// failure it belongs to.
void Extension::forgetReads(const std::string& uniqueId) {
    failedReads.erase(uniqueId);
    refusedReads.erase(uniqueId);
    failedReadAnswers.erase(uniqueId);
    failedReadRequests.erase(uniqueId);
}

void Extension::forgetReads() {
    failedReads.clear();
    refusedReads.clear();
    failedReadAnswers.clear();
    failedReadRequests.clear();
}

// The lock covers both the clearing and the refresh, so no other locked read can refill the cache
// with old values in between.
void Extension::Refresh() {
    Corvex::CommonLock lock(this);
    attributeCache.clear();
    missingAttributes.clear();
    forgetReads();
    refreshDevice(rootDevice);
}

void Extension::Refresh(const std::string& uniqueId) {
    Corvex::CommonLock lock(this);
    attributeCache[uniqueId].clear();
    // Needed besides clearing the cache: if the generation has not moved, a remaining mark would
    // keep GetAttribute from asking again.
    missingAttributes.erase(uniqueId);
    forgetReads(uniqueId);
    refreshDevice(findLibraryDevice(uniqueId));
}

void Extension::Reenumerate() {
    Corvex::CommonLock lock(this);
    attributeCache.clear();
    missingAttributes.clear();
    forgetReads();
    // The qualified name selects the base class version; without it this method would call itself
    // endlessly.
    StorageApiVarn::Reenumerate();
}

void Extension::Reenumerate(const std::string& uniqueId) {
    Corvex::CommonLock lock(this);
    attributeCache[uniqueId].clear();
    missingAttributes.erase(uniqueId);
    forgetReads(uniqueId);
    reenumerateDevice(findLibraryDevice(uniqueId));
}

bool Extension::RereadDevice(const std::string& uniqueId, std::string& failures) {
    Corvex::CommonLock lock(this);
    attributeCache[uniqueId].clear();
    missingAttributes.erase(uniqueId);
    forgetReads(uniqueId);
    return StorageApiVarn::RereadDevice(uniqueId, failures);
}

void Extension::dumpAttributeCache(std::string& text) {
    text.clear();
    // The first pass finds the widest "[id][key]" prefix, the 4 being its brackets: id "A1" and
    // key "Size" need 10. As no prefix is wider, the unsigned subtraction that pads each line
    // cannot wrap.
    std::size_t width = 0;
    for (const auto& [uniqueId, entries] : attributeCache)
        for (const auto& [key, value] : entries) width = std::max(width, uniqueId.size() + key.size() + 4);
    std::vector<std::string> lines;
    for (const auto& [uniqueId, entries] : attributeCache) {
        for (const auto& [key, value] : entries) {
            std::string line = "[" + uniqueId + "][" + key + "]";
            line.append(width - line.size(), ' ');
            lines.push_back(line + " => " + value);
        }
    }
    // Sorting makes the dump independent of the order in which the maps are walked, so two dumps
    // can be compared.
    std::sort(lines.begin(), lines.end());
    text = Corvex::join(lines, "\n");
}

// The size counts the characters of the values only, not ids, keys or map overhead. The hit and
// miss counters run on across refreshes, while the other figures describe the present cache.
std::string Extension::attributeCacheStatistics() {
    std::size_t attributes = 0;
    std::size_t bytes = 0;
    for (const auto& [uniqueId, entries] : attributeCache) {
        attributes += entries.size();
        for (const auto& [key, value] : entries) bytes += value.size();
    }
    std::ostringstream text;
    text << "Devices with cached attributes: " << attributeCache.size() << "\n"
         << "Total cached attributes:        " << attributes << "\n"
         << "Total cache size (B):           " << bytes << "\n"
         << "Cache hits:                     " << cacheHits << "\n"
         << "Cache misses:                   " << cacheMisses << "\n";
    return text.str();
}

}  // namespace hal
