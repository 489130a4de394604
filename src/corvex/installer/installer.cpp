#include "corvex/installer/installer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvex/image/firmware_file_finder.h"
#include "corvex/devices/flash_device_base.h"
#include "corvex/installer/installer_step.h"
#include "corvex/installer/storage_identifier.h"
#include "corvex/installer/support_filter.h"
#include "corvex/installer/tarvo_status.h"
#include "corvex/legacy/base_component.h"
#include "corvex/legacy/package_file.h"
#include "corvex/legacy/tvk_xml_reader.h"
#include "corvex/runtime/component_logger.h"
#include "corvex/runtime/directory.h"
#include "corvex/xml/discovery_xml_handler.h"
#include "corvex/runtime/file_handler.h"
#include "corvex/runtime/package_entry.h"
#include "corvex/runtime/text_helpers.h"
#include "platform/files.h"
#include "platform/text.h"

namespace Corvex {
namespace {

// The label of this build; the build number is the number at its end.
const char kBuildLabel[] = "CORVEX-FW-1.0-B0001";

// The storage library's version, shown in the banner.
const char kLibraryVersion[] = "6.30.8.0";

// Why a timed log name could not be made: it is formatted into 512 bytes.
const char kLongLogNameDetail[] = ": the log folder and component name take more than 511 characters";

// Makes every folder of path ("\" or "/" separated) that is missing. When
// path is no folder in the end, answers the system's reason for the first
// folder on its way that could not be made after the last one that stands
// (the folders below it then cannot be made either; a drive such as "C:"
// is refused but stands), or the empty text.
std::string createFolders(const std::string& path) {
    std::string failure;
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '\\' || path[i] == '/') {
            const std::string prefix = path.substr(0, i);
            if (prefix.empty()) continue;
            std::string reason;
            if (platform::pathExists(prefix) || platform::createDirectory(prefix, reason)) {
                failure.clear();
            } else if (failure.empty()) {
                failure = reason;
            }
        }
    }
    return platform::isDirectory(path) ? std::string() : failure;
}

// An element the package file may hold once, standing again.
struct RepeatedElement {
    std::string path;  // from the document element, as IsSinglePackageElement spells it
    unsigned long firstLine = 0;
    unsigned long line = 0;
};

// The first repeated single element below element, which stands at path.
std::optional<RepeatedElement> findRepeatedSingle(const Xml::XmlHandlerElement& element, const std::string& path) {
    std::vector<const Xml::XmlHandlerElement*> seen;
    for (const Xml::XmlHandlerElement* child : element.getChildren()) {
        const std::string name = child->getName();
        const std::string below = path.empty() ? name : path + "/" + name;
        if (IsSinglePackageElement(path, name)) {
            for (const Xml::XmlHandlerElement* earlier : seen) {
                if (earlier->getName() == name) return RepeatedElement{below, earlier->getLine(), child->getLine()};
            }
            seen.push_back(child);
        }
        if (LeadsToSinglePackageElements(below)) {
            if (auto repeated = findRepeatedSingle(*child, below)) return repeated;
        }
    }
    return std::nullopt;
}

// Why the component file name cannot give the component its name, which
// the log and document files are named from; empty when it can. The name
// is taken whole or not at all.
std::string fileNameFault(const Xml::XmlHandlerElement& fileName) {
    if (!fileName.isValueAscii()) {
        return "the file name at line " + std::to_string(fileName.getLine()) + " holds characters beyond ASCII";
    }
    const std::string name = trim(fileName.getValue());
    const std::string shown = escapeControlCharacters(name);
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u == ' ' || (u >= '\t' && u <= '\r')) return "the file name \"" + shown + "\" is more than one word";
    }
    // What Windows refuses in a name ("\", "/" and ":" already make no
    // plain name).
    for (char c : name) {
        if (std::strchr("<>\"|?*", c) != nullptr) {
            return "the file name \"" + shown + "\" holds \"" + std::string(1, c) + "\", which no file name may hold";
        }
    }
    return {};
}

// The folder a path's last name stands in, as the path spells it: "." for
// a bare name, the root for a name right below it.
std::string folderOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos) return ".";
    if (separator == 0 || (separator == 2 && path[1] == ':')) return path.substr(0, separator + 1);
    return path.substr(0, separator);
}

bool isAcceptedDebugMask(std::int32_t mask) {
    static const std::int32_t accepted[] = {0x1, 0x2,   0x4,   0x8,    0x10,   0x20,  0x40,
                                            0x80, 0x1F0, 0x200, 0x1000, 0x1FFF, 0x2000};
    for (std::int32_t value : accepted) {
        if (mask == value) return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Host root

std::string Installer::HostRoot::getAttribute(const std::string& identifier) const {
    (void)identifier;
    throw UseOfNullInterfaceException(__FILE__, __LINE__);
}

hal::DeviceBase* Installer::HostRoot::adopt(std::unique_ptr<hal::DeviceBase> device) {
    devices_.push_back(std::move(device));
    return devices_.back().get();
}

// ---------------------------------------------------------------------------
// Construction

Installer::Installer(ComponentLogger* logger)
    : Installer(logger, systemTime(), SystemInterface::environment()) {}

Installer::Installer(ComponentLogger* logger, TimeInterface& time, EnvironmentInterface& environment)
    : startTime_(time),
      logger_(logger),
      environment_(&environment),
      offlineTest_(&isWinPE),
      clock_(&platform::systemClock()),
      book_(logger) {}

Installer::~Installer() = default;

// ---------------------------------------------------------------------------
// Status table

void Installer::fillStatusTable(TarvoStatus& mapper) {
    runInstallerStep("exception while initializing status code mapper", [&] {
        mapper.add(FlashTask::FlashSuccessException::kStatus, TarvoStatus::Success);
        mapper.add(FlashNotRequiredException::kStatus, TarvoStatus::NotAttempted);
        mapper.add(NoFlashAttemptMadeException::kStatus, TarvoStatus::NotAttempted);
        mapper.add(DependencyOrToolException::kStatus, TarvoStatus::FatalError);
        mapper.add(EarlyReturnSuccess::kStatus, TarvoStatus::NotAttempted);
        mapper.add(FlashTask::FlashingInterruptException::kStatus, TarvoStatus::NotAttempted);
        mapper.add(FlashTask::DeferredFlashSuccessException::kStatus, TarvoStatus::RebootRequired);
        mapper.add(FlashTask::DeferredFlashSuccessWithLogException::kStatus, TarvoStatus::RebootRequired);
        mapper.add(FlashTask::ImmediateFlashSuccessException::kStatus, TarvoStatus::Success);
        mapper.add(FlashTask::FlashFailedException::kStatus, TarvoStatus::FatalError);
        mapper.add(FlashTask::FlashNotAllowedException::kStatus, TarvoStatus::FatalError);
        mapper.add(FlashTask::CommandFailureException::kStatus, TarvoStatus::FatalError);
        mapper.add(FlashTask::UnexpectedErrorException::kStatus, TarvoStatus::FatalError);
        mapper.add(FlashTask::InternalErrorException::kStatus, TarvoStatus::FatalError);
    });
}

// ---------------------------------------------------------------------------
// Initialisation

void Installer::initialize(std::int32_t count, const char* const* arguments) {
    arguments_.clear();
    for (std::int32_t i = 1; i < count; ++i) arguments_.push_back(arguments[i] ? arguments[i] : "");
    runInstallerStep("exception while initializing installer", [&] {
        registerOptions();
        parseCommandLine(count, arguments);
        openComponentLog();
        readTaskXml();
        readComponentXml();
        if (options_.isSet(kApiVerboseLog)) setApiLogPath();
        reportOsInformation();
        takeInventory();
        selectCandidates();
        if (options_.isSet('d')) {
            // The run writes what it found and flashes nothing.
            for (hal::DeviceBase* device : candidates_) recordNotWanted(device, "discovery");
            const std::string written = writeDiscoveryXml(options_.getArgument('d'));
            answer_ = "Device discovery complete\nThe discovery XML was written to " + escapeControlCharacters(written);
            throw NoFlashAttemptMadeException(__FILE__, __LINE__) << "Device discovery complete";
        }
    });
}

// ---------------------------------------------------------------------------
// Command line

void Installer::registerOptions() {
    runInstallerStep("exception while initializing command line arguments", [&] {
        using P = OptionParser;
        options_.addOption('e', "rewrite", P::NO_ARGUMENT,
                           "Flash device(s) even if device(s) shows up-to-date firmware");
        options_.addOption('g', "downgrade", P::NO_ARGUMENT, "Flash device(s) even if device(s) shows newer firmware");
        options_.addOption('f', "force", P::NO_ARGUMENT,
                           "Force attempt flash of device(s) that have up-to-date or newer firmware");
        options_.addOption("force-ignore-bad-dev-status", P::NO_ARGUMENT,
                           "Force attempt flash of device(s) regardless of hardware state/status");
        options_.addOption("force-ignore-timeouts", P::NO_ARGUMENT, "Allow unresponsive updates to run indefinitely");
        options_.addOption('h', "help", P::NO_ARGUMENT, "Alias for '?'");
        options_.addOption('?', "", P::NO_ARGUMENT, "Show this help dialog");
        options_.addOption('s', "silent", P::NO_ARGUMENT, "Suppress verbose messages to terminal");
        options_.addOption('r', "reboot", P::NO_ARGUMENT, "");
        options_.addOption("version", P::NO_ARGUMENT, "Print version information");
        options_.addOption(kApiVerboseLog, P::REQUIRED_ARGUMENT, "");
        options_.addOption('d', "", isOfflineBootEnvironment() ? P::REQUIRED_ARGUMENT : P::OPTIONAL_ARGUMENT,
                           "Generate discovery XML file only");
        options_.addOption("deferred", P::NO_ARGUMENT,
                           "Use deferred flashing instead of non-disruptive flash (system reboot will be required)");
        options_.addOption("verbose_log", P::NO_ARGUMENT,
                           "Retain verbose log file even if component completes successfully");
        options_.addOption('u', "", P::REQUIRED_ARGUMENT, "Use the specified XML file to select which devices to flash");
        options_.addOption("tpmbypass", P::NO_ARGUMENT, "");
    });
}

bool Installer::isOfflineBootEnvironment() const {
    const auto bootEnvironment = environment_->get("QBN_BOOTENV_SMPJTB");
    const auto level = environment_->get("KESTRUM");
    if (!bootEnvironment || !level) return false;
    return endsWith(*bootEnvironment, "yes", false) && toInt(*level, 10) > 0;
}

void Installer::parseCommandLine(std::int32_t count, const char* const* arguments) {
    try {
        logger_->log(ComponentLogger::SetupLog, "Run with %d Command Argument(s): ", count);
        for (std::int32_t i = 0; i < count; ++i) {
            logger_->log(ComponentLogger::SetupLog, "%s ",
                         escapeControlCharacters(arguments[i] ? arguments[i] : "").c_str());
        }
        logger_->log(ComponentLogger::SetupLog, "\n\n");
        // The host hands every argument over in a buffer of its own size; a
        // longer one would reach the options cut or empty.
        for (std::int32_t i = 1; i < count; ++i) {
            if (arguments[i] && std::strlen(arguments[i]) > kMaxArgumentBytes) {
                throw DependencyOrToolException(__FILE__, __LINE__)
                    << "Command line argument " << i << " is longer than "
                    << static_cast<std::uint64_t>(kMaxArgumentBytes) << " bytes";
            }
        }
        options_.parse(count, arguments);
        checkOptions();
    } catch (const InstallerExitException&) {
        throw;
    } catch (const std::exception& caught) {
        try {
            logger_->log(ComponentLogger::SecondMemory, "%s", options_.toString().c_str());
        } catch (const std::exception&) {
        }
        throw DependencyOrToolException(caught) << "exception while parsing command line arguments";
    }
}

void Installer::checkOptions() {
    constexpr std::int32_t kHelpMask = ComponentLogger::SetupLog | ComponentLogger::FirstMemory;
    constexpr std::int32_t kErrorMask = ComponentLogger::SetupLog | ComponentLogger::SecondMemory;
    if (options_.isSet('h') || options_.isSet('?')) {
        const std::string banner = getBanner();
        const std::string help = options_.toString();
        logger_->log(kHelpMask, "%s\n%s", banner.c_str(), help.c_str());
        answer_ = banner + "\n" + help;
        throw EarlyReturnSuccess(__FILE__, __LINE__);
    }
    if (options_.isSet("version")) {
        const std::string banner = getBanner();
        logger_->log(kHelpMask, "\n%s\n", banner.c_str());
        answer_ = banner;
        throw EarlyReturnSuccess(__FILE__, __LINE__);
    }
    if (options_.isSet('u') && options_.isSet('d')) {
        logger_->log(kErrorMask, "%s", options_.toString().c_str());
        throw DependencyOrToolException(__FILE__, __LINE__)
            << "Component cannot be run with both --usexml AND --discovery";
    }
    if (options_.isSet('d') && options_.hasArgument('d')) refuseDiscoveryFile(options_.getArgument('d'));
    if (options_.isSet('u')) {
        const std::string selection = options_.getArgument('u');
        const std::string shown = escapeControlCharacters(selection);
        if (selection.empty()) {
            throw DependencyOrToolException(__FILE__, __LINE__)
                << "Selection XML <" << shown << "> " << "was not found";
        }
        // Looked at the way it is read at Install: opened without waiting,
        // and only a regular file of a document's size will do.
        FileManager::FileHandler file(selection.c_str(), FileManager::ModeRead);
        if (!file.openForReading(selection.c_str(), Xml::XmlHandlerBase::kLargestDocument, true)) {
            if (file.getLastErrorNumber() == ENOENT) {
                throw DependencyOrToolException(__FILE__, __LINE__)
                    << "Selection XML <" << shown << "> " << "was not found";
            }
            throw DependencyOrToolException(__FILE__, __LINE__)
                << "Selection XML <" << shown << "> cannot be read: " << file.getLastErrorText();
        }
        file.close();
    }
    if (options_.isSet(kApiVerboseLog)) {
        const std::string mask = options_.getArgument(kApiVerboseLog);
        if (mask.empty()) {
            logger_->log(kErrorMask, "%s", options_.toString().c_str());
            throw DependencyOrToolException(__FILE__, __LINE__)
                << "Argument to <" << kApiVerboseLog << "> " << "was not found";
        }
        if (!isAcceptedDebugMask(toInt(mask, 16))) {
            logger_->log(kErrorMask, "Invalid Debug Mask Option: %s\n", escapeControlCharacters(mask).c_str());
            throw DependencyOrToolException(__FILE__, __LINE__)
                << "Argument to <" << kApiVerboseLog << "> " << "is invalid\n";
        }
    }
}

std::string Installer::getBanner() {
    if (getPackageVersion().empty()) {
        // Help and version are answered before the component document is
        // normally read.
        try {
            readComponentXml();
        } catch (const std::exception&) {
        }
    }
    const std::string version = getPackageVersion();
    std::string banner;
    if (!version.empty()) {
        banner += componentXml_.getFileName() + " - " + componentXml_.getLocalizedName("en");
    } else {
        banner += "ERROR";
    }
    banner += "\n";
    banner += "    Component Version: " + (version.empty() ? std::string("ERROR") : version) + "\n";
    banner += "    Component Build: " + toString(getBuildNumber()) + "\n";
    banner += std::string("    ZERIVAR Version: ") + kLibraryVersion;
    return banner;
}

// ---------------------------------------------------------------------------
// Package

std::string Installer::getPackageVersion() const { return componentXml_.getVersion(); }

const char* Installer::getBuildLabel() { return kBuildLabel; }

std::uint32_t Installer::getBuildNumber() {
    // The decimal digits after the label's last "B".
    const std::string label = kBuildLabel;
    const std::size_t mark = label.rfind('B');
    std::uint32_t number = 0;
    for (std::size_t i = mark == std::string::npos ? 0 : mark + 1; i < label.size(); ++i) {
        if (label[i] < '0' || label[i] > '9') break;
        number = number * 10 + static_cast<std::uint32_t>(label[i] - '0');
    }
    return number;
}

bool Installer::isMakerDevice(const hal::DeviceBase* device) {
    if (!device || !device->getStorageApi()) return false;
    const auto* disk = dynamic_cast<const hal::FlashDevice::Disk*>(device);
    if (!disk || !disk->isKind(hal::FlashDevice::Disk::KindSas)) return true;
    return device->getAttribute(storageIdentifier(device, "PhysicalDriveAttrVendor")) ==
           storageIdentifier(device, "PhysicalDriveAttrVendorValueZJ");
}

// ---------------------------------------------------------------------------
// Paths and names

std::string Installer::getLogFolder() const {
    const std::string drive = environment_->get("systemdrive").value_or("");
    return FileManager::joinPath(3, drive.c_str(), "tvksystem", "log");
}

std::string Installer::getComponentName() const {
    const std::string fileName = componentXml_.getFileName();
    const std::size_t dot = fileName.rfind('.');
    const std::string name = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    return name.empty() ? std::string("Component") : name;
}

std::string Installer::getComponentLogPath() const {
    return FileManager::joinPath(2, getLogFolder().c_str(), kComponentLogName);
}

std::string Installer::formatTimedLogName(const char* tag, int number, const char* extension,
                                          const std::string& componentName) const {
    // Without a stored time every number reads -1, the month 0.
    std::int32_t numbers[6] = {-1, 0, -1, -1, -1, -1};
    if (const TimeRecord* record = startTime_.getRecord()) {
        numbers[0] = record->year + 1900;
        numbers[1] = record->month + 1;
        numbers[2] = record->dayOfMonth;
        numbers[3] = record->hour;
        numbers[4] = record->minute;
        numbers[5] = record->second;
    }
    const std::string folder = getLogFolder();
    const std::string component = componentName.empty() ? getComponentName() : componentName;
    const std::string tagged = tag ? component + "_" + tag : component;
    const std::string end = (number > 1 ? "_" + std::to_string(number) : std::string()) + extension;
    char buffer[512] = {};
    const int written = std::snprintf(buffer, sizeof(buffer), "%s%c%s_%d_%02d_%02d_%02d_%02d_%02d%s", folder.c_str(),
                                      '\\', tagged.c_str(), numbers[0], numbers[1], numbers[2], numbers[3],
                                      numbers[4], numbers[5], end.c_str());
    // A name that does not fit is no name: a cut one would land elsewhere.
    if (written < 0 || static_cast<std::size_t>(written) >= sizeof(buffer)) return "";
    return buffer;
}

std::string Installer::getEngineeringLogPath() const {
    if (!engineeringLog_.empty()) return engineeringLog_;
    const std::string path = formatTimedLogName(nullptr);
    if (path.empty()) {
        throw DependencyOrToolException(__FILE__, __LINE__)
            << "Unable to generate path to verbose log file" << kLongLogNameDetail;
    }
    return path;
}

std::string Installer::claimTimedLog(const char* tag, const char* what) const {
    for (int number = 1; number <= kMostTimedLogNames; ++number) {
        const std::string path = formatTimedLogName(tag, number);
        if (path.empty()) {
            throw DependencyOrToolException(__FILE__, __LINE__)
                << "Unable to generate path to " << what << kLongLogNameDetail;
        }
        const platform::OpenedFile made = platform::openRegularFile(
            FileManager::toNativePath(path), platform::FileUse::Create, platform::FileLinks::NotFollowed);
        if (made.file) platform::closeFile(made.file);
        // Taken: by a file, a folder, a link or a named pipe, left as it is.
        const bool taken = !made.file && (made.error == EEXIST || made.error == EISDIR);
        if (!taken) return path;
    }
    return {};
}

std::string Installer::allTimedLogNamesTaken(const char* tag) const {
    return formatTimedLogName(tag) + " and the " + std::to_string(kMostTimedLogNames - 1) + " names after it are taken";
}

const std::string& Installer::claimEngineeringLog() {
    if (!engineeringLog_.empty()) return engineeringLog_;
    engineeringLog_ = claimTimedLog(nullptr, "verbose log file");
    if (engineeringLog_.empty()) {
        throw DependencyOrToolException(__FILE__, __LINE__)
            << "Unable to generate path to verbose log file: " << allTimedLogNamesTaken(nullptr);
    }
    return engineeringLog_;
}

std::string Installer::writeRunRecord(const std::string& text, std::string& failure) {
    failure.clear();
    std::string path;
    try {
        // The record of a run whose engineering log was claimed is named as
        // that log; another claims a name of the run's start time.
        const bool named = !engineeringLog_.empty();
        // Only into the log folder as the run found or made it: a run refused
        // for its log folder makes nothing (no path, no failure to say).
        if (!named && !platform::isDirectory(getLogFolder())) return {};
        // A component name the load refused names no file of the run's.
        const std::string component = componentAccepted_ ? getComponentName() : std::string("Component");
        for (int number = 1; number <= kMostTimedLogNames; ++number) {
            if (named) {
                path = engineeringLog_;
                if (endsWith(path, ".log", false)) path.resize(path.size() - 4);
                path += ".json";
            } else {
                path = formatTimedLogName(nullptr, number, ".json", component);
            }
            if (path.empty()) {
                failure = "its name does not fit";
                return path;
            }
            const platform::OpenedFile made = platform::openRegularFile(
                FileManager::toNativePath(path), platform::FileUse::Create, platform::FileLinks::NotFollowed);
            if (!made.file) {
                // A name taken by anything is left as it stands.
                if (!named && (made.error == EEXIST || made.error == EISDIR)) continue;
                failure = made.refusal.empty() ? "it could not be made" : made.refusal;
                return path;
            }
            errno = 0;
            const bool written = platform::writeFile(made.file, text.data(), text.size()) == text.size();
            const bool closed = platform::closeFile(made.file) == 0;
            if (!written || !closed) {
                failure = std::string(std::strerror(errno == 0 ? EIO : errno));
                // The run's own file, cut short: no record rather than half
                // of one.
                platform::removeFile(FileManager::toNativePath(path));
            }
            return path;
        }
        failure = allTimedLogNamesTaken(nullptr);
    } catch (const std::exception& caught) {
        failure = caught.what();
    }
    return path;
}

RunRecord Installer::buildRunRecord() const {
    RunRecord record;
    try {
        record.packageVersion = getPackageVersion();
    } catch (const std::exception&) {
    }
    record.arguments = arguments_;
    if (const TimeRecord* time = startTime_.getRecord()) {
        char text[96];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time->year + 1900, time->month + 1,
                      time->dayOfMonth, time->hour, time->minute, time->second);
        record.started = text;
    }
    for (const DeviceBook::Entry& entry : book_.entries()) {
        RunRecord::Device device;
        device.name = entry.name;
        const auto known = identities_.find(entry.device);
        device.identity = entry.device == nullptr  ? identityOfNamed(entry.name)
                          : known != identities_.end() ? known->second
                                                       : DeviceIdentity();
        // A node the record names no class for (a port, an array) is not
        // one the run would flash, unless a count counts it: then it is
        // known by its name.
        if (device.identity.deviceClass.empty()) {
            if (countsOf(entry.outcome).empty()) continue;
            const DeviceIdentity named = identityOfNamed(entry.name);
            device.identity.deviceClass = named.deviceClass;
            device.identity.controller = named.controller;
            device.identity.sasAddress = named.sasAddress;
        }
        device.outcome = entry.outcome;
        device.line = entry.line;
        record.devices.push_back(std::move(device));
    }
    return record;
}

std::string Installer::apiLogLine(const std::string& path, const std::string& reason) {
    return "The API log " + escapeControlCharacters(path) + " asked for by /" + kApiVerboseLog +
           " could not be opened (" + escapeControlCharacters(reason) + "): no log holds the storage library's details";
}

void Installer::setApiLogPath() {
    // A file of the run's own, by the engineering log's rule: a run of the
    // same second writes its own, and a name that something else holds is
    // left as it stands.
    const std::string path = claimTimedLog("API", "varnapi verbose log file");
    hal::debugLogPath() = path;
    if (path.empty()) logger_->addAnswerLine(apiLogLine(formatTimedLogName("API"), allTimedLogNamesTaken("API")));
}

std::string Installer::getDefaultDiscoveryPath() const {
    const std::string name = getComponentName() + "_disc.xml";
    return FileManager::joinPath(2, getLogFolder().c_str(), name.c_str());
}

// ---------------------------------------------------------------------------
// Component log

void Installer::openComponentLog() {
    try {
        ComponentLogger::FileStream& stream = logger_->getFileStream();
        const std::string before = stream.getFilePath();
        const std::string path = getComponentLogPath();
        const std::string folder = getLogFolder();
        // Without its folder the log cannot be opened: the folder's reason
        // is the one to tell, not the open's "No such file or directory".
        const std::string folderFailure = createFolders(folder);
        if (!folderFailure.empty()) {
            throw DependencyOrToolException(__FILE__, __LINE__)
                << "The log folder " << escapeControlCharacters(folder) << " cannot be created (" << folderFailure << ")";
        }
        stream.setFile(path.c_str(), false);
        if (stream.getFilePath() != before) {
            logger_->log(ComponentLogger::SetupLog | ComponentLogger::ComponentLog, "%s\n%s",
                         escapeControlCharacters(path).c_str(), stream.getContents().c_str());
        }
        logger_->log(ComponentLogger::SetupLog | ComponentLogger::ComponentLog, "%s\n", getBanner().c_str());
    } catch (const InstallerExitException&) {
        throw;
    } catch (const LogStreamBase::LogStreamException& caught) {
        try {
            logger_->getFileStream().setFile("", false);
        } catch (const std::exception&) {
        }
        throw DependencyOrToolException(static_cast<const std::exception&>(caught))
            << "exception while opening/writing to component log file";
    } catch (const std::exception& caught) {
        throw DependencyOrToolException(caught) << "exception while generating component log file";
    }
}

// ---------------------------------------------------------------------------
// TASK and component documents

std::string Installer::findTaskXml() const {
    const std::string wanted = kTaskXmlName;
    FileManager::Directory directory(getImageFolder().c_str());
    directory.open();
    std::string name;
    std::string found;
    while (directory.next(name)) {
        if (!platform::equalsNoCase(name, wanted)) continue;
        // Where names differ in case (Linux) two can stand side by side,
        // and either could be the one meant.
        if (!found.empty()) {
            throw DependencyOrToolException(__FILE__, __LINE__)
                << "Two TASK XML files: " << found << " and " << name << "; it is not clear which one holds";
        }
        found = name;
    }
    return found.empty() ? std::string() : FileManager::joinPath(2, getImageFolder().c_str(), found.c_str());
}

void Installer::readTaskXml() {
    runInstallerStep("exception while parsing TASK.xml", [&] {
        const std::string path = findTaskXml();
        logger_->log(ComponentLogger::SetupLog | ComponentLogger::ComponentLog,
                     "Attempting to open TASK XML file: %s\n", path.c_str());
        if (path.empty()) return;
        // A TASK file that is there but cannot be read (a folder, a named
        // pipe, a link, one its reader may not read) is no absent one: it
        // may forbid what its absence allows.
        taskXml_.load(path);
        const bool runningSystem = !offlineTest_ || offlineTest_() == 0;
        if (runningSystem && !taskXml_.canRunOnline()) {
            throw DependencyOrToolException(__FILE__, __LINE__) << "This component cannot be run online";
        }
    });
}

const PackageFile& Installer::packageFile() const {
    if (sharedPackageFile_) return *sharedPackageFile_;
    if (!ownPackageFile_) ownPackageFile_ = std::make_unique<PackageFile>(PackageFile::read(getImageFolder()));
    return *ownPackageFile_;
}

// The package file the component base reads its properties from, so that
// both read one file.
std::string Installer::findComponentXml() const { return packageFile().isFound() ? packageFile().path() : ""; }

void Installer::readComponentXml() {
    runInstallerStep("exception while parsing component XML", [&] {
        const PackageFile& package = packageFile();
        if (!package.isRead()) throw DependencyOrToolException(__FILE__, __LINE__) << package.failure();
        checkImageNames();
        componentXml_.parseBytes(package.bytes());
        // The component base reads the same file: an element it may hold
        // once, standing twice, would be read one way there and another here.
        if (const auto repeated = findRepeatedSingle(componentXml_.getElement("/"), "")) {
            throw DependencyOrToolException(__FILE__, __LINE__)
                << "Invalid component XML file: the element /" << repeated->path << " at line "
                << static_cast<std::uint64_t>(repeated->line) << " repeats the one at line "
                << static_cast<std::uint64_t>(repeated->firstLine) << ": it may stand only once";
        }
        checkPackageDefinition(package);
        const std::string fault = fileNameFault(componentXml_.getElement("/filename"));
        if (!fault.empty()) throw DependencyOrToolException(__FILE__, __LINE__) << "Invalid component XML file: " << fault;
        if (getComponentName().size() < 8) {
            throw DependencyOrToolException(__FILE__, __LINE__)
                << "Invalid component XML file: Should be at least 8 characters";
        }
        componentAccepted_ = true;
    });
}

void Installer::checkPackageDefinition(const PackageFile& package) const {
    CTvkXMLReader reader;
    reader.LoadText(package.bytes());
    const std::string refusal = PackageDefinitionRefusal(reader);
    if (!refusal.empty()) {
        throw DependencyOrToolException(__FILE__, __LINE__)
            << "Invalid component XML file: " << escapeControlCharacters(package.path()) << " " << refusal;
    }
    // The property answers the whole value, this reader its first word with
    // each character cut to a byte: only a version of one word of ASCII
    // characters reads the same in both.
    const char16_t* answered = PackageDefinitionVersion(reader);
    const std::u16string property = answered ? answered : u"";
    const std::string version = getPackageVersion();
    const bool ascii = std::all_of(property.begin(), property.end(), [](char16_t c) { return c < 0x80; });
    if (!ascii || property != std::u16string(version.begin(), version.end())) {
        throw DependencyOrToolException(__FILE__, __LINE__)
            << "Invalid component XML file: the version \"" << escapeControlCharacters(platform::toUtf8(property))
            << "\" is not one word of ASCII characters";
    }
}

void Installer::checkImageNames() const {
    FileManager::Directory listing(getImageFolder().c_str());
    listing.open();
    for (std::string name; listing.next(name);) {
        if (!endsWith(name, kFirmwareFileSuffix, false)) continue;
        const std::string fault = FileManager::packageNameFault(name);
        if (fault.empty()) continue;
        throw DependencyOrToolException(__FILE__, __LINE__)
            << "Firmware image file "
            << escapeControlCharacters(FileManager::joinPath(2, getImageFolder().c_str(), name.c_str())) << " " << fault;
    }
}

// ---------------------------------------------------------------------------
// Operating system and hardware

void Installer::reportOsInformation() {
    runInstallerStep("exception while reporting OS information", [&] {
        hostRoot_.update(&systemUname());
        logger_->log(ComponentLogger::ComponentLog, "OS Information:\n%s\n", hostRoot_.KernelInfo::toString().c_str());
    });
}

void Installer::takeInventory() {
    runInstallerStep("exception while building hardware inventory", [&] {
        logger_->log(ComponentLogger::ComponentLog | ComponentLogger::FirstMemory, "%s (%s), searching...\n",
                     componentXml_.getLocalizedName("en").c_str(), getPackageVersion().c_str());
        // Until the storage library is built in, nothing is discovered and
        // the tree stays empty.
        if (!inventory_) return;
        inventory_->setReferences(&logger_->getFileStream(), &logger_->getFunctionStream(), &options_);
        hal::debugLogRefusal().clear();
        inventory_->build(hostRoot_);
        // The API log was asked for: one that could not be opened is said.
        if (!hal::debugLogRefusal().empty())
            logger_->addAnswerLine(apiLogLine(hal::debugLogPath(), hal::debugLogRefusal()));
        logger_->log(ComponentLogger::ComponentLog, "%s", inventory_->print(hostRoot_).c_str());
        logUnreadDevices();
    });
}

void Installer::logUnreadDevices() {
    hal::DeviceSet nodes;
    hostRoot_.collectTree(nodes);
    std::vector<std::string> lines;
    unreadControllers_.clear();
    unreadControllerIds_.clear();
    unreadDeviceIds_.clear();
    unreadBehind_.clear();
    unreadWhy_.clear();
    unreadReads_.clear();
    unreadLeftOut_.clear();
    unreadRequests_.clear();
    unreadHolders_.clear();
    unreadHeldBack_.clear();
    for (hal::DeviceBase* node : nodes) {
        const hal::StorageApiInterface* api = node->getStorageApi();
        if (!api) continue;
        const bool failedController = node->getAttribute(api->AttrType) == api->FailedCtrlAttrNameType;
        if (!hal::DeviceBase::isControllerType(node) && !failedController) continue;
        bool controllerUnread = false;
        bool listRead = true;  // its list of the devices behind it
        // Why the controller or adapter itself could not be read.
        std::vector<std::string> why;
        // A controller whose own reads failed at load shows a communication
        // error: that is no status, the controller could not be read.
        if (!failedController && node->getType() == hal::DeviceBase::TypeArrayController &&
            node->getAttribute(api->CtrlAttrState) == api->CtrlAttrStateValueCommunicationError) {
            std::vector<std::string> failures = node->getStorageApi()->GetInventoryFailures(node->getUniqueId());
            // A controller that names the read itself needs no other word.
            if (failures.empty() && !node->isNamedUnreadItself())
                failures.push_back("its state reads " + api->CtrlAttrStateValueCommunicationError);
            for (const std::string& failure : failures)
                lines.push_back(" * Controller: " + failure + " (" + node->getDisplayName() + ")\n");
            why.insert(why.end(), failures.begin(), failures.end());
            controllerUnread = true;
            // The request that failed, kept beside its state by the storage
            // library ("Controller state"), as its devices' lines keep it.
            const hal::RequestAnswer request =
                node->getStorageApi()->GetUnreadRequest(node->getUniqueId(), "Controller state");
            keepUnreadRequest(node->getDisplayName(), request);
        }
        // The devices behind it that its lines name: those of the tree, and
        // those it holds none of (named by what the inventory knows).
        std::set<const hal::DeviceBase*> namedInTree;
        std::vector<std::string> namedOnly;
        for (const std::string& line : node->unreadDeviceLines()) {
            lines.push_back(" * " + line + " (" + node->getDisplayName() + ")\n");
            const std::size_t colon = line.find(':');
            const std::string reason = colon == std::string::npos ? std::string() : trim(line.substr(colon + 1));
            // The request the inventory kept beside the line.
            const hal::RequestAnswer request =
                node->getStorageApi()->GetUnreadRequest(node->getUniqueId(), line);
            // The controller's or adapter's own reads failed.
            if (line.rfind("Controller: ", 0) == 0) {
                controllerUnread = true;
                why.push_back(reason);
                keepUnreadRequest(node->getDisplayName(), request);
                listRead = listRead && reason.rfind("its list of its devices could not be read", 0) != 0 &&
                           reason.rfind("the list of the devices behind it could not be read", 0) != 0;
            } else if (const hal::DeviceBase* drive = unreadDriveNode(node, line)) {
                unreadDeviceIds_.insert(drive->getUniqueId());
                namedInTree.insert(drive);
                unreadWhy_.emplace(drive->getDisplayName(), reason);
                keepUnreadRequest(drive->getDisplayName(), request);
                // A node of the tree below this one.
                noteUnreadLeftOut(drive->getDisplayName(), const_cast<hal::DeviceBase*>(drive));
            } else {
                // A device the tree does not hold (one of an enclosure that
                // could not be read) goes by the name its line gives it.
                const std::string name = line.substr(0, colon) + " (" + node->getDisplayName() + ")";
                namedOnly.push_back(name);
                unreadWhy_.emplace(name, reason);
                keepUnreadRequest(name, request);
                if (!failedController) unreadBehind_[node->getUniqueId()].push_back(name);
                noteUnreadLeftOut(name, nullptr);
            }
        }
        if (!controllerUnread) continue;
        // Not updated with it: every drive and enclosure processor behind it,
        // each once, by name.
        hal::DeviceSet subtree;
        node->collectTree(subtree);
        for (const hal::DeviceBase* device : subtree)
            if (device != node &&
                (dynamic_cast<const hal::FlashDevice::Disk*>(device) || device->getType() == hal::DeviceBase::TypeSep))
                namedInTree.insert(device);
        std::vector<std::string> behind = namedOnly;
        for (const std::string& name : namedOnly) unreadHolders_.emplace(name, node->getDisplayName());
        for (const hal::DeviceBase* device : namedInTree) {
            unreadHolders_.emplace(device->getDisplayName(), node->getDisplayName());
            behind.push_back(device->getDisplayName());
            noteUnreadLeftOut(device->getDisplayName(), const_cast<hal::DeviceBase*>(device));
        }
        std::sort(behind.begin(), behind.end(), naturalLess);
        // Its record's reason: its own reads that failed.
        unreadWhy_.emplace(node->getDisplayName(), join(why, "; "));
        noteUnreadLeftOut(node->getDisplayName(), node, !listRead || behind.empty());
        unreadControllerIds_.insert(node->getUniqueId());
        unreadControllers_.push_back(unreadControllerLine(node->getDisplayName(), join(why, "; "), behind, listRead));
    }
    if (lines.empty()) return;
    std::string block = "The following " + std::to_string(lines.size()) + " device(s) could not be read\n";
    for (const std::string& line : lines) block += line;
    block += "Reason:\nThe device did not answer the inventory's identification, so it is not updated\n";
    logger_->log(ComponentLogger::SetupLog | ComponentLogger::ComponentLog | ComponentLogger::FirstMemory, "%s\n",
                 block.c_str());
}

void Installer::noteUnreadLeftOut(const std::string& name, hal::DeviceBase* node, bool unknownBehind) {
    for (UnreadLeftOut& entry : unreadLeftOut_) {
        if (entry.name != name || entry.node != node) continue;
        entry.unknownBehind = entry.unknownBehind || unknownBehind;
        return;
    }
    unreadLeftOut_.push_back({name, node, unknownBehind});
}

bool Installer::namedUnread(const hal::DeviceBase& device) const {
    return std::any_of(unreadLeftOut_.begin(), unreadLeftOut_.end(), [&device](const UnreadLeftOut& entry) {
        return entry.node == &device && entry.name == device.getDisplayName();
    });
}

const hal::DeviceBase* Installer::unreadDriveNode(const hal::DeviceBase* controller, const std::string& line) {
    // "Drive number N: why" (or "Drive number N, its address: why") names
    // the controller's drive N.
    static const std::string kDrive = "Drive number ";
    if (line.rfind(kDrive, 0) != 0) return nullptr;
    const std::size_t end = line.find_first_not_of("0123456789", kDrive.size());
    if (end == kDrive.size() || end == std::string::npos || (line[end] != ':' && line.compare(end, 2, ", ") != 0) ||
        line.compare(end, 6, ", LUN ") == 0)
        return nullptr;
    const std::string number = line.substr(kDrive.size(), end - kDrive.size());
    hal::DeviceSet subtree;
    controller->collectTree(subtree);
    for (const hal::DeviceBase* node : subtree) {
        if (node->getController() != controller || !dynamic_cast<const hal::FlashDevice::Disk*>(node)) continue;
        if (node->getAttribute(storageIdentifier(node, "PhysicalDriveAttrDeviceNumber")) == number) return node;
    }
    return nullptr;
}

std::string Installer::withUnreadReason(const std::string& name) const {
    const auto found = unreadWhy_.find(name);
    return found == unreadWhy_.end() || found->second.empty() ? name : name + " (" + found->second + ")";
}

std::string Installer::unreadNamesText(std::vector<std::string> names) const {
    // Each kind of name (the text before its number: "Drive number ",
    // "Enclosure processor, drive number ") where the first of its kind
    // stands, as the inventory found them (an enclosure before the
    // processor it holds), and within a kind in the order of the numbers:
    // drive 2 before drive 10.
    std::vector<std::string> kinds;
    const auto kindOf = [&kinds](const std::string& name) {
        const std::string kind = name.substr(0, name.find_first_of("0123456789"));
        const auto found = std::find(kinds.begin(), kinds.end(), kind);
        if (found != kinds.end()) return static_cast<std::size_t>(found - kinds.begin());
        kinds.push_back(kind);
        return kinds.size() - 1;
    };
    for (const std::string& name : names) kindOf(name);
    std::stable_sort(names.begin(), names.end(), [&kindOf](const std::string& one, const std::string& other) {
        const std::size_t kindOne = kindOf(one), kindOther = kindOf(other);
        return kindOne != kindOther ? kindOne < kindOther : naturalLess(one, other);
    });
    const auto reasonOf = [this](const std::string& name) {
        const auto found = unreadWhy_.find(name);
        return found == unreadWhy_.end() ? std::string() : found->second;
    };
    const std::string shared = names.empty() ? std::string() : reasonOf(names.front());
    const bool oneReason = names.size() > 1 && !shared.empty() &&
                           std::all_of(names.begin(), names.end(),
                                       [&](const std::string& name) { return reasonOf(name) == shared; });
    if (oneReason) return join(names, ", ") + " could not be read (" + shared + ")";
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + withUnreadReason(name);
    return text + " could not be read";
}

std::string Installer::unreadControllerLine(const std::string& name, const std::string& why,
                                            const std::vector<std::string>& devicesBehind, bool listRead) {
    const std::string read = name + " could not be read" + (why.empty() ? "" : " (" + why + ")");
    // A controller that names no device behind it could not list them, and
    // one whose list could not be read knows only some: none of them was
    // updated either.
    if (devicesBehind.empty()) return read + "; neither it nor any device behind it was updated";
    if (!listRead)
        return read + "; neither it nor any device behind it was updated, among them: " + join(devicesBehind, ", ");
    return read + "; neither it nor the " + std::to_string(devicesBehind.size()) +
           (devicesBehind.size() == 1 ? " device" : " devices") + " behind it were updated: " +
           join(devicesBehind, ", ");
}

// ---------------------------------------------------------------------------
// Discovery document

std::string Installer::generateDiscoveryDocument() {
    DiscoveryXmlHandler document(componentXml_);
    // Each device's firmware type is that of the software key naming it.
    const SupportFilter support(componentXml_);
    document.setExpectedPathOf([&support](hal::DeviceBase& device) { return support.expectedPathOf(&device); });
    for (hal::DeviceBase* device : candidates_) document.addDevice(device);
    document.addUserOption(kDeferredOptionName, "false");
    document.generate();
    return document.toString();
}

std::int32_t Installer::writeDiscoveryText(FileManager::FileHandler& file, const std::string& text) {
    return file.write(text.data(), static_cast<std::int32_t>(text.size()));
}

std::string Installer::discoveryFileFault(const std::string& word) const {
    const std::size_t separator = word.find_last_of("\\/");
    const std::string name = separator == std::string::npos ? word : word.substr(separator + 1);
    // "--" ends the options: the word after /d it was not meant as a file.
    if (word == "--" || name.find_first_not_of(" \t.") == std::string::npos) return "is no file name";
    // Told by what the folders are, not by how the path spells them.
    const platform::FileFacts folder = platform::fileFacts(folderOf(word));
    const std::string logFolder = getLogFolder();
    const struct {
        std::string folder;
        const char* says;
    } kept[] = {
        {getImageFolder(), "stands in the package folder, among the package's own files"},
        {folderOf(logFolder), "stands in the folder of the machine's run lock"},
        {logFolder, "stands in the log folder, among the run's logs and its record"},
    };
    for (const auto& own : kept) {
        if (platform::sameFile(folder, platform::fileFacts(own.folder))) return own.says;
    }
    return {};
}

void Installer::refuseDiscoveryFile(const std::string& word) const {
    const std::string fault = discoveryFileFault(word);
    if (fault.empty()) return;
    throw DependencyOrToolException(__FILE__, __LINE__)
        << "The discovery file \"" << escapeControlCharacters(word) << "\" named by /d " << fault
        << ": it is not written";
}

std::string Installer::writeDiscoveryXml(const std::string& argument) {
    std::string path;
    runInstallerStep("exception while generating discovery XML", [&] {
        // Looked at again where the document is written: the log folder
        // stands by now.
        if (!argument.empty()) refuseDiscoveryFile(argument);
        path = argument.empty() ? getDefaultDiscoveryPath() : argument;
        logger_->log(ComponentLogger::SetupLog | ComponentLogger::ComponentLog, "Generating discovery file at %s\n",
                     escapeControlCharacters(path).c_str());
        const std::string text = generateDiscoveryDocument();
        if (argument.empty()) createFolders(getLogFolder());
        FileManager::FileHandler file(path.c_str(), FileManager::ModeWrite | FileManager::ModeTruncate);
        // Opened as the logs are, in the log folder or at a path the
        // operator names: without waiting (a named pipe is refused at
        // once), never through a link at its name, only a regular file,
        // emptied once it has been judged.
        if (!file.openForWriting(path.c_str(), true)) {
            const std::string reason = file.getLastErrorText();
            throw DependencyOrToolException(__FILE__, __LINE__)
                << "Failed to open discovery file at " << escapeControlCharacters(file.getPath())
                << (reason.empty() ? "" : " (" + reason + ")");
        }
        // Written means written, flushed and closed without error.
        bool written = file.exists() && file.isOpen() &&
                       writeDiscoveryText(file, text) == static_cast<std::int32_t>(text.size());
        written = file.close() && written;
        if (!written) {
            // A document cut short is worse than none: take it away (only a
            // file of our own; a device named as the path stays).
            if (platform::isRegularFile(FileManager::toNativePath(path))) FileManager::deleteFile(path);
            throw DependencyOrToolException(__FILE__, __LINE__) << "Failed to write data to " << escapeControlCharacters(path);
        }
        logger_->log(ComponentLogger::ComponentLog, "%s", text.c_str());
    });
    return path;
}

}  // namespace Corvex
