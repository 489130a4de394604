/*
 * Decides whether storage enclosure processors (SEPs) can be flashed, publishes the arguments for
 * doing so, and carries the flash out. The filter, the capability builder and the run apply the
 * same product-table checks, and the run repeats them for each SEP. A visit to a controller or
 * adapter goes from argument checks to selection, then to one job per flashable SEP, run serially
 * or in threads, and last to a list of failures. A visit to a SEP drives a single job directly. On
 * either path a pause of the controller's background activity must be matched by a resume, so
 * failures are carried in the result instead of returning early.
 */
#include "varn/operations/flash/write_flash_sep_firmware.h"

#include <algorithm>
#include <map>
#include <set>

#include "varn/commands/bmic_device.h"
#include "varn/commands/controller_firmware_commands.h"
#include "varn/commands/scsi_commands.h"
#include "varn/common/debug_log.h"
#include "varn/common/text_helpers.h"
#include "varn/core/device.h"
#include "varn/core/device_finder.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/operations/flash/flash_operation_frame.h"
#include "varn/operations/readers/classify_enclosure_product_id.h"
#include "varn/operations/settings/publish_argument_status.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/visitor_dispatch.h"

namespace Operations {
namespace {

constexpr std::int32_t kFlashLog = 2;
constexpr const char* kUnknown = "UNKNOWN";
// The one failure status after which a reset may still follow; shouldResetAfterFlash and
// flashSingleSEP both test for it.
constexpr const char* kFlashError = "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR";
constexpr const char* kReturnList = "ATTR_NAME_OPERATION_RETURN_LIST";
constexpr const char* kNotApplicable = "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE";
constexpr const char* kNotFlashable = "ATTR_VALUE_UNAVAILABLE_REASON_SEP_NOT_FLASHABLE";
constexpr const char* kBelowMinimum = "ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION";
constexpr const char* kNeedsControllerUpgrade = "ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE";

using DevicePtr = Common::shared_ptr<Core::Device>;
using Devices = Core::DeviceFinder::Devices;

bool isType(const Core::Device& device, const char* type) { return device.hasAttributeValue("ATTR_NAME_TYPE", type); }
bool isController(const Core::Device& d) { return isType(d, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER"); }
bool isAdapter(const Core::Device& d) { return isType(d, "ATTR_VALUE_TYPE_HBA"); }
bool isSep(const Core::Device& d) { return isType(d, "ATTR_VALUE_TYPE_SEP"); }

std::string family(const Core::Device& controller) {
    return controller.getAttributeString("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY");
}
// Takes only the tail of the family value: "KIRROW" is compared as
// "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KIRROW". An empty family, as controllerQualifies uses for
// a null controller, matches none.
bool familyIs(const std::string& value, const char* name) {
    return value == std::string("ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_") + name;
}

// Every SEP below the device, depth first.
Devices sepsBelow(const DevicePtr& device) {
    Devices seps;
    Core::DeviceFinder finder(device);
    finder.addAttribute("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_SEP"));
    finder.findAll(seps, Core::DeviceFinder::Subtree);
    return seps;
}

// A SEP must pass both table checks. When it does not, notFlashable repeats the first check to
// find out which reason applies.
bool flashable(const DevicePtr& sep) { return isFlashProductKnown(sep) && meetsMinimumFirmwareRevision(sep); }

// The result of a SEP that the tables do not let be flashed.
Core::OperationReturn notFlashable(const DevicePtr& sep) {
    Core::OperationReturn result;
    // A known product is taken to have failed the revision check. Call this only when flashable()
    // is false, or a good SEP would be reported as below the minimum.
    failOperation(result, ATTR_VALUE_STATUS_FAILURE, isFlashProductKnown(sep) ? kBelowMinimum : kNotFlashable);
    // The identifier lets the caller match an entry of the failure list to its SEP.
    const std::string id = sep->getAttributeString("ATTR_NAME_UNIQUE_ID");
    if (!id.empty()) result.setAttribute(Core::Attribute("ATTR_NAME_UNIQUE_ID", Core::AttributeValue(id)));
    return result;
}

// The controller's firmware is recent enough for SEP flashing.
bool controllerQualifies(const Core::Device* controller) {
    // A null controller or an absent version counts as version 0 with an empty name, which fails
    // every row that has a limit. The four families without a limit qualify on the family alone,
    // even when no version is published.
    const bool hasVersion = controller != nullptr && controller->hasAttribute("ATTR_NAME_FIRMWARE_VERSION");
    const float version = hasVersion ? revisionNumber(controller->getAttributeString("ATTR_NAME_FIRMWARE_VERSION")) : 0;
    const std::string name = hasVersion ? controller->getAttributeString("ATTR_NAME_CONTROLLER_NAME") : std::string();
    const std::string f = controller != nullptr ? family(*controller) : std::string();
    // The limits are float literals because the version is a float; against a double, a version
    // exactly at its limit could compare as just below it. A KIRROW controller at 1.54 qualifies,
    // one at 1.53 does not. The two models are matched by controller name, the other rows by
    // firmware family.
    return (name == kSepFlashControllerModelA && version >= 1.72f) || (familyIs(f, "VESHTAL") && version >= 1.94f) ||
           (familyIs(f, "KIRROW") && version >= 1.54f) || (name == kSepFlashControllerModelB && version >= 2.49f) ||
           (familyIs(f, "OSKEL_ULVANE") && version >= 1.54f) || (familyIs(f, "TEMBRAI") && version >= 0.02f) ||
           (familyIs(f, "QUENDREL") && version >= 0.01f) || familyIs(f, "PORVATH") || familyIs(f, "GONTRA") ||
           familyIs(f, "OEM1") || familyIs(f, "NUVREL");
}

// Narrows step by step: the state of the owner, the type of the device, the SEP tables, and last
// the controller's firmware. The first step that refuses supplies the reason. A device whose owner
// is neither an adapter nor a controller, or is absent, passes the first step unchecked.
class WriteFlashSEPFirmwareFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        // The steps below rely on a fresh verdict being available and only ever turn it into a
        // refusal.
        Core::FilterReturn verdict;
        if (!device) {
            verdict.setUnavailableReason(kNotApplicable);
            return verdict;
        }
        DevicePtr owner = findOwningController(device);
        const bool ownerIsAdapter = owner && isAdapter(*owner);
        if (ownerIsAdapter) {
            if (!owner->hasAttributeValue("ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA"))
                verdict.setUnavailableReason(kNotApplicable);
        } else if (owner && isController(*owner)) {
            verdict = FilterOFAStatus(true).check(owner);
            // The second status check runs only after the first has passed, so it cannot overwrite
            // an earlier refusal.
            if (verdict.available) verdict = FilterControllerStatus().check(owner);
        }
        if (!verdict.available) return verdict;
        if (!isSep(*device) && !isController(*device) && !isAdapter(*device)) {
            verdict.setUnavailableReason(kNotApplicable);
            return verdict;
        }
        if (isSep(*device)) {
            if (!isFlashProductKnown(device))
                verdict.setUnavailableReason(kNotFlashable);
            else if (!meetsMinimumFirmwareRevision(device))
                verdict.setUnavailableReason(kBelowMinimum);
        } else {
            Devices seps = sepsBelow(device);
            // none_of is true for an empty list, so a controller or adapter without SEPs is
            // refused as well. One flashable SEP is enough here; an unsuitable one that is
            // selected later gets its own failure result from the run.
            if (std::none_of(seps.begin(), seps.end(), flashable)) verdict.setUnavailableReason(kBelowMinimum);
        }
        // The firmware minimum concerns array controllers, so SEPs behind an adapter are done at
        // this point.
        if (!verdict.available || ownerIsAdapter) return verdict;
        if (!controllerQualifies(findOwningArrayController(device).get()))
            verdict.setUnavailableReason(kNeedsControllerUpgrade);
        return verdict;
    }
};

Common::shared_ptr<Core::Capability> stringClass(const char* name, const char* range = "ATTR_VALUE_INSTANCE_RANGE_CLOSED") {
    return argumentClass(name, "ATTR_VALUE_INSTANCE_TYPE_STRING", range);
}

// The reset and hot-plug arguments of a product that settles before its reset.
void addResetArgumentCapabilities(Core::Capability& parent, const std::string& productKey, bool underController) {
    // Other products are offered neither argument, but the run still reads both whatever the
    // product and treats an absent one as yes.
    if (!settleBeforeReset(productKey)) return;
    auto reset = stringClass("ATTR_NAME_RESET_SEP");
    reset->add(argumentInstance("ATTR_VALUE_RESET_SEP_TRUE"));
    reset->add(argumentInstance("ATTR_VALUE_RESET_SEP_FALSE", true));
    parent.add(reset);
    // The hot-plug choice is used only by the pause command, which is not sent behind an adapter.
    if (!underController) return;
    auto hotplug = stringClass("ATTR_NAME_DISABLE_HOTPLUG_EVENTS");
    hotplug->add(argumentInstance("ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE", true));
    hotplug->add(argumentInstance("ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE"));
    parent.add(hotplug);
}

Common::shared_ptr<Core::Capability> fileNameClass() {
    auto file = argumentClass("ATTR_NAME_FIRMWARE_FILE_NAME", "ATTR_VALUE_INSTANCE_TYPE_FILE",
                              "ATTR_VALUE_INSTANCE_RANGE_OPEN");
    file->add(argumentInstance("", true));
    return file;
}

// Orders the SEPs by the attribute read as an unsigned 16-bit number.
void sortDevicesByAttributeNumber(Devices& seps, const char* attribute, bool ascending) {
    // stable_sort needs random-access iterators, which the vector copy provides. Stability keeps
    // SEPs with equal numbers in the order they were selected.
    std::vector<DevicePtr> v(seps.begin(), seps.end());
    std::stable_sort(v.begin(), v.end(), [&](const DevicePtr& a, const DevicePtr& b) {
        // Comparing numbers instead of text puts 9 before 10; as text, "10" would come first.
        const auto ka = Common::toUInt16(a->getAttributeString(attribute));
        const auto kb = Common::toUInt16(b->getAttributeString(attribute));
        // Both directions use a strict comparison. Negating the ascending one would make equal
        // keys each come before the other, which the sort does not permit.
        return ascending ? ka < kb : ka > kb;
    });
    seps.clear();
    for (DevicePtr& d : v) seps.push_back(d);
}

// Guards a sort key: one SEP without the attribute rules the key out for the whole selection, as
// that SEP would have no number to be placed by.
bool allHave(const Devices& seps, const char* attribute) {
    return std::all_of(seps.begin(), seps.end(), [&](const DevicePtr& d) { return d->hasAttribute(attribute); });
}

// Chooses the job class by the record's mode; a mode without a class gives null, so test the
// pointer before use. The job is handed the raw address of the image bytes, so the image has to
// outlive it. Both callers declare the image before their jobs, which makes it the later one to be
// destroyed.
std::unique_ptr<SEPFlashThreadable> makeJob(const FlashProductInfo& record, const DevicePtr& sep,
                                            const std::string& productKey, const FirmwareImage& image,
                                            bool behindController, platform::Clock& clock) {
    const auto* bytes = image.bytes().data();
    const auto size = static_cast<std::int32_t>(image.size());
    switch (record.mode) {
    case 0xEF:
        return std::make_unique<ModeEFSEPFlashThreadable>(sep, productKey, bytes, size, behindController, clock);
    case 0x07:
        return std::make_unique<Mode7SEPFlashThreadable>(sep, productKey, bytes, size, behindController, clock);
    case 0x0E:
        return std::make_unique<ModeESEPFlashThreadable>(sep, productKey, bytes, size,
                                                         static_cast<std::int32_t>(record.transferSize),
                                                         behindController, clock);
    default:
        return nullptr;
    }
}

// The failed results of the jobs, as one result: success when none failed.
Core::OperationReturn failedJobs(const WriteFlashSEPFirmware::Jobs& jobs) {
    // Has the same shape as the final answer of flashSEPs, so that shouldResetAfterFlash can look
    // at each failure. Even a single failure is wrapped in a list.
    Common::list<Core::OperationReturn> failed;
    for (const auto& job : jobs)
        if (!job->result().isSuccess()) failed.push_back(job->result());
    Core::OperationReturn result;
    if (!failed.empty()) {
        result = Core::OperationReturn("ATTR_VALUE_STATUS_OPERATION_RETURN_LIST");
        result.setAttribute(Core::Attribute(kReturnList, Core::AttributeValue(failed)));
    }
    return result;
}

void pauseController(BMICDevice* bmic, bool hotPlug) {
    Common::debugLog(kFlashLog, "Issuing pause background activity");
    // Passes 1 when hot-plug events are to be off during the pause, otherwise 0. A null device,
    // from a visited device without the BMIC interface, skips the command.
    PauseBackgroundActivity pause(hotPlug ? 1 : 0);
    if (bmic != nullptr) pause.execute(*bmic);
    Common::debugLog(kFlashLog, "Pause background activity completed");
}

// Undoes pauseController, so it has to be called with the same device and under the same
// condition.
void resumeController(BMICDevice* bmic) {
    Common::debugLog(kFlashLog, "Issuing resume background activity");
    ResumeBackgroundActivity resume(0);
    if (bmic != nullptr) resume.execute(*bmic);
    Common::debugLog(kFlashLog, "Resume background activity completed");
}

}  // namespace

bool shouldResetAfterFlash(const FlashProductInfo& record, const Core::OperationReturn& result) {
    if (record.mode != 0xEF) return false;
    if (result.isSuccess()) return true;
    if (record.backplaneFlag == 0) return false;
    // The parallel run passes a list with one entry per failed job, the serial run a single job's
    // result, hence the two forms. In a list every entry must be a flash error: two flash errors
    // still allow the reset, one flash error beside another kind of failure does not.
    if (result.hasAttribute(kReturnList)) {
        const Common::list<Core::OperationReturn> list = result.getAttribute(kReturnList).asOperationReturnList();
        return std::all_of(list.begin(), list.end(), [](const Core::OperationReturn& r) {
            return r.hasAttributeValue("ATTR_NAME_STATUS", kFlashError);
        });
    }
    return result.hasAttributeValue("ATTR_NAME_STATUS", kFlashError);
}

Core::OperationReturn WriteFlashSEPFirmware::visit(Core::Device& device) {
    if (isController(device) || isAdapter(device)) return flashSEPs(device);
    if (isSep(device)) return flashSingleSEP(device);
    return Core::OperationReturn(Schema::ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
}

void WriteFlashSEPFirmware::rescan(SCSIDevice* scsi) {
    Common::debugLog(kFlashLog, "Scanning for the devices");
    // Used after the wait that follows a reset and before the jobs try to rediscover their SEPs.
    CISSScan scan;
    if (scsi != nullptr) scan.execute(*scsi);
    Common::debugLog(kFlashLog, "Scan completed");
}

// There is no return before the end. A failure is kept in the result and each later stage tests
// it, so the resume at the bottom is reached whenever a pause was made.
Core::OperationReturn WriteFlashSEPFirmware::flashSEPs(Core::Device& visitedDevice) {
    const DevicePtr visited = visitedDevice.SharedThis();
    Core::OperationReturn result;
    const DevicePtr owner = findOwningController(visited);
    // An adapter as owner turns off the pause, the rescan and the rediscovery further down.
    const bool behindHba = owner && isAdapter(*owner);

    // Arguments: every check runs; a later failure replaces an earlier one.
    const bool hasIds = hasArgument("ATTR_NAME_UNIQUE_ID");
    const bool hasProduct = hasArgument("ATTR_NAME_PRODUCT_ID");
    const std::string productArgument = getArgument("ATTR_NAME_PRODUCT_ID");
    if (!hasArgument("ATTR_NAME_BUFFER_ADDRESS"))
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_BUFFER_ADDRESS", &result);
    if (!hasArgument("ATTR_NAME_BUFFER_SIZE"))
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_BUFFER_SIZE", &result);
    if (!hasIds && !hasProduct)
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_PRODUCT_ID", &result);
    // The product "UNKNOWN" selects nothing by itself and needs identifiers beside it. When
    // neither argument is given, this check and the one above both fail, and the answer names
    // "ATTR_NAME_UNIQUE_ID" because it is published last.
    if ((!hasProduct || productArgument == kUnknown) && !hasIds)
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_UNIQUE_ID", &result);
    // A real product and a list of identifiers are two competing selections. "UNKNOWN" with
    // identifiers passes, and the identifiers then decide.
    if (hasIds && hasProduct && productArgument != kUnknown)
        failOperation(result, ATTR_VALUE_STATUS_FAILURE, "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_ARGUMENT_COMBINATION");
    FirmwareImage image;
    // Skipped after a failed check, since the address or size may be absent and the argument
    // failure should stay the answer.
    if (result.isSuccess()) readImageArguments(*this, image, result);

    const bool reset = !hasArgument("ATTR_NAME_RESET_SEP") || argumentEquals("ATTR_NAME_RESET_SEP", "ATTR_VALUE_RESET_SEP_TRUE");
    const bool hotPlug = !hasArgument("ATTR_NAME_DISABLE_HOTPLUG_EVENTS") ||
                         argumentEquals("ATTR_NAME_DISABLE_HOTPLUG_EVENTS", "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE");
    const bool serial = !argumentEquals("ATTR_NAME_FLASH_TYPE", "ATTR_VALUE_FLASH_TYPE_PARALLEL");

    // Selection.
    Devices selected;
    // As long as this stays "UNKNOWN" there is no pause, no ordering, no change of the reset wait
    // and no reset.
    std::string productKey = kUnknown;
    if (result.isSuccess() && hasProduct && productArgument != kUnknown) {
        for (const DevicePtr& sep : sepsBelow(visited))
            if (sep->getAttributeString("ATTR_NAME_PRODUCT_ID") == productArgument ||
                getFlashProductKey(sep) == productArgument)
                selected.push_back(sep);
        if (!selected.empty()) productKey = getFlashProductKey(selected.front());
    } else if (result.isSuccess()) {
        std::set<std::string> named;
        // Identifiers arrive as repeated entries of one name, so the whole argument list is walked
        // instead of asking for a single value.
        for (auto entry = argumentsBegin(); entry != argumentsEnd() && result.isSuccess(); ++entry) {
            if (entry->second.first != "ATTR_NAME_UNIQUE_ID" || entry->first != ActionStorageApi) continue;
            const std::string id = entry->second.second.toString();
            // A SEP named twice is flashed once.
            if (!named.insert(id).second) continue;
            Core::DeviceFinder finder(visited);
            finder.addAttribute("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_SEP"));
            finder.addAttribute("ATTR_NAME_UNIQUE_ID", Core::AttributeValue(id));
            DevicePtr sep = finder.find(Core::DeviceFinder::Subtree);
            if (!sep) {
                // One identifier that matches no SEP fails the whole operation before anything is
                // paused or flashed, including SEPs already selected.
                publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_UNIQUE_ID", &result);
                break;
            }
            selected.push_back(sep);
            productKey = getFlashProductKey(sep);
        }
    }

    // By default the whole selection is one batch. A limit from the caller wins over the product's
    // rule; without one, products that settle before a reset go eight at a time, so 20 of them run
    // as 8, 8 and 4. The serial run does not use this value.
    std::uint16_t batchSize = static_cast<std::uint16_t>(selected.size());
    if (hasArgument("ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE"))
        batchSize = Common::toUInt16(getArgument("ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE"));
    else if (settleBeforeReset(productKey))
        batchSize = 8;

    auto* bmic = dynamic_cast<BMICDevice*>(&visitedDevice);
    auto* scsi = dynamic_cast<SCSIDevice*>(&visitedDevice);
    // Decided once and kept, because the result can become a failure during the flash. Testing the
    // result again at the end would then leave the controller paused.
    const bool pauses = result.isSuccess() && productKey != kUnknown && !behindHba;
    if (pauses) pauseController(bmic, hotPlug);

    if (result.isSuccess() && !selected.empty()) {
        FlashProductInfo record;
        getFlashProductInfo(selected.front(), record);
        // Leaves out only the scan command. Jobs behind a controller of the listed families still
        // try to rediscover their SEPs.
        bool noRescan = behindHba;
        if (!behindHba && owner) {
            const std::string f = family(*owner);
            for (const char* name : {"TEMBRAI", "QUENDREL", "PORVATH", "NUVREL", "OEM1", "GONTRA"})
                noRescan = noRescan || familyIs(f, name);
        }
        if (productKey != kUnknown) {
            if (hasArgument("ATTR_NAME_RESCAN_DELAY"))
                record.resetWaitMs = static_cast<std::uint32_t>(Common::stringToInt(getArgument("ATTR_NAME_RESCAN_DELAY"))) * 1000u;
            // The order here is the order in which jobs are run or started. Products that ask for
            // it go by ascending device number. Otherwise the first box attribute that every SEP
            // has is used in descending order, so boxes 1, 2 and 3 are flashed as 3, 2, 1. With
            // neither attribute complete, the selection order stays.
            if (record.pathFlag > 1) {
                if (orderByDeviceNumber(productKey))
                    sortDevicesByAttributeNumber(selected, "ATTR_NAME_DEVICE_NUMBER", true);
                else if (allHave(selected, "ATTR_NAME_ACTIVE_PATH_BOX"))
                    sortDevicesByAttributeNumber(selected, "ATTR_NAME_ACTIVE_PATH_BOX", false);
                else if (allHave(selected, "ATTR_NAME_BOX"))
                    sortDevicesByAttributeNumber(selected, "ATTR_NAME_BOX", false);
            }
        }

        // One job per SEP the tables allow; the others are listed as not flashed.
        Jobs jobs;
        // One entry per selected SEP, holding either its job or a ready refusal, so that failures
        // are listed in order although refused SEPs have no job. The plain pointers stay valid
        // while jobs grows, because moving a unique_ptr does not move the object it owns.
        std::vector<std::pair<SEPFlashThreadable*, Core::OperationReturn>> outcomes;
        for (const DevicePtr& sep : selected) {
            std::unique_ptr<SEPFlashThreadable> job;
            if (flashable(sep)) job = makeJob(record, sep, productKey, image, !behindHba, *clock_);
            // Must come before the move below, which leaves job empty.
            outcomes.emplace_back(job.get(), job ? Core::OperationReturn() : notFlashable(sep));
            if (job) jobs.push_back(std::move(job));
        }

        if (serial) {
            flashSEPsSerially(jobs, record, productKey, scsi, reset, !behindHba, noRescan);
        } else {
            flashSEPsInParallel(jobs, batchSize);
            // All threads have been joined, so the results are final. Unlike the serial run, this
            // decides once for the whole group: a single failure that rules out the reset keeps
            // every SEP from being reset.
            if (productKey != kUnknown && reset && shouldResetAfterFlash(record, failedJobs(jobs))) {
                if (settleBeforeReset(productKey)) clock_->sleepMs(2000);
                for (auto& job : jobs) {
                    job->reset();
                    job->finish();
                }
                Common::debugLog(kFlashLog, "Waiting for the SEP to come back online after reset");
                // One wait and at most one rescan serve all the SEPs, which were reset one right
                // after another.
                clock_->sleepMs(record.resetWaitMs);
                if (!noRescan) rescan(scsi);
                if (!behindHba)
                    for (auto& job : jobs)
                        if (!job->rediscover()) job->reportNotBack();
            } else {
                for (auto& job : jobs) job->finish();
            }
        }

        Common::list<Core::OperationReturn> failed;
        // Results are collected only now because a SEP that flashed well may since have been
        // reported as not back after its reset.
        for (auto& [job, skipped] : outcomes) {
            Core::OperationReturn r = job != nullptr ? job->result() : skipped;
            if (!r.isSuccess()) failed.push_back(r);
        }
        if (!failed.empty()) {
            result = Core::OperationReturn("ATTR_VALUE_STATUS_OPERATION_RETURN_LIST");
            result.setAttribute(Core::Attribute(kReturnList, Core::AttributeValue(failed)));
        }
    }

    if (pauses) resumeController(bmic);
    return result;
}

// Takes each SEP through flash, reset, wait and rediscovery before the next one is touched.
bool WriteFlashSEPFirmware::flashSEPsSerially(Jobs& jobs, const FlashProductInfo& record,
                                              const std::string& productKey, SCSIDevice* scsi, bool reset,
                                              bool rediscover, bool noRescan) {
    // Holds the latest flash failure, and a later success does not clear it. If the second of
    // three SEPs fails with something other than a flash error, the first has been reset, while
    // the second and third are finished without a reset. With the backplane flag set and only a
    // flash error recorded, the resets go on.
    Core::OperationReturn accumulated;
    bool allOk = true;
    Common::debugLog(kFlashLog, "Serial flash started");
    for (auto& job : jobs) {
        job->prepare();
        job->flash();
        if (!job->result().isSuccess()) {
            accumulated = job->result();
            allOk = false;
        }
        // A failed flash stops the resets of the later SEPs too.
        if (productKey == kUnknown || !reset || !shouldResetAfterFlash(record, accumulated)) {
            job->finish();
            continue;
        }
        if (settleBeforeReset(productKey)) clock_->sleepMs(2000);
        job->reset();
        job->finish();
        Common::debugLog(kFlashLog, "Waiting for the SEP to come back online after reset");
        clock_->sleepMs(record.resetWaitMs);
        if (rediscover) {
            if (!noRescan) rescan(scsi);
            if (!job->rediscover()) job->reportNotBack();
        }
        // Catches a job that flashed well but failed at its reset or did not come back. Such a
        // failure is not put into accumulated, so the later SEPs are still reset.
        if (!job->result().isSuccess()) allOk = false;
    }
    return allOk;
}

// Returns only after every job has ended, so the caller can read the results without locking. With
// 5 jobs and a batch size of 2 it waits after the second and fourth job, and the final join covers
// the fifth. A batch size of 0 leaves only that final join.
void WriteFlashSEPFirmware::flashSEPsInParallel(Jobs& jobs, std::uint16_t batchSize) {
    Common::debugLog(kFlashLog, "Parallel flash started");
    Common::ThreadList threads;
    std::size_t started = 0;
    for (auto& job : jobs) {
        // A cell holding a thread is handed to the list; only a cell without one is deleted here.
        auto* cell = new Common::ThreadList::Cell(Common::startThread(*job));
        if (*cell == nullptr) {
            // No thread to be had: this job runs here, never skipped.
            delete cell;
            (*job)();
        } else {
            threads.add(cell);
        }
        // Jobs run on the calling thread count as well, so batches are measured in jobs and not in
        // threads.
        ++started;
        if (batchSize != 0 && started % batchSize == 0) {
            Common::debugLog(kFlashLog, "Waiting for a batch of %u SEP flashes", static_cast<unsigned>(batchSize));
            threads.joinAll();
            threads.closeAll();
        }
    }
    threads.joinAll();
    threads.closeAll();
}

// Steps a mode EFh job by hand, because a reset and a wait for the SEP may follow its flash. Other
// modes run prepare, flash and finish with no reset.
Core::OperationReturn WriteFlashSEPFirmware::flashSingleSEP(Core::Device& device) {
    const DevicePtr sep = device.SharedThis();
    Core::OperationReturn result;
    FirmwareImage image;
    readImageArguments(*this, image, result);
    const DevicePtr owner = findOwningController(sep);
    const bool behindHba = owner && isAdapter(*owner);
    const bool reset = !hasArgument("ATTR_NAME_RESET_SEP") || argumentEquals("ATTR_NAME_RESET_SEP", "ATTR_VALUE_RESET_SEP_TRUE");
    const bool hotPlug = !hasArgument("ATTR_NAME_DISABLE_HOTPLUG_EVENTS") ||
                         argumentEquals("ATTR_NAME_DISABLE_HOTPLUG_EVENTS", "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE");
    // The pause and resume go through the SEP's own device object here, not through the
    // controller's.
    auto* forward = dynamic_cast<BMICDevice*>(&device);
    const bool pauses = result.isSuccess() && !behindHba;
    if (pauses) pauseController(forward, hotPlug);

    // Checked after the pause, so a refusal also passes the resume at the end.
    if (result.isSuccess() && !flashable(sep)) result = notFlashable(sep);
    if (result.isSuccess()) {
        const std::string productKey = getFlashProductKey(sep);
        FlashProductInfo record;
        // Set ahead of the lookup, so whatever the lookup writes replaces these values.
        record.mode = 0xEF;
        record.transferSize = 4096;
        getFlashProductInfo(sep, record);
        Common::debugLog(kFlashLog, "Flash started");
        std::unique_ptr<SEPFlashThreadable> job = makeJob(record, sep, productKey, image, !behindHba, *clock_);
        if (auto* ef = dynamic_cast<ModeEFSEPFlashThreadable*>(job.get())) {
            ef->prepare();
            ef->flash();
            result = ef->result();
            if (reset) {
                // The backplane flag plays no part on this path: a flash error is enough to allow
                // the reset, where shouldResetAfterFlash would ask for the flag too.
                const bool flashError = result.hasAttributeValue("ATTR_NAME_STATUS", kFlashError);
                if (result.isSuccess() || flashError) {
                    ef->reset();
                    result = ef->result();
                }
                // Behind a controller the SEP is awaited after a successful reset; behind an
                // adapter only a flash error leads here. The result is read again after each step
                // because a step can change the job's outcome.
                if ((!behindHba && result.isSuccess()) || result.hasAttributeValue("ATTR_NAME_STATUS", kFlashError)) {
                    if (!awaitSepReturn(*ef, *clock_)) ef->reportNotBack();
                    result = ef->result();
                }
            }
            ef->finish();
        } else if (job) {
            job->prepare();
            job->flash();
            job->finish();
            result = job->result();
        }
    }

    if (pauses) resumeController(forward);
    return result;
}

Common::shared_ptr<Core::Capability> WriteFlashSEPFirmware::pCapabilityImpl(Common::shared_ptr<Core::Device> device) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    if (!device) return root;
    const DevicePtr owner = findOwningController(device);
    const bool underController = owner && isController(*owner);
    // A SEP needs only the file and the reset choices. The remaining arguments choose among
    // several SEPs or say how to run them together.
    if (isSep(*device)) {
        root->add(fileNameClass());
        addResetArgumentCapabilities(*root, getFlashProductKey(device), underController);
        return root;
    }
    auto product = stringClass("ATTR_NAME_PRODUCT_ID");
    auto ids = argumentClass("ATTR_NAME_UNIQUE_ID", "ATTR_VALUE_INSTANCE_TYPE_DEVICE", "ATTR_VALUE_INSTANCE_RANGE_CLOSED",
                             "ATTR_VALUE_CARDINALITY_MULTIPLE");
    std::map<std::string, Devices> groups;  // by classified product identification, in text order
    for (const DevicePtr& sep : sepsBelow(device)) groups[classifyEnclosureProductId(sep)].push_back(sep);
    std::size_t qualifying = 0;
    bool anyProduct = false, anyId = false;
    for (auto& [text, seps] : groups) {
        // Choosing a product selects all its SEPs, so it is offered only if each of them can be
        // flashed. In a group of three with one below the minimum revision, the two others are
        // offered by identifier and the product is left out. A group has at least one SEP, so this
        // never stays true for an empty one.
        bool all = true;
        for (const DevicePtr& sep : seps) {
            if (flashable(sep)) {
                ids->add(argumentInstance(sep->getAttributeString("ATTR_NAME_UNIQUE_ID")));
                anyId = true;
                ++qualifying;
            } else {
                all = false;
            }
        }
        if (all) {
            auto instance = argumentInstance(text);
            addResetArgumentCapabilities(*instance, text, underController);
            product->add(instance);
            anyProduct = true;
        }
    }
    if (anyProduct) {
        // Lets a caller who selects by identifier still fill in the product argument, a pairing
        // that flashSEPs accepts.
        product->add(argumentInstance(kUnknown));
        root->add(product);
    }
    if (anyId) root->add(ids);
    // With nothing to flash, the file, batch and flash type arguments are left out as well.
    if (!anyProduct && !anyId) return root;
    root->add(fileNameClass());
    auto batch = argumentClass("ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE", "ATTR_VALUE_INSTANCE_TYPE_NUMERIC",
                               "ATTR_VALUE_INSTANCE_RANGE_OPEN");
    batch->add(argumentInstance("0", true));
    // Five flashable SEPs give a range of 0 to 5, where 0 means no batch limit.
    setMaximumValue(*batch, std::to_string(qualifying));
    setMinimumValue(*batch, "0");
    root->add(batch);
    auto type = stringClass("ATTR_NAME_FLASH_TYPE");
    type->add(argumentInstance("ATTR_VALUE_FLASH_TYPE_SERIAL", true, true));
    type->add(argumentInstance("ATTR_VALUE_FLASH_TYPE_PARALLEL"));
    root->add(type);
    return root;
}

Common::shared_ptr<Core::Filter> WriteFlashSEPFirmware::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteFlashSEPFirmwareFilter());
}

}  // namespace Operations
