// The run's record as the judge reads it: its contract, and what a reason it
// gives asks of the request it names.
#include <algorithm>
#include <cctype>
#include <map>

#include "sweep_judge.h"

namespace sweep {

using nlohmann::json;

namespace {

// The closed word lists of the record's contract, against which recordFaults holds each device and
// checkReason the reason of one. Matching is exact and case-sensitive, so a word the product newly
// writes is a fault until it stands here too. Faults are collected as texts with the member's
// path, and checking mostly goes on after one, so a single pass tells as much as it can.
const char* const kClasses[] = {"controller", "hba", "sep", "drive", "enclosure"};
const char* const kProtocols[] = {"sas", "sata", "nvme"};
// The value settles which other members a device may carry: a rule for "not-wanted", a reason for
// the values that failed or stayed open, "by" for "left-out". A word added here also needs its
// place in those branches of recordFaults; without one it is taken as a value that has neither
// rule, reason nor "by".
const char* const kValues[] = {"not-wanted", "not-read", "runs-new", "waits-reboot", "waits-power-cycle",
                               "may-hold", "runs-other", "keeps-former", "left-out"};
const char* const kRules[] = {"up-to-date", "newer", "not-supported", "not-selected", "other-maker", "status",
                              "no-flash-mode", "blank-revision", "restricted", "standard-version", "zoning",
                              "no-deferred", "discovery"};
const char* const kKinds[] = {"scsi", "ata", "nvme", "bmic", "csmi", "smp", "ioctl", "read-back", "image", "none"};
// An answer with no entry in checkReason's field table, such as "busy" or "mismatch", takes none
// of the detail fields, save a SCSI status where the answer is itself one.
const char* const kAnswers[] = {"check-condition", "busy", "task-set-full", "reservation-conflict", "scsi-status",
                                "nvme-status", "system-error", "no-answer", "cut", "refused", "mismatch", "blank"};
// Read in both directions by recordFaults: each of these must be in the record, and a key outside
// the list is a fault.
const char* const kCounts[] = {"activated", "rebootNeeded", "powerCycleNeeded", "mayHold", "failedAttempts",
                               "interruptedAttempts", "notFlashedByCorvex", "notFlashedByUser", "notRead"};
const int kInternalStatuses[] = {0, 2, 3, 10, 20, 21, 101, 102, 103, 106, 107, 130, 140, 150};

// The array's length is deduced, so a list can grow without a count to keep in step. A value that
// is not a string matches nothing, which lets callers pass the null that stands for an absent
// member.
template <std::size_t N>
bool oneOf(const json& v, const char* const (&names)[N]) {
    return v.is_string() && std::any_of(std::begin(names), std::end(names), [&v](const char* n) { return v == n; });
}

// Takes a lower-case "0x" and at least one hexadecimal digit of either case: "0x1F" and "0x1f"
// pass, while "0x", "1F" and "0X1F" do not.
bool hexText(const json& v) {
    // The type comes first because taking a string out of any other JSON type throws.
    if (!v.is_string()) return false;
    const std::string s = v.get<std::string>();
    return s.size() > 2 && s.compare(0, 2, "0x") == 0 &&
           std::all_of(s.begin() + 2, s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Zero is a count; -1, 2.0 (a float in JSON), "2" and null are not.
bool count(const json& v) { return v.is_number_integer() && v.get<long long>() >= 0; }

// A text, or null where the contract allows one.
bool textOrNull(const json& v) { return v.is_string() || v.is_null(); }

// Appends what is wrong with one reason to the caller's list, each under the path given in `at`,
// as "devices[3].reason.kind: ...". It goes from the kind to the request, then to the answer and
// its detail fields, since each step decides what the next may ask for. An absent reason arrives
// as null and ends at the object check.
void checkReason(const json& r, const std::string& at, std::vector<std::string>& faults) {
    const auto fault = [&](const std::string& member, const std::string& what) { faults.push_back(at + "." + member + ": " + what); };
    if (!r.is_object()) {
        faults.push_back(at + ": no reason object");
        return;
    }
    if (!r.contains("text") || !r["text"].is_string()) fault("text", "no text");
    if (!oneOf(r.value("kind", json()), kKinds)) fault("kind", "not one of the kinds");
    const std::string kind = r.value("kind", "");
    // "none" and "image" name no request: nothing was sent.
    if (kind == "none" || kind == "image") return;
    if (!r.contains("request") || !r["request"].is_string()) fault("request", "no request named");
    if (!r.contains("target") || !r["target"].is_string()) fault("target", "no device it went to");
    // Without a known answer nothing tells which detail fields belong, so the checks stop here
    // rather than report each field as misplaced.
    if (!oneOf(r.value("answer", json()), kAnswers)) {
        fault("answer", "not one of the answers");
        return;
    }
    const std::string answer = r["answer"].get<std::string>();
    // Each answer with its fields, and no field that does not apply.
    const std::map<std::string, std::vector<const char*>> fields = {
        {"check-condition", {"senseKey", "asc", "ascq"}}, {"scsi-status", {"scsiStatus"}}, {"nvme-status", {"nvmeStatus"}},
        {"system-error", {"systemError"}}, {"no-answer", {"seconds"}}, {"cut", {"bytes"}}, {"refused", {"commandStatus"}},
    };
    // The lookup is kept because it serves twice: here for the fields the answer must have, and
    // further down for those it must not.
    const auto it = fields.find(answer);
    if (it != fields.end())
        for (const char* f : it->second)
            if (!r.contains(f)) fault(f, "missing for the answer " + answer);
    // A SCSI status the answer names may stand beside it, as that status.
    static const std::map<std::string, long long> kStatusOf = {
        {"check-condition", 0x02}, {"busy", 0x08}, {"reservation-conflict", 0x18}, {"task-set-full", 0x28}};
    // With "check-condition", a scsiStatus of "0x02" parses to 2 and agrees, while "0x08" gives 8
    // and is a fault. The field stays optional for these four answers.
    if (const auto s = kStatusOf.find(answer); s != kStatusOf.end() && r.contains("scsiStatus")) {
        const std::string digits = r["scsiStatus"].is_string() ? r["scsiStatus"].get<std::string>() : std::string();
        long long status = -1;
        // A text that is no number, one out of range, or the empty text left by a value that is
        // not a string makes stoll throw; the status then stays -1, which equals none in the
        // table. Base 16 accepts the "0x" prefix. What stoll lets pass, such as "02" or "0x02zz",
        // the hexadecimal check below still reports.
        try {
            status = std::stoll(digits, nullptr, 16);
        } catch (...) {
        }
        if (status != s->second) fault("scsiStatus", "not the status of the answer " + answer);
    }
    // The reverse of the required fields: "no-answer" with "seconds" passes, but with "bytes"
    // beside it that field is a fault. A scsiStatus next to one of the four status answers is
    // skipped, having been compared above.
    for (const char* f : {"senseKey", "asc", "ascq", "scsiStatus", "nvmeStatus", "systemError", "seconds", "bytes", "commandStatus"}) {
        if (!r.contains(f) || (std::string(f) == "scsiStatus" && kStatusOf.count(answer))) continue;
        // The std::string makes the search compare characters; two const char pointers would be
        // compared by address.
        if (it == fields.end() || std::find(it->second.begin(), it->second.end(), std::string(f)) == it->second.end())
            fault(f, "does not apply to the answer " + answer);
    }
    // The form is checked whatever the answer, so a field that is both misplaced and malformed
    // gives two faults.
    for (const char* f : {"senseKey", "asc", "ascq", "scsiStatus", "nvmeStatus"})
        if (r.contains(f) && !hexText(r[f])) fault(f, "not a hexadecimal text");
    if (r.contains("commandStatus") && !hexText(r["commandStatus"]) && !r["commandStatus"].is_number_integer())
        fault("commandStatus", "not a number");
    // Fractions are allowed here, unlike in the counts.
    for (const char* f : {"systemError", "seconds", "bytes"})
        if (r.contains(f) && !r[f].is_number()) fault(f, "not a number");
    if (kind == "scsi" || kind == "ata" || kind == "nvme" || kind == "bmic")
        if (!hexText(r.value("opcode", json()))) fault("opcode", "not a hexadecimal text");
    // A "bmic" reason needs both codes: the opcode asked for just above and this one.
    if (kind == "bmic" && !hexText(r.value("bmicOpcode", json()))) fault("bmicOpcode", "not a hexadecimal text");
    // An I/O control that failed as such: by its name or code ("ioctl"), or
    // by its control code ("controlCode") with a miniport request's signature and
    // function.
    if (kind == "ioctl" && !r.contains("ioctl") && !r.contains("controlCode")) fault("ioctl", "no I/O control named");
    if (r.contains("controlCode") &&
        (kind != "ioctl" || (!hexText(r["controlCode"]) && !r["controlCode"].is_number_integer())))
        fault("controlCode", "only an I/O control's, as a number");
    if (r.contains("signature") && (kind != "ioctl" || !r["signature"].is_string())) fault("signature", "only an I/O control's, as a text");
    if (r.contains("function") && (kind != "ioctl" || (!hexText(r["function"]) && !r["function"].is_number_integer())))
        fault("function", "only an I/O control's, as a number");
}

}  // namespace

// An absent member is read as null, which fails the same type check as a wrong one, so both give
// one fault and need no separate case.
std::vector<std::string> recordFaults(const json& record) {
    std::vector<std::string> faults;
    const auto fault = [&faults](const std::string& member, const std::string& what) { faults.push_back(member + ": " + what); };
    // Returns at once, because value() throws on anything but an object; the nested objects below
    // are tested before their members for the same reason.
    if (!record.is_object()) return {"the record: not one object"};
    if (record.value("format", json()) != "corvex-run-record") fault("format", "not \"corvex-run-record\"");
    if (record.value("formatVersion", json()) != 1) fault("formatVersion", "not 1");
    if (!record.contains("package") || !record["package"].is_object() || !record["package"].value("version", json()).is_string())
        fault("package.version", "no text");
    if (!record.contains("arguments") || !record["arguments"].is_array() ||
        !std::all_of(record["arguments"].begin(), record["arguments"].end(), [](const json& a) { return a.is_string(); }))
        fault("arguments", "not a list of texts");
    if (!record.value("started", json()).is_string()) fault("started", "no text");
    if (!record.value("interrupted", json()).is_boolean()) fault("interrupted", "not true or false");
    const json answer = record.value("answer", json());
    if (!answer.is_object()) {
        fault("answer", "no object");
    } else {
        const json status = answer.value("status", json()), internal = answer.value("internalStatus", json());
        // The integer test has to stand first, since reading a number out of null would throw.
        if (!status.is_number_integer() || status.get<long long>() < 0 || status.get<long long>() > 3) fault("answer.status", "not 0 to 3");
        if (!internal.is_number_integer() ||
            std::none_of(std::begin(kInternalStatuses), std::end(kInternalStatuses), [&internal](int s) { return internal == s; }))
            fault("answer.internalStatus", "not one of the component's exit statuses");
        if (!answer.value("sentence", json()).is_string()) fault("answer.sentence", "no text");
    }
    const json counts = record.value("counts", json());
    if (!counts.is_object()) {
        fault("counts", "no object");
    } else {
        for (const char* c : kCounts)
            if (!count(counts.value(c, json()))) fault(std::string("counts.") + c, "not a count");
        // A misspelt count therefore gives two faults: the right name missing above and the wrong
        // one unknown here.
        for (const auto& item : counts.items()) {
            const std::string key = item.key();
            if (std::none_of(std::begin(kCounts), std::end(kCounts), [&key](const char* c) { return key == c; }))
                fault("counts." + key, "no count of the record");
        }
    }
    const json devices = record.value("devices", json());
    // With no list there is nothing to walk, so the faults found so far are the whole result.
    if (!devices.is_array()) {
        fault("devices", "not a list");
        return faults;
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const json& d = devices[i];
        const std::string at = "devices[" + std::to_string(i) + "]";
        const auto dfault = [&](const std::string& member, const std::string& what) { faults.push_back(at + "." + member + ": " + what); };
        if (!d.is_object()) {
            faults.push_back(at + ": not an object");
            continue;
        }
        if (!d.value("name", json()).is_string()) dfault("name", "no text");
        // Kept as JSON rather than as a string, so that an absent or wrongly typed class compares
        // unequal to each word below instead of throwing.
        const json cls = d.value("class", json());
        if (!oneOf(cls, kClasses)) dfault("class", "not one of the classes");
        // A drive's protocol, where the run read what it is: a drive it could
        // not read may be any.
        if (cls == "drive" && (d.contains("protocol") || d.value("value", json()) != "not-read") &&
            !oneOf(d.value("protocol", json()), kProtocols))
            dfault("protocol", "not sas, sata or nvme");
        if (cls != "drive" && d.contains("protocol")) dfault("protocol", "only a drive has one");
        if ((cls == "controller" || cls == "hba") && !d.value("slot", json()).is_string()) dfault("slot", "no text");
        if (cls == "controller" && d.contains("controller")) dfault("controller", "a controller stands behind none");
        // An "hba" falls under neither controller rule: it may name one or leave it out.
        if (cls != "controller" && cls != "hba" && !d.value("controller", json()).is_string())
            dfault("controller", "no controller or adapter it stands behind");
        // These may be absent, but null is not accepted in place of a text.
        for (const char* member : {"serial", "sasAddress", "slot", "controller"})
            if (d.contains(member) && !d[member].is_string()) dfault(member, "not a text");
        // These must be present even when unknown: null says there is no revision to give, while a
        // missing member is a fault.
        for (const char* member : {"revisionBefore", "revisionAfter", "pendingRevision"})
            if (!d.contains(member) || !textOrNull(d[member])) dfault(member, "not a text or null");
        if (!d.contains("line") || !textOrNull(d["line"])) dfault("line", "not a text or null");
        // Beyond the contract: its "Complete flash, status N" and whether its
        // flash failed.
        if (d.contains("status") && !d["status"].is_number_integer()) dfault("status", "not a number");
        if (d.contains("flashFailed") && !d["flashFailed"].is_boolean()) dfault("flashFailed", "not true or false");
        const json value = d.value("value", json());
        // The remaining checks all hang on the value, so an unknown one ends this device and the
        // loop goes on to the next.
        if (!oneOf(value, kValues)) {
            dfault("value", "not one of the values");
            continue;
        }
        const std::string v = value.get<std::string>();
        if (v == "not-wanted") {
            if (!oneOf(d.value("rule", json()), kRules)) dfault("rule", "not one of the rules");
            if (d.contains("versionRule") && d["versionRule"] != "drive" && d["versionRule"] != "simple")
                dfault("versionRule", "not drive or simple");
        } else if (d.contains("rule") || d.contains("versionRule")) {
            dfault("rule", "only a device not wanted has one");
        }
        // Every value but a success has its reason; a success whose flash
        // failed (a later step of it) has one too.
        const bool success = v == "runs-new" || v == "waits-reboot" || v == "waits-power-cycle";
        // For example, "runs-new" with flashFailed true must give a reason, and "runs-new" without
        // it must give none.
        const bool reasoned = v == "not-read" || v == "may-hold" || v == "runs-other" || v == "keeps-former" ||
                              (success && d.value("flashFailed", false));
        // A "left-out" device may carry a reason or not; one that is there is not checked.
        if (reasoned) checkReason(d.value("reason", json()), at + ".reason", faults);
        else if (d.contains("reason") && v != "left-out") dfault("reason", "a " + v + " device has none");
        if (v == "left-out") {
            if (d.value("by", json()) != "interrupt" && d.value("by", json()) != "given-up") dfault("by", "not interrupt or given-up");
            // "unfinished" beside an interrupt is a fault even when it is false.
            if (d.contains("unfinished") && (!d["unfinished"].is_boolean() || d.value("by", json()) != "given-up"))
                dfault("unfinished", "only true or false, and only by a given-up task");
        } else if (d.contains("by") || d.contains("unfinished")) {
            dfault("by", "only a device left out has one");
        }
    }
    return faults;
}

}  // namespace sweep
