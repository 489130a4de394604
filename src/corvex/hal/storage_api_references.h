#pragma once
// What the installer publishes for the storage API before it creates it:
// its option parser, its API log, the bridge trace stream and the stream
// that receives copies of failed library operations. None is owned here; a
// null pointer leaves out what it serves. Set by the hardware inventory on
// the host thread before the storage API object exists, and cleared before
// the installer goes.
namespace Corvex {
class LogStreamBase;
class OptionParser;
}  // namespace Corvex

namespace hal {

struct StorageApiReferences {
    // The command line; its "api-verbose-log" option switches the storage
    // library's debug log on.
    Corvex::OptionParser* options = nullptr;
    // Receives the "Debug Mask option:" line at library start-up.
    Corvex::LogStreamBase* apiLog = nullptr;
    // The bridge trace (the component log file).
    Corvex::LogStreamBase* trace = nullptr;
    // Copies of failed library operation returns (the setup log).
    Corvex::LogStreamBase* failureCopy = nullptr;
};

// The process-wide references.
inline StorageApiReferences& storageApiReferences() {
    static StorageApiReferences references;
    return references;
}

}  // namespace hal
