#include "corvex/installer/component_main.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "corvex/flash/flash_task.h"
#include "corvex/installer/debug_tracer.h"
#include "corvex/installer/install_message.h"
#include "corvex/installer/run_record.h"
#include "corvex/runtime/text_helpers.h"
#include "platform/process.h"
#include "platform/text.h"

namespace Corvex {
namespace {

constexpr std::int32_t kSetupAndComponent = ComponentLogger::SetupLog | ComponentLogger::ComponentLog;
// The first sentence of the answer of a run not attempted, without the one
// after it that says every selected device is up to date or newer.
const char kNotAttemptedAlone[] = "Update not attempted (or interrupted).";

ComponentMain*& instanceSlot() {
    static ComponentMain* main = nullptr;
    return main;
}

// Copies at most capacity - 1 units and a terminating zero.
std::uint32_t copyTerminated(char16_t* buffer, std::uint32_t capacity, const std::u16string& text) {
    if (buffer == nullptr || capacity < 1) return 0;
    const std::uint32_t count =
        static_cast<std::uint32_t>(std::min<std::size_t>(capacity - 1, text.size()));
    std::copy(text.begin(), text.begin() + count, buffer);
    buffer[count] = 0;
    return count;
}

}  // namespace

ComponentMain::ComponentMain() : installer_(&logger_) {
    LogStreamBase* fileStream = &logger_.getFileStream();
    DebugTracer::setLogStream(fileStream);
    logger_.getFileStream().setTimestamp(true);
    logger_.getFunctionStream().setFunction(&ComponentMain::forwardToSetupLog);
}

ComponentMain::~ComponentMain() {
    try {
        logger_.getFunctionStream().setFunction(nullptr);
    } catch (const std::exception&) {
    }
    LogStreamBase* attached = DebugTracer::setLogStream(nullptr);
    if (attached != &logger_.getFileStream()) DebugTracer::setLogStream(attached);
}

// ---------------------------------------------------------------------------
// Process-wide instance

ComponentMain* ComponentMain::getOrCreate() {
    if (instanceSlot() == nullptr) instanceSlot() = new ComponentMain();
    return instanceSlot();
}

ComponentMain* ComponentMain::instance() { return instanceSlot(); }

void ComponentMain::destroyInstance() {
    ComponentMain* main = instanceSlot();
    delete main;
    instanceSlot() = nullptr;
}

void ComponentMain::forwardToSetupLog(const char16_t* text) {
    if (text == nullptr) return;
    ComponentMain* main = getOrCreate();
    main->Log().WriteText(0, kLogKindPlain, nullptr, 0, text);
}

// ---------------------------------------------------------------------------
// Load

bool ComponentMain::runPhase(const std::function<void()>& phase) {
    try {
        phase();
        return true;
    } catch (const Installer::InstallerExitException& exit) {
        exitStatus_ = exit.getStatus();
        message_ = exit.getMessage() + "\n";
    } catch (const std::exception& caught) {
        exitStatus_ = Installer::DependencyOrToolException::kStatus;
        message_ += std::string(caught.what()) + "\n";
    } catch (...) {
        exitStatus_ = Installer::DependencyOrToolException::kStatus;
        message_ += "Unknown Exception\n";
    }
    return false;
}

bool ComponentMain::initialize(std::int32_t count, const char* const* arguments) {
    initialised_ = runPhase([&] {
        Init();
        exitStatus_ = 0;
        Installer::fillStatusTable(mapper_);
        // Without its setup log the run would go unrecorded, or be recorded
        // in a file that is not the setup log.
        const std::u16string& logPathError = Log().GetPathError();
        if (!logPathError.empty()) {
            throw Installer::DependencyOrToolException(__FILE__, __LINE__) << platform::toUtf8(logPathError);
        }
        // The installer reads the package file the component base read.
        installer_.usePackageFile(GetPackageFile());
        installer_.initialize(count, arguments);
        bindEngineeringLog();
    });
    if (!initialised_) leaveUnwritableLog();
    return initialised_;
}

void ComponentMain::leaveUnwritableLog() {
    try {
        ComponentLogger::FileStream& stream = logger_.getFileStream();
        if (!stream.getFirstWriteFailure().empty()) stream.setFile("", false);
    } catch (const std::exception&) {
    }
}

void ComponentMain::bindEngineeringLog() {
    ComponentLogger::FileStream& stream = logger_.getFileStream();
    try {
        stream.setTimestamp(false);
        stream.setFile(installer_.claimEngineeringLog().c_str(), false);
        const std::string kept = stream.getContents();
        stream.printf("%s\n", kept.c_str());
        stream.setTimestamp(true);
    } catch (...) {
        try {
            stream.setFile("", false);
        } catch (const std::exception&) {
        }
        throw;
    }
}

// ---------------------------------------------------------------------------
// Install

int ComponentMain::Install(std::uint32_t, std::uint64_t, char16_t* message, std::uint32_t length,
                           const char16_t*) {
    if (!installed_) {
        installResult_ = run();
        installed_ = true;
    }
    writeHostMessage(message, length, message_, messageHolder());
    return installResult_;
}

std::int32_t ComponentMain::run() {
    std::string summary;
    auto summaryBlock = [&] {
        return summary.empty() ? std::string() : "\nSummary Messages\n================\n" + summary + "\n\n";
    };
    static const char kFormat[] = "============ Summary ============\nCorvex Finished\n%sExit Status: %d\n%s\n";
    try {
        if (initialised_ && exitStatus_ == 0) runInstaller();
        summary = logger_.getSummary();
        if (logger_.getCount(ComponentLogger::FailedAttempts) + logger_.getCount(ComponentLogger::ComponentSkipped) +
                logger_.getCount(ComponentLogger::UnreadDevices) >
            0) {
            summary += "\nSee log at " + escapeControlCharacters(installer_.getComponentLogPath()) + " for details";
        }
        exitCleanup();
        writeRunRecord();
        composeMessage();
        logger_.log(kSetupAndComponent, kFormat, summaryBlock().c_str(), mappedStatus_, trim(message_).c_str());
    } catch (const std::exception& caught) {
        exitCleanup();
        mappedStatus_ = TarvoStatus::FatalError;
        message_ += std::string(caught.what()) + "\n";
        writeRunRecord();
        composeMessage();
    } catch (...) {
        exitCleanup();
        mappedStatus_ = TarvoStatus::FatalError;
        writeRunRecord();
        composeMessage();
    }
    // Whole, however long: a summary cut short would lose its last lines and
    // run into what the host prints next.
    platform::writeStdout("============ Summary ============\nCorvex Finished\n" + summaryBlock() +
                          "Exit Status: " + std::to_string(mappedStatus_) + "\n" + trim(message_) + "\n");
    return mappedStatus_;
}

void ComponentMain::composeMessage() {
    try {
        std::vector<std::string> leading;
        if (!interruptLine_.empty()) leading.push_back(interruptLine_);
        for (const std::string& line : split(logger_.getSummary(), "\n", false)) leading.push_back(line);
        message_ = composeInstallMessage(message_, statusSentence_, leading);
    } catch (const std::exception&) {
        // The lines as they came.
    }
}

void ComponentMain::runInstaller() {
    runPhase([&] { installer_.run(); });
}

void ComponentMain::exitCleanup() {
    // The internal status is mapped once; a later clean-up keeps the result.
    if (mapped_) return;
    try {
        logger_.log(ComponentLogger::ComponentLog, "Internal Exit Status: %d\n", exitStatus_);
        mappedStatus_ = mapper_.map(exitStatus_);
        mapped_ = true;
        // The engineering log is always kept; the line names the file the
        // stream is bound to (none when the run ended before the log was
        // bound). Written before the message names a log: a setup log that
        // cannot take this line holds no details either.
        try {
            logger_.log(kSetupAndComponent, "See log at %s\n",
                        escapeControlCharacters(logger_.getFileStream().getFilePath()).c_str());
        } catch (const std::exception&) {
            // The answer does not depend on a log line.
        }
        if (!answerWhatWasAsked()) {
            if (exitStatus_ == FlashTask::FlashingInterruptException::kStatus || installer_.wasInterrupted())
                answerInterruptedRun();
            const bool summaryCarried = reportLostLogLines();
            reportUnreadControllers();
            try {
                statusSentence_ = statusText();
                message_ += statusSentence_ + "\n";
            } catch (const std::exception&) {
                mappedStatus_ = TarvoStatus::FatalError;
                message_ += "When cleaning: Error when writing to log at " +
                            escapeControlCharacters(installer_.getEngineeringLogPath()) + "\n";
            }
            reportWhatTheRunDid(summaryCarried);
        }
    } catch (const std::exception& caught) {
        mapped_ = true;
        mappedStatus_ = TarvoStatus::FatalError;
        message_ += std::string(caught.what()) + "\n";
    } catch (...) {
        mapped_ = true;
        mappedStatus_ = TarvoStatus::FatalError;
        message_ += "Unknown exception cleaning up\n";
    }
}

bool ComponentMain::answerWhatWasAsked() {
    const std::string& answer = installer_.getAnswer();
    if (answer.empty()) return false;
    if (exitStatus_ != Installer::EarlyReturnSuccess::kStatus &&
        exitStatus_ != Installer::NoFlashAttemptMadeException::kStatus) {
        return false;
    }
    // What was asked is the whole answer: the sentence of the mapped status
    // speaks of devices an update would have flashed. What the run kept for
    // the answer follows it (a log asked for that could not be opened).
    statusSentence_.clear();
    message_ = answer + "\n";
    for (const std::string& line : logger_.getAnswerLines()) message_ += line + "\n";
    return true;
}

std::string ComponentMain::statusText() {
    std::string text = mapper_.getText(mappedStatus_);
    // A run not attempted says that every selected device is up to date or
    // newer only where the devices' values say so: not where the run was
    // interrupted before any flash, nor where a device's version was read
    // blank and left alone.
    if (mappedStatus_ == TarvoStatus::NotAttempted && !installer_.upToDateHolds()) text = kNotAttemptedAlone;
    if (initialised_ || mappedStatus_ != TarvoStatus::FatalError) return text;
    const std::string holder = loadLogPath();
    if (holder.empty()) return "A fatal error occurred. No log holds the details.";
    return "A fatal error occurred. See " + holder + " for details.";
}

std::string ComponentMain::loadLogPath() {
    // A refused load has no engineering log: its details are in the setup
    // log, and in the component log when it is bound (it is left when it
    // cannot be written), which are one file.
    const CCmpLog2* setupLog = GetSetupLog();
    std::string holder = logger_.getFileStream().getFilePath();
    if (holder.empty() && setupLog && setupLog->IsMainLogWritten() != 0) {
        holder = platform::toUtf8(setupLog->GetMainLogName());
    }
    return escapeControlCharacters(holder);
}

std::string ComponentMain::messageHolder() {
    try {
        // The summary's log line carries the whole message: a log that lost
        // lines may have lost it.
        if (!logger_.getFileStream().getFirstWriteFailure().empty()) return {};
        if (initialised_) return "the engineering log";
        return loadLogPath();
    } catch (const std::exception&) {
        return {};
    }
}

void ComponentMain::answerInterruptedRun() {
    const std::int32_t waiting =
        logger_.getCount(ComponentLogger::RebootNeeded) + logger_.getCount(ComponentLogger::PowerCycleNeeded);
    const std::int32_t flashed = waiting + logger_.getCount(ComponentLogger::Activated);
    // One line names them all, in the order they would have been flashed.
    const std::vector<std::string>& names = installer_.getDevicesInterrupted();
    std::string line = std::to_string(names.size()) + (names.size() == 1 ? " device was" : " devices were") + " left out";
    for (std::size_t i = 0; i < names.size(); ++i) line += (i == 0 ? ": " : ", ") + names[i];
    if (names.empty())
        line = installer_.wasInterruptedInFlash() ? "no device was left out"
                                                  : "no device was to be flashed, so none was left out";
    // A failure outranks the interrupt: the status stays the failure's, and
    // the line names what the interrupt left out.
    if (exitStatus_ != FlashTask::FlashingInterruptException::kStatus) {
        message_ += "The run was interrupted: " + line + "\n";
        return;
    }
    // Nothing flashed: the run was not attempted, as the table says, and
    // the line after that sentence says why.
    if (flashed <= 0) {
        interruptLine_ = "The run was interrupted before any device was flashed: " + line;
        message_ += interruptLine_ + "\n";
        return;
    }
    mappedStatus_ = waiting > 0 ? TarvoStatus::RebootRequired : TarvoStatus::Success;
    message_ += "The run was interrupted: " + line + "\n";
}

bool ComponentMain::reportLostLogLines() {
    const std::string failure = logger_.getFileStream().getFirstWriteFailure();
    if (failure.empty()) return false;
    message_ += "Not every log line could be written (" + escapeControlCharacters(failure) + ")\n";
    const std::string summary = logger_.getSummary();
    if (!summary.empty()) message_ += summary + "\n";
    return true;
}

void ComponentMain::reportWhatTheRunDid(bool summaryCarried) {
    const std::int32_t flashed = logger_.getCount(ComponentLogger::Activated) +
                                 logger_.getCount(ComponentLogger::RebootNeeded) +
                                 logger_.getCount(ComponentLogger::PowerCycleNeeded) +
                                 logger_.getCount(ComponentLogger::UnconfirmedImages);
    const std::vector<std::string>& leftOut = installer_.getDevicesLeftOut();
    const std::vector<std::string>& leftPaused = installer_.getControllersLeftPaused();
    const std::int32_t interrupted = logger_.getCount(ComponentLogger::InterruptedAttempts);
    // The lines of the devices a given-up task left, each as its value
    // says it.
    std::vector<std::string> givenUp;
    for (const DeviceBook::Entry& entry : installer_.getBook().entries())
        if (entry.outcome.givenUp && !entry.line.empty()) givenUp.push_back(entry.line);
    // What a device's status alone does not tell, whatever the status.
    for (const std::string& line : logger_.getAnswerLines()) message_ += line + "\n";
    const std::int32_t unread = logger_.getCount(ComponentLogger::UnreadDevices);
    if (flashed <= 0 && interrupted <= 0 && unread <= 0 && givenUp.empty() && leftPaused.empty()) return;
    // Only informative: a line that cannot be added leaves the answer as it is.
    try {
        std::string lines;
        const std::string summary = summaryCarried ? std::string() : logger_.getSummary();
        if (!summary.empty()) lines += summary + "\n";
        if (!leftOut.empty()) {
            lines += std::to_string(leftOut.size()) + (leftOut.size() == 1 ? " device was" : " devices were") +
                     " left out: the run gave up their flash task before it reached them\n";
        }
        for (const std::string& line : givenUp) lines += line + "\n";
        for (const std::string& controller : leftPaused) lines += Installer::leftPausedLine(controller) + "\n";
        message_ += lines;
    } catch (const std::exception&) {
    }
}

void ComponentMain::writeRunRecord() {
    if (recordWritten_) return;
    recordWritten_ = true;
    std::string line;
    try {
        // A system drive the load refused names no log folder: nothing is
        // written anywhere.
        if (!Log().GetPathError().empty()) return;
        RunRecord record = installer_.buildRunRecord();
        record.internalStatus = exitStatus_;
        record.status = mappedStatus_;
        // The sentence the answer begins with: the status's, or what was
        // asked (help, version, discovery) in its place.
        record.sentence = !statusSentence_.empty() ? statusSentence_ : trim(message_.substr(0, message_.find('\n')));
        record.interrupted =
            exitStatus_ == FlashTask::FlashingInterruptException::kStatus || installer_.wasInterrupted();
        record.activated = logger_.getCount(ComponentLogger::Activated);
        record.rebootNeeded = logger_.getCount(ComponentLogger::RebootNeeded);
        record.powerCycleNeeded = logger_.getCount(ComponentLogger::PowerCycleNeeded);
        record.mayHold = logger_.getCount(ComponentLogger::UnconfirmedImages);
        record.failedAttempts = logger_.getCount(ComponentLogger::FailedAttempts);
        record.interruptedAttempts = logger_.getCount(ComponentLogger::InterruptedAttempts);
        record.notFlashedByCorvex = logger_.getCount(ComponentLogger::ComponentSkipped);
        record.notFlashedByUser = logger_.getCount(ComponentLogger::UserSkipped);
        record.notRead = logger_.getCount(ComponentLogger::UnreadDevices);
        std::string failure;
        const std::string path = installer_.writeRunRecord(renderRunRecord(record), failure);
        // No log folder: nothing is written, and no log could say where.
        if (path.empty() && failure.empty()) return;
        if (failure.empty()) {
            logger_.log(kSetupAndComponent, "Run record: %s\n", escapeControlCharacters(path).c_str());
            return;
        }
        line = "The run record " + (path.empty() ? std::string() : escapeControlCharacters(path) + " ") +
               "could not be written (" + escapeControlCharacters(failure) + ")";
    } catch (const std::exception& caught) {
        line = "The run record could not be written (" + escapeControlCharacters(caught.what()) + ")";
    }
    message_ += line + "\n";
    try {
        logger_.log(kSetupAndComponent, "%s\n", line.c_str());
    } catch (const std::exception&) {
    }
}

void ComponentMain::reportUnreadControllers() {
    for (const std::string& line : installer_.getUnreadControllers()) message_ += line + "\n";
}

// ---------------------------------------------------------------------------
// Properties

int ComponentMain::GetCurrentVersion(char16_t* buffer, std::uint32_t size) {
    try {
        const std::string text = installer_.getCandidateText();
        if (buffer == nullptr || size == 0) return 0;
        return copyTerminated(buffer, size, platform::widen(text)) > 0 ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

int ComponentMain::GetInstallState(void* record, std::uint32_t sizeBytes, const char16_t*) {
    // The state is the record's first field: nothing is written into a
    // missing or smaller buffer.
    if (record == nullptr || sizeBytes < sizeof(std::uint32_t)) return 0;
    try {
        std::uint32_t state;
        switch (installer_.getInstallState()) {
        case Installer::StateOlderThanImage:
            state = kStateInstalledOlder;
            break;
        case Installer::StateEqualToImage:
            state = kStateInstalledSame;
            break;
        case Installer::StateNewerThanImage:
            state = kStateInstalledNewer;
            break;
        default:
            // The exit status as it stands: the update manager's once the
            // clean-up has mapped it.
            state = (mapped_ ? mappedStatus_ : exitStatus_) != 0 ? kStateUndetermined : kStateNotApplicable;
            // Only where the devices were judged: a load refused before
            // has looked at none.
            if (installer_.candidatesJudged()) message_ += "No supported devices to flash\n";
            break;
        }
        std::memcpy(record, &state, sizeof state);
        logger_.log(ComponentLogger::Standard, "Setting Install State: %d\n", static_cast<int>(state));
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace Corvex
