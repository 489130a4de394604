/*
 * Ties each adapter kind to its scenario name and to the driver interfaces it gets. Both name
 * lookups scan the same table, so the two directions cannot disagree. installDriver adds a kind's
 * own interfaces first, then the two that every kind but None shares.
 */
#include "sim/storage/adapter_kinds.h"

namespace sim::storage {
namespace {

struct KindName {
    AdapterKind kind;
    const char* name;
};

constexpr KindName kKinds[] = {
    {AdapterKind::None, "none"},
    {AdapterKind::CissController, "cissController"},
    {AdapterKind::SisController, "sisController"},
    {AdapterKind::CsmiHba, "csmiHba"},
    {AdapterKind::ScsiPort, "scsiPort"},
    {AdapterKind::NvmeController, "nvmeController"},
};

}  // namespace

// The match is exact and case-sensitive. "none" gives AdapterKind::None, while an unknown name
// gives nullopt, so the caller can tell the two apart.
std::optional<AdapterKind> adapterKindNamed(const std::string& name) {
    for (const KindName& k : kKinds)
        if (name == k.name) return k.kind;
    return std::nullopt;
}

const char* adapterKindName(AdapterKind kind) {
    for (const KindName& k : kKinds)
        if (kind == k.kind) return k.name;
    return "";
}

// Must list the same kinds for which installDriver calls installCsmiInformation.
bool speaksCsmi(AdapterKind kind) { return kind == AdapterKind::CissController || kind == AdapterKind::CsmiHba; }

void installDriver(AdapterModel& adapter, AdapterKind kind, const CsmiIdentity& identity) {
    switch (kind) {
    // Returns instead of breaking, which skips the shared installs below the switch.
    case AdapterKind::None: return;
    case AdapterKind::CissController:
        installCissInterface(adapter);
        installCsmiInformation(adapter, identity);
        break;
    case AdapterKind::SisController: installSisInterface(adapter); break;
    case AdapterKind::CsmiHba:
        installCsmiInformation(adapter, identity);
        installCsmiSas(adapter);
        break;
    case AdapterKind::ScsiPort: installAtaPassThrough(adapter); break;
    case AdapterKind::NvmeController: installNvmeMiniport(adapter); break;
    }
    installScsiPassThrough(adapter);
    installStorageQuery(adapter);
}

}  // namespace sim::storage
