#pragma once
// The update framework's engine inside the main component: at load it takes
// the command line, binds the component log, reads the TASK and component
// documents, records the operating system, takes the hardware inventory,
// selects the flash candidates and, in discovery mode, writes the discovery
// document and stops. It also names the component's log files.
//
// Every step turns a standard exception into DependencyOrToolException
// (status 106) with a detail naming the step, and lets the installer's exit
// exceptions pass unchanged.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "corvex/devices/device_base.h"
#include "corvex/devices/flash_device_base.h"
#include "corvex/flash/device_book.h"
#include "corvex/flash/flash_task.h"
#include "corvex/installer/run_record.h"
#include "corvex/hal/filter_interface.h"
#include "corvex/hal/inventory_interface.h"
#include "corvex/legacy/package_file.h"
#include "corvex/runtime/common_time.h"
#include "corvex/runtime/environment.h"
#include "corvex/runtime/file_handler.h"
#include "corvex/runtime/kernel_info.h"
#include "corvex/runtime/non_copyable.h"
#include "corvex/runtime/option_parser.h"
#include "corvex/runtime/runtime_exception_base.h"
#include "corvex/xml/component_xml_handler.h"
#include "corvex/xml/task_xml_handler.h"
#include "platform/clock.h"

namespace Corvex {

class ComponentLogger;
class FlashableFinder;
class TarvoStatus;

class Installer : public NonCopyable {
public:
    // The exceptions that end an installer phase, each with the component
    // exit status it carries. Raised at a source location they have an empty
    // message; built from another exception, its text is the message.
    class InstallerExitException : public RuntimeExceptionBase {
    public:
        explicit InstallerExitException(const std::string& message) : RuntimeExceptionBase(message, "", -1) {
            setStatus(3);
        }
        InstallerExitException(const std::string& message, const std::string& file, std::int32_t line)
            : RuntimeExceptionBase(message, file, line) {
            setStatus(3);
        }
        explicit InstallerExitException(const std::exception& caught) : RuntimeExceptionBase(caught) {
            setStatus(3);
        }
        InstallerExitException(const InstallerExitException&) = default;
        InstallerExitException& operator=(const InstallerExitException&) = default;

        // The status of the flash run's outcome.
        InstallerExitException& setExitStatus(std::int32_t status) {
            setStatus(status);
            return *this;
        }
        template <class T>
        InstallerExitException& operator<<(const T& value) {
            RuntimeExceptionBase::operator<<(value);
            return *this;
        }
    };

#define CORVEX_INSTALLER_EXIT(Name, Status)                                                     \
    class Name : public InstallerExitException {                                               \
    public:                                                                                    \
        static constexpr std::int32_t kStatus = Status;                                        \
        Name(const std::string& file, std::int32_t line) : InstallerExitException("", file, line) { \
            setStatus(Status);                                                                 \
        }                                                                                      \
        explicit Name(const std::exception& caught) : InstallerExitException(caught) {         \
            setStatus(Status);                                                                 \
        }                                                                                      \
        Name(const Name&) = default;                                                           \
        Name& operator=(const Name&) = default;                                                \
        template <class T>                                                                     \
        Name& operator<<(const T& value) {                                                     \
            RuntimeExceptionBase::operator<<(value);                                           \
            return *this;                                                                      \
        }                                                                                      \
    }

    // Nothing needed flashing.
    CORVEX_INSTALLER_EXIT(FlashNotRequiredException, 2);
    // No flash was attempted.
    CORVEX_INSTALLER_EXIT(NoFlashAttemptMadeException, 3);
    // Help or version answered.
    CORVEX_INSTALLER_EXIT(EarlyReturnSuccess, 10);
    // A dependency, tool or component failure.
    CORVEX_INSTALLER_EXIT(DependencyOrToolException, 106);
    // A device the package may update could not be read at load (it, or a
    // device it was held back for): the run did not do what it was asked,
    // whatever else it flashed. The status of a failed command.
    CORVEX_INSTALLER_EXIT(DevicesNotReadException, 130);
#undef CORVEX_INSTALLER_EXIT

    // The installer's device filters (installer_device_filters.h).
    class DeviceFilter;
    class DeviceVendorFilter;
    class DeviceFirmwareFilter;
    class DowngradeFilter;
    class RewriteFilter;

    // The host: its operating-system information and the root of the tree of
    // flashable devices, which owns the devices built below it.
    class HostRoot : public KernelInfo, public hal::FlashDeviceBase, public hal::HostRootInterface {
    public:
        HostRoot() : hal::FlashDeviceBase(std::string(), nullptr) {}
        ~HostRoot() override = default;

        std::string toString() const override { return KernelInfo::toString(); }
        std::string getDisplayName() const override { return "Host"; }
        std::int32_t getType() const override { return TypeUnknown; }
        std::string getProductId() const override { return ""; }
        std::string getFirmwareVersion() const override { return ""; }
        std::string getAttribute(const std::string& identifier) const override;

        hal::FlashDeviceBase& getRootDevice() override { return *this; }
        hal::DeviceBase* adopt(std::unique_ptr<hal::DeviceBase> device) override;

    private:
        std::vector<std::unique_ptr<hal::DeviceBase>> devices_;
    };

    // Fixed names.
    static constexpr const char* kTaskXmlName = "TASK.xml";
    static constexpr const char* kDeferredOptionName = "Use deferred update on selected devices";
    static constexpr const char* kComponentLogName = "tvksetup.log";
    static constexpr const char* kApiVerboseLog = "api-verbose-log";
    // The longest command-line argument taken: the host's argument buffer
    // holds 1024 bytes with the terminating zero.
    static constexpr std::size_t kMaxArgumentBytes = 1023;

    // The logger is only stored; it may not be constructed yet.
    explicit Installer(ComponentLogger* logger);
    // With the clock that stamps the start time and the environment the
    // installer reads.
    Installer(ComponentLogger* logger, TimeInterface& time, EnvironmentInterface& environment);
    virtual ~Installer();

    // Everything done at load. Returns when the component is ready for
    // Install; otherwise raises an installer exit exception.
    void initialize(std::int32_t count, const char* const* arguments);

    // Command line.
    void registerOptions();
    void parseCommandLine(std::int32_t count, const char* const* arguments);
    void checkOptions();
    std::string getBanner();
    bool isOfflineBootEnvironment() const;

    // Initialisation steps.
    void openComponentLog();
    void readTaskXml();
    void readComponentXml();
    void setApiLogPath();
    void reportOsInformation();
    void takeInventory();
    // The devices discovery found but could not read (an adapter's end
    // device whose identification gave no device type, a controller's drive
    // or enclosure processor whose identify failed, a controller whose
    // identity could not be read and the devices it lists), as each adapter
    // or controller lists them: one block names them, each with its adapter
    // or controller.
    void logUnreadDevices();
    void selectCandidates();
    // Writes the discovery document to path (the default path when empty);
    // answers the path it was written to.
    std::string writeDiscoveryXml(const std::string& path);
    // Why the discovery document may not be written to the file the word
    // after /d names, as a phrase ("is no file name", "stands in the package
    // folder, ..."); empty when it may. A word that names no file ("--",
    // an empty one, blanks or dots alone after its last separator), and
    // any file of the package folder, of the folder of the machine's run
    // lock or of the log folder (the package's files, the logs, the run's
    // record, the lock), whatever name or path reaches it, may not be.
    std::string discoveryFileFault(const std::string& word) const;
    // Refuses the run (106) with the fault, when there is one.
    void refuseDiscoveryFile(const std::string& word) const;
    std::string findTaskXml() const;
    std::string findComponentXml() const;

    // Flash candidates (at load).
    void applySupportFilters();
    // A candidate whose current firmware version could not be read, or was
    // read and is blank, has nothing to compare the image with: it is
    // dropped and listed, each with which of the two it is.
    void dropUnreadVersions();
    void checkFlashModes();
    // When reads of the device failed (among `among`, when given), Install's
    // message names it as not read, with the commands that failed and what
    // of it is not known (what); answers whether it did.
    bool nameIfUnread(const hal::DeviceBase& device, const std::string& what,
                      const std::vector<std::string>& among = {});
    // The candidate whose firmware is reported as the oldest: a controller
    // first, else another device, else a maker's drive; null without one.
    hal::DeviceBase* findOldestDevice() const;
    // The installer's state of the supported devices against their images.
    enum InstallerState : std::int32_t {
        StateNoSupportedDevice = 0,
        StateOlderThanImage = 1,    // at least one device is older
        StateEqualToImage = 2,      // none older, at least one equal
        StateNewerThanImage = 3,    // all newer
    };
    std::int32_t getInstallState() const;
    // Seven tabs, then "name: firmware" and four tabs per supported
    // controller or SEP.
    std::string getCandidateText() const;
    // The heading, " * name" per device and "Reason:" with the reason; empty
    // for an empty set.
    template <class Devices>
    static std::string formatDeviceList(const Devices& devices, const std::string& heading,
                                        const std::string& reason) {
        if (devices.empty()) return "";
        std::string text = heading + "\n";
        for (const hal::DeviceBase* device : devices) text += " * " + device->getDisplayName() + "\n";
        text += "Reason:\n" + reason + "\n";
        return text;
    }
    // A filter's devices ordered by unique identifier for the logs. Unlike a
    // device set, two devices that share an identifier are both kept (in
    // display-name order), so every device is listed and counted.
    using DeviceList = std::vector<hal::DeviceBase*>;
    static DeviceList byUniqueId(const FilterInterface::DevicePointerSet& devices);
    template <class Set>
    static std::string exclusionHeading(const Set& devices) {
        return "The following " + std::to_string(devices.size()) + " device(s) will not be updated";
    }

    // The run at Install: always ends by raising an installer exit
    // exception.
    enum GroupKind : std::int32_t { HostGroup = 0, DiskGroup = 1 };
    using Groups = std::map<std::int32_t, std::map<std::string, hal::DeviceSet>>;
    using TaskList = std::vector<std::unique_ptr<FlashTask>>;

    [[noreturn]] void run();
    hal::DeviceSet readSelectionXml(const std::string& path);
    [[noreturn]] void flash(hal::DeviceSet selected);
    void applyInstallerFilters(hal::DeviceSet& devices);
    hal::DeviceSet splitDeferred(hal::DeviceSet& devices);
    // The devices left out at load because a read failed (named in
    // Install's message with what failed) that the package may update: one
    // the tree does not hold, or whose identity or firmware version was not
    // read; one the package names that the installer's filters (the
    // command line's version rules) would pass; a controller or adapter
    // whose list of its devices could not be read. Not one the package does
    // not name or that is another maker's, nor one the version rules leave
    // alone. By name, each once; each device left out so gets its value in
    // the book (not read, or not wanted by the rule that leaves it alone),
    // and those not read are logged. Any of them fails the run
    // (DevicesNotReadException), never "up to date". Judged at load, where
    // the install state reads it too.
    std::vector<std::string> judgeUnreadDevices();
    // The values of the devices the load left alone (each filter's refusals
    // by its rule), after the unread ones were judged.
    void recordLoadValues();
    // The value of a device a rule of the run leaves alone.
    void recordNotWanted(hal::DeviceBase* device, const std::string& rule, const std::string& versionRule = "");
    // "drive" for a device the drive version rules judge (a maker's drive),
    // else "simple".
    static std::string versionRuleOf(const hal::DeviceBase* device);
    // The run's internal status, read from the devices' values: the highest
    // status a device's flash ended with (an interrupt's among them), a
    // failure where a device the package may update could not be read,
    // 106 where the pool gave a task up.
    std::int32_t runStatus(bool completed) const;
    // Whether the status sentence of a run not attempted, that every
    // selected device is up to date or newer, holds for the values: no
    // device was left out, nor left alone for a blank version.
    bool upToDateHolds() const;
    // What each device the run considered holds (device_value.h).
    DeviceBook& getBook() { return book_; }
    const DeviceBook& getBook() const { return book_; }
    // The run record (run_record.h) as the run stands: the package's
    // version, the arguments, the start, and every device's value with its
    // identity as the load read it. The answer and the counts are the
    // caller's.
    RunRecord buildRunRecord() const;
    // Writes text as the run's record: beside the engineering log, its name
    // with ".json" for ".log"; without one, in the log folder by the run's
    // start time, as a log of the run's own is named (_2 ... where the name
    // is taken). Made by this open alone, never through a link. Answers
    // the path (empty when no name could be given); failure says why it was
    // not written, empty when it was.
    std::string writeRunRecord(const std::string& text, std::string& failure);
    Groups groupDevices(const hal::DeviceSet& devices) const;
    std::shared_ptr<Decoder> buildDecoder();
    bool runTasks(TaskList& tasks);
    std::int32_t collectResults(const TaskList& tasks, std::string& message);
    // After the pool's run: the devices no task reached (left out) and those
    // whose flash a killed worker may have left unfinished, by display name
    // in task order; each list that is not empty is logged as a block. What
    // a killed worker's task left stays so: the worker starts nothing more.
    // A device left unfinished after it took its new image (its task noted
    // it) is not among the unfinished ones: it is counted with the images it
    // holds and listed with what it holds.
    void takeStockOfUnflashedDevices(const TaskList& tasks, const std::vector<TaskInterface*>& abandoned);
    // The devices whose value says they were left out or left unfinished,
    // each by what it is, from the book: filled by takeStockOfUnflashedDevices.
    void readUnflashedDevices();
    const std::vector<std::string>& getDevicesLeftOut() const { return leftOut_; }
    const std::vector<std::string>& getDevicesUnfinished() const { return unfinished_; }
    // The devices an interrupt left out (their tasks reached them after the
    // interrupt and began no flash), by display name in task order.
    const std::vector<std::string>& getDevicesInterrupted() const { return interrupted_; }
    // The operator's interrupt stopped the run: it left devices out, or it
    // came before the flash run found nothing to flash.
    bool wasInterrupted() const { return interruptedBeforeFlash_ || interruptedInFlash_ || !interrupted_.empty(); }
    // The interrupt came while the flash tasks ran: during a flash, or in
    // the reads after the last one, when it left no device out.
    bool wasInterruptedInFlash() const { return interruptedInFlash_; }
    // The devices left unfinished that hold their new image: the display
    // name and the line that says what it holds.
    const std::vector<std::pair<std::string, std::string>>& getDevicesUnfinishedHoldingImage() const {
        return unfinishedHolding_;
    }
    // The controllers (display names) whose background activity a task the
    // pool gave up left paused and that could not be resumed after the run
    // (the storage API was still held by a given-up task), and the line that
    // names one.
    const std::vector<std::string>& getControllersLeftPaused() const { return leftPaused_; }
    static std::string leftPausedLine(const std::string& controller);
    static std::string controllerKey(const hal::DeviceBase* device);
    static std::string diskKey(const hal::DeviceBase* device);

    // Where the flash tasks come from (not owned); without a factory a group
    // cannot be flashed.
    void setTaskFactory(FlashTaskFactory* factory) { taskFactory_ = factory; }
    // The clock the task pool's supervisor polls by.
    void setClock(platform::Clock& clock) { clock_ = &clock; }

    // Paths and names.
    std::string getLogFolder() const;
    std::string getImageFolder() const { return "."; }
    std::string getComponentName() const;
    std::string getComponentLogPath() const;
    // The run's engineering log once claimed, else the name of the run's
    // start time.
    std::string getEngineeringLogPath() const;
    // Makes the run's engineering log, a file of its own (claimTimedLog).
    // The same path on every call.
    const std::string& claimEngineeringLog();
    std::string getDefaultDiscoveryPath() const;

    // The package's version text from the component document.
    std::string getPackageVersion() const;
    // The component build number, derived from the build label.
    static std::uint32_t getBuildNumber();
    static const char* getBuildLabel();
    // Whether a device is the maker's own: everything but SAS drives is;
    // a SAS drive when its vendor reads the maker's vendor value.
    static bool isMakerDevice(const hal::DeviceBase* device);

    // Fills the mapper with the component's status table.
    static void fillStatusTable(TarvoStatus& mapper);
    // True while a flash task whose worker the pool abandoned (in any run of
    // the process) is still in use by that worker's thread: the thread may
    // yet use the task, the devices, the logger and the documents of the
    // component.
    static bool abandonedTasksRunning();
    // Frees the abandoned tasks that their threads have left for good; the
    // others stay kept.
    static void releaseAbandonedTasks();

    // Where the inventory comes from; without one the inventory is empty.
    void setInventory(hal::InventoryInterface* inventory) { inventory_ = inventory; }
    // The package file as the component base read it (not owned; it
    // outlives the installer): the installer reads the same bytes rather
    // than the file again. Without one, the installer reads the package
    // file of its image folder once, when it first needs it.
    void usePackageFile(const PackageFile* file) { sharedPackageFile_ = file; }
    // The offline-environment test (1 in the preinstallation environment;
    // isWinPE unless replaced).
    void setOfflineEnvironmentTest(int (*test)()) { offlineTest_ = test; }

    // The controllers the inventory could not read (their identity did not
    // come back), and those not updated because a device behind them could
    // not be read, one line each saying so and what was not updated; empty
    // before the inventory.
    const std::vector<std::string>& getUnreadControllers() const { return unreadControllers_; }

    // What the load answered instead of preparing an update, for Install's
    // message: the banner and the help (help), the banner (version), or
    // that the discovery document was written and where (discovery). Empty
    // otherwise.
    const std::string& getAnswer() const { return answer_; }
    // True once the candidates were selected: the devices were judged
    // against the package (a load refused before has judged none).
    bool candidatesJudged() const { return candidatesJudged_; }

    OptionParser& getOptionParser() { return options_; }
    ComponentXmlHandler& getComponentXml() { return componentXml_; }
    TaskXmlHandler& getTaskXml() { return taskXml_; }
    hal::DeviceSet& getSupportedDevices() { return supported_; }
    hal::DeviceSet& getCandidates() { return candidates_; }
    HostRoot& getHostRoot() { return hostRoot_; }
    ComponentLogger* getLogger() const { return logger_; }

protected:
    // The discovery document over the candidates.
    virtual std::string generateDiscoveryDocument();
    // Writes the document; the number of bytes written.
    virtual std::int32_t writeDiscoveryText(FileManager::FileHandler& file, const std::string& text);

private:
    // "%s%c%s_..._%d_%02d_%02d_%02d_%02d_%02d.log" in the log folder, with
    // the start time's numbers, formatted into 512 bytes; empty when it
    // cannot be formatted or does not fit. A number above 1 goes before
    // ".log" ("_2").
    std::string formatTimedLogName(const char* tag, int number = 1, const char* extension = ".log",
                                   const std::string& component = std::string()) const;
    // Makes a log of the run's own, named by formatTimedLogName for tag: the
    // name of the run's start time, or when that name is taken (a run of
    // the same second, or anything else, left as it stands), the same with
    // "_2", "_3" ... before ".log". Made empty by this open alone, never
    // through a link; a name where it cannot be made for another reason is
    // taken, for the log's open to tell why. Empty when the first
    // kMostTimedLogNames names are all taken; a name that does not fit
    // raises DependencyOrToolException, saying it could not be generated
    // for what.
    std::string claimTimedLog(const char* tag, const char* what) const;
    // "<first name> and the <n> names after it are taken".
    std::string allTimedLogNamesTaken(const char* tag) const;
    // The answer's line for an API log that was asked for and could not be
    // opened.
    static std::string apiLogLine(const std::string& path, const std::string& reason);
    // Far more than the runs one second can hold, one at a time.
    static constexpr int kMostTimedLogNames = 999;
    // "<name> could not be read (<why>); ..." with the number of devices
    // behind it and their names; without its list of them (listRead false),
    // those named are only some of them.
    static std::string unreadControllerLine(const std::string& name, const std::string& why,
                                            const std::vector<std::string>& devicesBehind, bool listRead);
    // The name with why the inventory could not read it: "<name> (<why>)".
    std::string withUnreadReason(const std::string& name) const;
    // "<names> could not be read": each name with its reason, or, when they
    // all share one, the reason once after them.
    std::string unreadNamesText(std::vector<std::string> names) const;
    // The package file, shared or read once.
    const PackageFile& packageFile() const;
    // Refuses the component document where the component base takes no
    // package definition from the same bytes, or would answer another
    // version than the one flashed.
    void checkPackageDefinition(const PackageFile& package) const;
    // Refuses a firmware image whose listed name holds a path separator.
    void checkImageNames() const;
    // The controller's drive that an unread line ("Drive number N: ...")
    // names; null for any other line or when no such drive is in the tree.
    static const hal::DeviceBase* unreadDriveNode(const hal::DeviceBase* controller, const std::string& line);

    CommonTime startTime_;
    // The run's engineering log once claimed.
    std::string engineeringLog_;
    OptionParser options_;
    ComponentXmlHandler componentXml_;
    TaskXmlHandler taskXml_;
    hal::DeviceSet supported_;
    hal::DeviceSet candidates_;
    std::vector<std::string> unreadControllers_;
    // Listed among the devices that could not be read, not among those the
    // component does not support.
    std::set<std::string> unreadControllerIds_;
    // Each device left out at load because a read failed, as it is named:
    // its node (null when the tree does not hold it), and for a controller
    // or adapter that could not be read, whether the devices behind it are
    // unknown (its list of them could not be read).
    struct UnreadLeftOut {
        std::string name;
        hal::DeviceBase* node = nullptr;
        bool unknownBehind = false;
    };
    void noteUnreadLeftOut(const std::string& name, hal::DeviceBase* node, bool unknownBehind = false);
    // Whether the device is already named as left out for a failed read.
    bool namedUnread(const hal::DeviceBase& device) const;
    // The installer's filters of the run (applyInstallerFilters) in the
    // finder: the vendor filter unless /f (or null), the rewrite and the
    // downgrade filters of a silent run.
    void addInstallerFilters(FlashableFinder& finder, DeviceVendorFilter* vendor, DowngradeFilter& downgrade,
                             RewriteFilter& rewrite);
    std::vector<UnreadLeftOut> unreadLeftOut_;
    // The devices of the tree the inventory could not read (a controller's
    // drive whose identify failed): neither they nor their controller are
    // flashed, and they are not listed as unsupported.
    std::set<std::string> unreadDeviceIds_;
    // By a controller's unique id, the devices behind it the inventory could
    // not read and the tree does not hold (a drive of an enclosure that
    // could not be read), each by the name the inventory knows it by: the
    // controller is not flashed, and Install's message names them.
    std::map<std::string, std::vector<std::string>> unreadBehind_;
    // Why each device named among those the inventory could not read was
    // not read, by the name Install's message gives it.
    std::map<std::string, std::string> unreadWhy_;
    // The reads that failed of each device named as not read for them
    // (nameIfUnread), by its name: its reason in the run record.
    std::map<std::string, std::string> unreadReads_;
    // The request the inventory kept beside each device it could not read
    // (its command's kind, codes and answer), by the name Install's message
    // gives the device, each of its failed reads' in the order they were
    // named; and, of a device behind a controller that could not be read,
    // that controller's name: the controller's request decided it.
    std::map<std::string, std::vector<hal::RequestAnswer>> unreadRequests_;
    std::map<std::string, std::string> unreadHolders_;
    // Keeps request among name's, when its answer is known.
    void keepUnreadRequest(const std::string& name, const hal::RequestAnswer& request);
    // The record's reason of an unread device: what its failure text names,
    // with the answer the inventory kept for that request (or, where the
    // text names none, the request and answer of the controller it stands
    // behind).
    hal::RequestAnswer unreadReason(const std::string& name, const std::string& failed, bool nvme) const;
    // The same for a device named as left out for a failed read: the read
    // its line names, else its reads that failed.
    hal::RequestAnswer unreadReasonOf(const std::string& name, const hal::DeviceBase* node) const;
    // A controller not updated because devices behind it could not be read,
    // by its name: those devices' names. Its record's reason is their first
    // one's request, by the text kUnreadBehindText.
    std::map<std::string, std::vector<std::string>> unreadHeldBack_;
    static constexpr const char* kUnreadBehindText = "a device behind it could not be read";
    ComponentLogger* logger_;
    HostRoot hostRoot_;
    EnvironmentInterface* environment_;
    hal::InventoryInterface* inventory_ = nullptr;
    int (*offlineTest_)();
    FlashTaskFactory* taskFactory_ = nullptr;
    platform::Clock* clock_;
    std::vector<std::string> leftOut_;
    std::vector<std::string> unfinished_;
    std::vector<std::string> interrupted_;
    const PackageFile* sharedPackageFile_ = nullptr;
    mutable std::unique_ptr<PackageFile> ownPackageFile_;
    std::vector<std::pair<std::string, std::string>> unfinishedHolding_;
    std::vector<std::string> leftPaused_;
    // What each device the run considered holds.
    DeviceBook book_;
    // The rule each device the load left alone was refused by, and the
    // version rule where one decided.
    struct LoadRule {
        std::string rule;
        std::string versionRule;
    };
    std::map<const hal::DeviceBase*, LoadRule> refusedAtLoad_;
    // The devices the package does not name.
    hal::DeviceSet unsupported_;
    // A device the package may update could not be read (judgeUnreadDevices).
    bool unreadNeeded_ = false;
    // An interrupt came before the flash run, which then had nothing to flash.
    bool interruptedBeforeFlash_ = false;
    // An interrupt came while the flash tasks ran (runTasks).
    bool interruptedInFlash_ = false;
    // What each device the run considered is, as the load read it.
    std::map<const hal::DeviceBase*, DeviceIdentity> identities_;
    void keepIdentity(const hal::DeviceBase* device);
    // The command line the run was given (its arguments after the program).
    std::vector<std::string> arguments_;
    // The component document passed every check of its load.
    bool componentAccepted_ = false;
    std::string answer_;
    bool candidatesJudged_ = false;
};

}  // namespace Corvex
