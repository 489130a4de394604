#pragma once
// The one object behind the library's exports: the legacy component base
// carrying the update framework (the installer, the exit status and final
// message, the status mapper and the component logger). It initialises at
// library load, runs the installer and writes the summary when the host
// calls Install, maps the exit status in its clean-up, and answers the two
// properties that depend on the hardware.
#include <cstdint>
#include <functional>
#include <string>

#include "corvex/installer/installer.h"
#include "corvex/installer/tarvo_status.h"
#include "corvex/legacy/base_component.h"
#include "corvex/runtime/component_logger.h"

namespace Corvex {

class ComponentMain : public CBaseComponent {
public:
    ComponentMain();
    ~ComponentMain() override;

    // Everything done at load; failures are recorded as the exit status and
    // the message. Returns the initialised flag.
    virtual bool initialize(std::int32_t count, const char* const* arguments);

    // Runs the update (once: a repeated call answers the first call's
    // status and message again) and copies the message, line feeds turned
    // into carriage return and line feed, into the buffer of length
    // characters. Returns the update manager's status.
    int Install(std::uint32_t unused1, std::uint64_t unused2, char16_t* message, std::uint32_t length,
                const char16_t* language) override;
    // The candidate text of the installer, widened.
    int GetCurrentVersion(char16_t* buffer, std::uint32_t size) override;
    // Writes the 32-bit state (first field of the record) from the
    // installer's state.
    int GetInstallState(void* record, std::uint32_t sizeBytes, const char16_t* language) override;

    // Runs the installer when the initialisation succeeded, maps the status
    // and writes the summary; returns the mapped status.
    std::int32_t run();
    void runInstaller();
    // Logs the internal status, maps it once and appends the mapped
    // status's sentence to the message.
    void exitCleanup();

    Installer& getInstaller() { return installer_; }
    ComponentLogger& getLogger() { return logger_; }
    TarvoStatus& getStatusMapper() { return mapper_; }
    bool isInitialised() const { return initialised_; }
    // The internal status (106, 3 ...), kept after mapping.
    std::int32_t getExitStatus() const { return exitStatus_; }
    bool isMapped() const { return mapped_; }
    // The update manager's status once mapped.
    std::int32_t getMappedStatus() const { return mappedStatus_; }
    const std::string& getMessage() const { return message_; }

    // The process-wide main component: created on first use (a failed
    // construction leaves none), deleted by destroyInstance.
    static ComponentMain* getOrCreate();
    static ComponentMain* instance();
    static void destroyInstance();

    // The function stream's callback: the text goes to the setup log of the
    // process-wide main component.
    static void forwardToSetupLog(const char16_t* text);

private:
    // Runs one phase of the run (the load, the installer) and records how it
    // failed: an installer exit exception sets the exit status to its own
    // and replaces the message by its short text; any other exception sets
    // 106 and adds its text ("Unknown Exception" for a foreign one). True
    // when the phase ended normally.
    bool runPhase(const std::function<void()>& phase);
    // Moves the file stream to the engineering log with everything it took
    // so far.
    void bindEngineeringLog();
    // A load refused while the component log could not be written leaves
    // that log: what is logged after the refusal stays in memory, rather
    // than failing again for the reason the message already gives.
    void leaveUnwritableLog();
    // The update manager's sentence for the mapped status. A load refused
    // before the engineering log was bound names the log that holds its
    // details, or says that none does.
    std::string statusText();
    // The log that holds a refused load's details (empty: none).
    std::string loadLogPath();
    // What holds the whole message where the host's buffer cannot take it
    // (the summary's log line carries it): the engineering log, the log of a
    // refused load, or none (empty) when the log lost lines.
    std::string messageHolder();
    // Help, version and discovery answer what was asked (the installer's
    // answer) in place of the status's sentence and the run's lines: no
    // device was updated or judged for an update. True when it answered.
    bool answerWhatWasAsked();
    // Puts the message's lines in order: the status's sentence, the count
    // lines of the run's summary, then the others, a repeated line said
    // once with how many times (install_message.h).
    void composeMessage();
    // A run interrupted after devices were flashed answers as those flashes
    // did (2 when an image waits for a reboot or power cycle, else 1) and its
    // message names the devices the interrupt left out; with nothing flashed
    // the mapped status stays "not attempted", and the line right after its
    // sentence says that the run was interrupted and names them. A run whose
    // failure outranks the interrupt keeps the failure's status; its message
    // names the devices the interrupt left out all the same.
    void answerInterruptedRun();
    // When the log lost lines, the message carries what the log may not:
    // the failure and the run's summary lines (what was flashed, what waits
    // for a reboot). True when it added them.
    bool reportLostLogLines();
    // When the run flashed a device, or left one out, the message names
    // more than its highest status: after the status's sentence come the
    // run's summary lines (unless the message carries them already), how
    // many devices the run left out because it gave up their flash task,
    // each device whose flash a given-up task may have left unfinished, and
    // each controller whose background activity a given-up task left paused.
    // The lines the run kept for the answer (ComponentLogger::addAnswerLine)
    // come first, whatever the run did.
    void reportWhatTheRunDid(bool summaryCarried);
    // A controller the inventory could not read is named in the message,
    // one line each, with what was not updated for it.
    void reportUnreadControllers();
    // Writes the run record (README, "The run record") once, and says in
    // both logs where it is; one that cannot be written is said in the
    // message and the logs, and changes no answer.
    void writeRunRecord();

    bool initialised_ = false;
    Installer installer_;
    std::int32_t exitStatus_ = 0;
    std::string message_;
    TarvoStatus mapper_;
    ComponentLogger logger_;
    // The mapped status is kept apart from the internal one, so that the
    // clean-up maps once.
    bool mapped_ = false;
    // The sentence the clean-up added for the mapped status (none for an
    // answer to help, version or discovery).
    std::string statusSentence_;
    // The line that stands right after the sentence: a run interrupted
    // before any device was flashed.
    std::string interruptLine_;
    std::int32_t mappedStatus_ = TarvoStatus::FatalError;
    // The result of the first Install, answered again by later calls.
    bool installed_ = false;
    bool recordWritten_ = false;
    std::int32_t installResult_ = TarvoStatus::FatalError;
};

}  // namespace Corvex
