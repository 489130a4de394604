/*
 * Turns what is known of a failed device command into the fields of a RequestAnswer, from three
 * sources: raw status fields, the codes of the request, or the sentence the run wrote about it.
 * One static table ties label words to a request's name, kind and codes; nameRequest searches it
 * by words and nameRequestByCodes by codes. readFailureText first picks the failure that names a
 * request, then reads the answer out of that part alone. The functions share no state but that
 * constant table and the answer passed to them. carriedCut may come before or after nameRequest,
 * since both leave the other's part of the answer standing.
 */
#include "corvex/devices/request_answer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/storage_io.h"
#include "platform/storage_records.h"

namespace hal {
namespace {

// Works on its own copy, so the caller's text keeps its case. The lambda takes an unsigned char
// because std::tolower is undefined for the negative values a plain char can hold.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A request the run names, by the words its label begins with (lower case,
// blanks as they stand), the name the message gives it, its kind and codes.
// The longer of two labels that begin alike stands first.
struct NamedRequest {
    const char* words;
    const char* name;
    const char* kind;
    int opcode;      // -1: none
    int bmicOpcode;  // -1: none
};

// Row order is part of the logic, since both lookups stop at the first row that fits. The "nvme
// ..." rows stand before the bmic row "identify controller", which would otherwise also be found
// inside "nvme identify controller". The "scsi write buffer" row stands before the SEP flash row,
// so code 0x3B alone is named WRITE BUFFER. The table is built once, at the first call, and
// callers get a reference to it.
const std::vector<NamedRequest>& namedRequests() {
    static const std::vector<NamedRequest> requests = {
        {"scsi write buffer", "WRITE BUFFER", "scsi", 0x3B, -1},
        {"scsi read buffer", "READ BUFFER", "scsi", 0x3C, -1},
        {"scsi inquiry vpd page", "INQUIRY VPD page", "scsi", 0x12, -1},
        {"inquiry vpd page", "INQUIRY VPD page", "scsi", 0x12, -1},
        {"scsi inquiry", "INQUIRY", "scsi", 0x12, -1},
        {"inquiry", "INQUIRY", "scsi", 0x12, -1},
        {"scsi mode sense", "MODE SENSE", "scsi", 0x1A, -1},
        {"scsi report supported", "REPORT SUPPORTED OPERATION CODES", "scsi", 0xA3, -1},
        {"report physical luns", "REPORT PHYSICAL LUNS", "scsi", 0xC3, -1},
        {"report logical luns", "REPORT LOGICAL LUNS", "scsi", 0xC2, -1},
        {"receive diagnostic", "RECEIVE DIAGNOSTIC RESULTS", "scsi", 0x1C, -1},
        {"ata identify device", "IDENTIFY DEVICE", "ata", 0xEC, -1},
        {"ata download microcode", "DOWNLOAD MICROCODE", "ata", 0x92, -1},
        {"ata readlogext", "READ LOG EXT", "ata", 0x2F, -1},
        {"ata smartreadlog", "SMART READ LOG", "ata", 0xB0, -1},
        {"nvme identify controller", "IDENTIFY CONTROLLER", "nvme", 0x06, -1},
        {"nvme identify namespace", "IDENTIFY NAMESPACE", "nvme", 0x06, -1},
        {"nvme firmware image download", "FIRMWARE IMAGE DOWNLOAD", "nvme", 0x11, -1},
        {"nvme firmware commit", "FIRMWARE COMMIT", "nvme", 0x10, -1},
        {"nvme get log page", "GET LOG PAGE", "nvme", 0x02, -1},
        {"identify controller", "IDENTIFY CONTROLLER", "bmic", 0x26, 0x11},
        {"identify physical drive", "IDENTIFY PHYSICAL DRIVE", "bmic", 0x26, 0x15},
        {"sense logical drive status", "SENSE LOGICAL DRIVE STATUS", "bmic", 0x26, 0x12},
        {"sense original logical drive configuration", "SENSE ORIGINAL LOGICAL DRIVE CONFIGURATION", "bmic", 0x26,
         0x55},
        {"sense logical drive configuration", "SENSE LOGICAL DRIVE CONFIGURATION", "bmic", 0x26, 0x50},
        {"sense bus parameters", "SENSE BUS PARAMETERS", "bmic", 0x26, 0x65},
        {"write deferred update", "WRITE DEFERRED UPDATE", "bmic", 0x27, 0x36},
        {"read deferred update", "READ DEFERRED UPDATE", "bmic", 0x26, 0x26},
        {"set deferred update status", "SET DEFERRED UPDATE STATUS", "bmic", 0x27, 0x37},
        {"sense deferred update status", "SENSE DEFERRED UPDATE STATUS", "bmic", 0x26, 0x27},
        {"bmic sensedeferredupdatestatus", "SENSE DEFERRED UPDATE STATUS", "bmic", 0x26, 0x27},
        {"bmic writedeferredupdate", "WRITE DEFERRED UPDATE", "bmic", 0x27, 0x36},
        {"identify logical drive", "IDENTIFY LOGICAL DRIVE", "bmic", 0x26, 0x10},
        {"sense maintenance", "SENSE MAINTENANCE", "bmic", 0x26, 0x17},
        {"sense expansion ability", "SENSE EXPANSION ABILITY", "bmic", 0x26, 0x59},
        {"backplane info", "BACKPLANE INFO", "bmic", 0x26, 0x5C},
        {"mirror drive pair info", "MIRROR DRIVE PAIR INFO", "bmic", 0x26, 0x5D},
        {"sense feature pages", "SENSE FEATURE PAGES", "bmic", 0x26, 0x61},
        {"sense controller parameters", "SENSE CONTROLLER PARAMETERS", "bmic", 0x26, 0x64},
        {"sense subsystem information", "SENSE SUBSYSTEM INFORMATION", "bmic", 0x26, 0x66},
        {"sense surface status", "SENSE SURFACE STATUS", "bmic", 0x26, 0x70},
        {"sense mnp status", "SENSE MNP STATUS", "bmic", 0x26, 0x72},
        {"sense key records", "SENSE KEY RECORDS", "bmic", 0x26, 0x73},
        {"sense sensor info", "SENSE SENSOR INFO", "bmic", 0x26, 0x78},
        {"extended drive data", "EXTENDED DRIVE DATA", "bmic", 0x26, 0x84},
        {"pass through special inquiry", "PASS THROUGH SPECIAL INQUIRY", "bmic", 0x26, 0x92},
        {"sense mnp statistics", "SENSE MNP STATISTICS", "bmic", 0x26, 0xA0},
        {"read nvme log pages", "READ NVME LOG PAGES", "bmic", 0x26, 0xAA},
        {"sense drive erase progress", "SENSE DRIVE ERASE PROGRESS", "bmic", 0x26, 0xE5},
        {"get total board power", "GET TOTAL BOARD POWER", "bmic", 0x26, 0xED},
        {"pause background activity", "PAUSE BACKGROUND ACTIVITY", "bmic", 0x27, 0x98},
        {"resume background activity", "RESUME BACKGROUND ACTIVITY", "bmic", 0x27, 0x99},
        {"collect buffer", "COLLECT BUFFER", "bmic", 0x27, 0xD2},
        {"free collected buffer", "FREE COLLECTED BUFFER", "bmic", 0x27, 0xD3},
        {"hardware security update", "HARDWARE SECURITY UPDATE", "bmic", 0x26, 0xE3},
        {"flash controller firmware", "FLASH CONTROLLER FIRMWARE", "bmic", 0x27, 0xF7},
        // The controller's flash operation is several controller commands:
        // its name tells none of them (the operation names the one that
        // failed, nameRequestByCodes).
        {"operation_write_flash_array_controller_firmware", "FLASH CONTROLLER FIRMWARE", "bmic", -1, -1},
        {"operation_write_flash_sep_firmware", "FLASH SEP FIRMWARE", "scsi", 0x3B, -1},
        {"ioctl_storage_query_property", "IOCTL_STORAGE_QUERY_PROPERTY", "ioctl", -1, -1},
        {"ioctl_storage_get_device_number", "IOCTL_STORAGE_GET_DEVICE_NUMBER", "ioctl", -1, -1},
        {"its storage property query", "IOCTL_STORAGE_QUERY_PROPERTY", "ioctl", -1, -1},
        // A device node that would not open: the open is what failed.
        {"its node could not be opened", "open", "ioctl", -1, -1},
        {"its disk node did not open", "open", "ioctl", -1, -1},
    };
    return requests;
}

// The hexadecimal number that text holds at from, as far as it goes.
std::optional<unsigned> hexAt(const std::string& text, std::size_t from) {
    // Stops after 8 digits, the most that fit 32 bits. In "44h, ascq" the scan ends at the h and
    // gives 0x44. A "0x" prefix must be skipped by the caller, or the scan would end at the x with
    // the value 0.
    std::size_t end = from;
    while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])) && end - from < 8) ++end;
    // No digit at this place means no number, which callers must be able to tell from a number
    // that is 0.
    if (end == from) return std::nullopt;
    return static_cast<unsigned>(std::strtoul(text.substr(from, end - from).c_str(), nullptr, 16));
}

std::optional<std::uint64_t> decimalAt(const std::string& text, std::size_t from) {
    // At most 19 digits are taken, because every 19-digit decimal number fits 64 bits while a
    // 20-digit one may not.
    std::size_t end = from;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) && end - from < 19) ++end;
    if (end == from) return std::nullopt;
    return std::strtoull(text.substr(from, end - from).c_str(), nullptr, 10);
}

// The number after the words in text, in the base given.
std::optional<unsigned> numberAfter(const std::string& text, const std::string& words, int base) {
    // Only the first place where the words stand is tried, and the number must follow them
    // directly, so the words passed in carry their own trailing blank or bracket. A sign is not a
    // digit: a negative number reads as none.
    const std::size_t at = text.find(words);
    if (at == std::string::npos) return std::nullopt;
    if (base == 16) return hexAt(text, at + words.size());
    const std::optional<std::uint64_t> value = decimalAt(text, at + words.size());
    if (!value) return std::nullopt;
    return static_cast<unsigned>(*value);
}

}  // namespace

// The tests run from the outermost failure inwards: time-out, transport, SCSI status, controller's
// command status. The first that holds decides, and the fields after it are left out of the
// answer; a low-level error with sense data beside it, for instance, is a system error only.
RequestAnswer answerFromStatus(std::uint32_t lowLevel, std::uint32_t commandStatus, std::uint32_t scsiStatus,
                               std::uint32_t senseKey, std::uint32_t asc, std::uint32_t ascq,
                               std::uint32_t noAnswerSeconds) {
    RequestAnswer answer;
    // Not delivered at its time-out, or ended so by the controller.
    if (noAnswerSeconds != 0) {
        answer.answer = "no-answer";
        answer.seconds = noAnswerSeconds;
        return answer;
    }
    if (lowLevel != 0) {
        answer.answer = "system-error";
        // The cast through a signed 32-bit value keeps negative codes negative in the 64-bit
        // field: 0xFFFFFFFB is stored as -5.
        answer.systemError = static_cast<std::int32_t>(lowLevel);
        return answer;
    }
    // Sense data counts even when the status byte is 0: status 0 with sense key 5 becomes a check
    // condition, and the status is then stored as 0x02 so that both forms give equal answers.
    if (scsiStatus == 0x02 || (scsiStatus == 0 && (senseKey != 0 || asc != 0 || ascq != 0))) {
        answer.answer = "check-condition";
        answer.scsiStatus = 0x02;
        answer.senseKey = senseKey;
        answer.asc = asc;
        answer.ascq = ascq;
        return answer;
    }
    // The status is kept beside its name, so one without a name here, such as 0x04, can still be
    // told from "scsi-status" and its number.
    if (scsiStatus != 0) {
        answer.scsiStatus = scsiStatus;
        answer.answer = scsiStatus == 0x08   ? "busy"
                        : scsiStatus == 0x28 ? "task-set-full"
                        : scsiStatus == 0x18 ? "reservation-conflict"
                                             : "scsi-status";
        return answer;
    }
    // Command status 2 is passed over like 0, so on its own it ends below as "no-answer" and not
    // as a refusal.
    if (commandStatus != 0 && commandStatus != 2) {
        answer.answer = "refused";
        answer.commandStatus = commandStatus;
        return answer;
    }
    // There is no result for success: fields that are all 0 also end here, so this is meant for a
    // command already known to have failed. The seconds stay empty, which sets it apart from a
    // known time-out.
    answer.answer = "no-answer";
    return answer;
}

// ASC and ASCQ are set to 0 and not left empty, so this equals what answerFromStatus gives for
// status 0x02 with sense key 0x0B and both codes 0. The request and its kind are left for the
// caller to name.
RequestAnswer abortedAtaAnswer() {
    RequestAnswer answer;
    answer.answer = "check-condition";
    answer.scsiStatus = 0x02;
    answer.senseKey = 0x0B;
    answer.asc = 0;
    answer.ascq = 0;
    return answer;
}

// Looks for the words of each row in the lower-cased label and takes the first row that fits. A
// label that fits no row leaves the answer untouched, which failureNamingRequest relies on when it
// tests whether the request is still empty.
void nameRequest(RequestAnswer& answer, const std::string& label) {
    // One whose I/O control came back cut (carriedCut) keeps that I/O
    // control as what failed: it takes the request's name alone.
    if (answer.kind == "ioctl" && answer.answer == "cut" && !answer.ioctl.empty()) {
        // The label is read into a fresh answer, whose empty kind keeps the inner call out of this
        // branch, so the recursion goes one level deep. Only the name is copied back; the kind and
        // codes found with it are dropped.
        RequestAnswer named;
        nameRequest(named, label);
        if (!named.request.empty()) answer.request = named.request;
        return;
    }
    const std::string words = lower(label);
    for (const NamedRequest& named : namedRequests()) {
        const std::string begins = named.words;
        const std::size_t at = words.find(begins);
        // At the label's start, or after what names the device it went to
        // ("<unique id> Vorel Flash" names no request).
        if (at == std::string::npos || (at != 0 && words[at - 1] != ' ' && words[at - 1] != '(')) continue;
        answer.request = named.name;
        answer.kind = named.kind;
        // A -1 in the table becomes an empty optional, so codes the answer held from an earlier
        // request do not outlive the new name.
        answer.opcode = named.opcode < 0 ? std::nullopt : std::optional<unsigned>(named.opcode);
        answer.bmicOpcode = named.bmicOpcode < 0 ? std::nullopt : std::optional<unsigned>(named.bmicOpcode);
        if (answer.kind == "ioctl") answer.ioctl = named.name;
        // The page an INQUIRY asked for, and a WRITE BUFFER's mode.
        const std::size_t page = words.find("page 0x", at);
        // The rows with "vpd page" carry no page number, so it is read from the label: in "scsi
        // inquiry vpd page 0x83" the 7 characters of "page 0x" are skipped and 83 gives "INQUIRY
        // VPD page 83h". Without a readable number the row's name stays as set above.
        if (begins.find("vpd page") != std::string::npos && page != std::string::npos) {
            const std::optional<unsigned> number = hexAt(words, page + 7);
            if (number) {
                char text[8];
                std::snprintf(text, sizeof text, "%02X", *number);
                answer.request = std::string("INQUIRY VPD page ") + text + "h";
            }
        }
        return;
    }
}

namespace {

// An I/O control known by its codes, named as the run names it.
void nameIoControl(RequestAnswer& answer) {
    char text[48] = "";
    const std::uint32_t code = answer.controlCode.value_or(0);
    const char* name = code == platform::kIoctlStorageQueryProperty     ? "IOCTL_STORAGE_QUERY_PROPERTY"
                       : code == platform::kIoctlStorageGetDeviceNumber ? "IOCTL_STORAGE_GET_DEVICE_NUMBER"
                       : code == platform::kIoctlScsiMiniport           ? "IOCTL_SCSI_MINIPORT"
                                                                        : nullptr;
    // With no control code at all the text stays empty, and so do both names. An unlisted code is
    // written in hexadecimal: 0x7405C gives "IOCTL 7405Ch".
    if (name == nullptr && answer.controlCode) std::snprintf(text, sizeof text, "IOCTL %Xh", code);
    answer.ioctl = name != nullptr ? name : text;
    answer.request = answer.ioctl;
    // Without both a signature and a function a miniport request keeps the plain control code
    // name.
    if (code != platform::kIoctlScsiMiniport || answer.signature.empty() || !answer.function) return;
    // A miniport request by its header: a CSMI information request as its
    // discovery says it failed ("its CSMIALL controller status request").
    const std::uint32_t function = *answer.function;
    // The function numbers are put into words for these two signatures only. Another signature
    // goes by its number, even where the number equals one of the constants below.
    const bool csmi = answer.signature == "CSMIALL" || answer.signature == "TVKCSMI";
    const char* asks = !csmi                                          ? nullptr
                       : function == platform::kCsmiGetDriverInfo       ? "driver information"
                       : function == platform::kCsmiGetControllerConfig ? "controller configuration"
                       : function == platform::kCsmiGetControllerStatus ? "controller status"
                                                                        : nullptr;
    if (asks != nullptr)
        answer.request = answer.signature + " " + asks;
    else {
        // The buffer can be used again because its earlier content was already copied into ioctl.
        // Signature "CSMISAS" with function 0x14 gives "CSMISAS 14h".
        std::snprintf(text, sizeof text, " %02Xh", function);
        answer.request = answer.signature + text;
    }
}

}  // namespace

void nameRequestByCodes(RequestAnswer& answer, const std::string& kind, std::optional<unsigned> opcode,
                        std::optional<unsigned> bmicOpcode, int vpdPage) {
    // Kind and codes are overwritten whatever follows, even when no name is found for them.
    answer.kind = kind;
    answer.opcode = opcode;
    answer.bmicOpcode = bmicOpcode;
    if (kind == "ioctl") {
        nameIoControl(answer);
        return;
    }
    // INQUIRY is settled before the table is searched: several rows share opcode 0x12, and the
    // first of them would name a VPD page without its number. Page 0x80 gives "INQUIRY VPD page
    // 80h"; any negative page gives plain "INQUIRY".
    if (kind == "scsi" && opcode == 0x12u) {
        char page[8];
        // The mask keeps the number at two digits. For a negative page the text is still
        // formatted, but not used.
        std::snprintf(page, sizeof page, "%02X", static_cast<unsigned>(vpdPage) & 0xFFu);
        answer.request = vpdPage < 0 ? std::string("INQUIRY") : std::string("INQUIRY VPD page ") + page + "h";
        return;
    }
    for (const NamedRequest& named : namedRequests()) {
        // An empty opcode differs from any value, so a request without one fits no row. Rows with
        // -1 are skipped first, since the cast would turn it into a large number that could be
        // compared.
        if (kind != named.kind || named.opcode < 0 || opcode != static_cast<unsigned>(named.opcode)) continue;
        // Either both sides have a controller opcode or neither has: 0x26 alone must not take the
        // name of the first controller command that is sent with 0x26.
        if ((named.bmicOpcode < 0) != !bmicOpcode.has_value()) continue;
        if (bmicOpcode && *bmicOpcode != static_cast<unsigned>(named.bmicOpcode)) continue;
        answer.request = named.name;
        return;
    }
    // A command the run has no name of its own for (or one opcode of
    // several commands) goes by its codes.
    char text[32] = "";
    if (kind == "bmic" && opcode && bmicOpcode)
        std::snprintf(text, sizeof text, "BMIC %02Xh/%02Xh", *opcode & 0xFFu, *bmicOpcode & 0xFFu);
    else if (opcode && (kind == "scsi" || kind == "ata" || kind == "nvme"))
        std::snprintf(text, sizeof text, "%s %02Xh", kind == "scsi" ? "SCSI" : kind == "ata" ? "ATA" : "NVMe",
                      *opcode & 0xFFu);
    // The text is empty for a kind not handled above or when a code it needs is absent, and it
    // then replaces a name the answer held before.
    answer.request = text;
}

// Sets the three things nameRequest tests for (kind "ioctl", answer "cut", a control name), so a
// later nameRequest adds the request's name and nothing else. The request itself is not touched,
// so a name given earlier stays.
void carriedCut(RequestAnswer& answer, std::uint64_t bytes, std::uint32_t controlCode) {
    answer.kind = "ioctl";
    // Any control code other than the direct pass-through is named as the miniport's, not just the
    // default 0.
    answer.ioctl = controlCode == platform::kIoctlScsiPassThroughDirect ? "IOCTL_SCSI_PASS_THROUGH_DIRECT"
                                                                       : "IOCTL_SCSI_MINIPORT";
    // The codes belonged to the request that was carried, and the error and seconds to another
    // kind of answer; left in place they would contradict "ioctl" and "cut".
    answer.opcode.reset();
    answer.bmicOpcode.reset();
    answer.systemError.reset();
    answer.seconds.reset();
    answer.answer = "cut";
    answer.bytes = bytes;
}

namespace {

// The failures a text joins ("...; ...", a line each): the first that names
// a request is the one the text is read for, its answer with it; a text
// that names none is read whole.
std::string failureNamingRequest(const std::string& text, bool nvmeDevice, RequestAnswer& answer) {
    for (std::size_t start = 0; start < text.size();) {
        // When no separator is left, find_first_of gives npos and the minimum turns it into the
        // text's length; start then passes the end and the loop stops.
        const std::size_t end = std::min(text.find_first_of(";\n", start), text.size());
        const std::string part = text.substr(start, end - start);
        // The prefix lets a label both command sets share meet its NVMe row: "Identify Controller"
        // becomes nvme opcode 0x06 and not the controller command 0x26/0x11. Labels of other kinds
        // are still found, because they now follow a blank.
        if (nvmeDevice) nameRequest(answer, "nvme " + part);
        if (answer.request.empty()) nameRequest(answer, part);
        if (!answer.request.empty()) return part;
        start = end + 1;
    }
    return text;
}

}  // namespace

RequestAnswer readFailureText(const std::string& text, bool nvmeDevice) {
    RequestAnswer answer;
    answer.text = text;
    // An answer stands with the request it came to, never with another
    // failure of the same text.
    const std::string words = lower(failureNamingRequest(text, nvmeDevice, answer));
    if (const auto key = numberAfter(words, "sense key ", 16)) {
        answer.answer = "check-condition";
        answer.scsiStatus = 0x02;
        answer.senseKey = key;
        // The trailing blank keeps "asc " from matching inside "ascq ". From "sense key 4h, asc
        // 44h, ascq 00h" come 4, 0x44 and 0; a code the text leaves out is taken as 0.
        answer.asc = numberAfter(words, "asc ", 16).value_or(0);
        answer.ascq = numberAfter(words, "ascq ", 16).value_or(0);
    } else if (const auto status = numberAfter(words, "scsi status ", 16)) {
        answer.scsiStatus = status;
        answer.answer = *status == 0x08   ? "busy"
                        : *status == 0x28 ? "task-set-full"
                        : *status == 0x18 ? "reservation-conflict"
                        : *status == 0x02 ? "check-condition"
                                          : "scsi-status";
    } else if (words.find("status check condition") != std::string::npos) {
        // The text gives the status without sense data here, so the sense key, ASC and ASCQ stay
        // empty, unlike the zeros set where a sense key was read.
        answer.answer = "check-condition";
        answer.scsiStatus = 0x02;
    } else if (words.find("status busy") != std::string::npos || words.find("failed: busy") != std::string::npos) {
        answer.answer = "busy";
        answer.scsiStatus = 0x08;
    } else if (words.find("status task set full") != std::string::npos ||
               words.find("failed: task set full") != std::string::npos) {
        answer.answer = "task-set-full";
        answer.scsiStatus = 0x28;
    } else if (words.find("failed: reservation conflict") != std::string::npos) {
        answer.answer = "reservation-conflict";
        answer.scsiStatus = 0x18;
    } else if (const auto within = numberAfter(words, "no answer within ", 10)) {
        // "no answer within 180 s" gives 180 seconds. This is tested ahead of the bare "no answer"
        // further down, which would also match and lose the number.
        answer.answer = "no-answer";
        answer.seconds = *within;
    } else if (const auto code = numberAfter(words, "low-level status ", 10)) {
        answer.answer = "system-error";
        answer.systemError = *code;
    } else if (const auto command = numberAfter(words, "command status ", 10)) {
        answer.answer = "refused";
        answer.commandStatus = command;
    } else if (const auto cut = numberAfter(words, "came back with ", 10)) {
        // The first number is what arrived: "came back with 60 of 4096 bytes" gives 60.
        answer.answer = "cut";
        answer.bytes = *cut;
    } else if (const auto shortened = numberAfter(words, "came back cut short (", 10)) {
        answer.answer = "cut";
        answer.bytes = *shortened;
    } else if (words.find("came back with no bytes") != std::string::npos) {
        // "came back with no bytes" reaches this test because no digit follows "came back with ".
        // The count is set to 0, a known amount, and not left empty as in the next case.
        answer.answer = "cut";
        answer.bytes = 0;
    } else if (words.find("came back cut short") != std::string::npos ||
               words.find("came back without") != std::string::npos) {
        answer.answer = "cut";
    } else if (words.find("no answer") != std::string::npos) {
        answer.answer = "no-answer";
    } else if (words.find("is blank") != std::string::npos) {
        answer.answer = "blank";
    } else if (const auto error = numberAfter(words, "(error ", 10)) {
        // "its node could not be opened (error 32)", "its storage property
        // query failed (error 1117)": the system's error code.
        answer.answer = "system-error";
        // For "its node could not be opened (error 32)" the request is already "open" of kind
        // "ioctl", and 32 is stored here. The test precedes the one for a failed open so that the
        // code is not lost when the text has one.
        answer.systemError = *error;
    } else if (words.find("could not be opened") != std::string::npos ||
               words.find("did not open") != std::string::npos) {
        // The open failed but the text gives no code, so systemError stays empty.
        answer.answer = "system-error";
    }
    // Otherwise the request failed and its answer was not kept: none is
    // named.
    return answer;
}

}  // namespace hal
