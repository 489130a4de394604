// The run record as text: one JSON object a reader can take, every outside
// text as the logs show it, the fields of each value and no other.
#include "corvex/installer/run_record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

namespace {

using Corvex::DeviceOutcome;
using Corvex::DeviceValue;
using Corvex::RunRecord;

// Fills in only the name, class, protocol and value. The rest keeps its defaults, and the checks
// below for absent keys and null values rely on that, so a default set here would change what they
// prove.
RunRecord::Device device(const std::string& name, DeviceValue value) {
    RunRecord::Device d;
    d.name = name;
    d.identity.deviceClass = "drive";
    d.identity.protocol = "sas";
    d.outcome.value = value;
    return d;
}

TEST(RunRecordTest, EachValueCarriesItsFieldsAndNoOthers) {
    RunRecord record;
    record.packageVersion = "5.20";
    record.arguments = {"/s"};
    record.started = "2026-12-16 18:00:22";
    // 130 and 0 belong together: the status table tested in tarvo_status_test.cpp maps 130 to 0,
    // and the sentence two lines down is the text of status 0.
    record.internalStatus = 130;
    record.status = 0;
    record.sentence = "A fatal error occurred. See engineering log for details.";
    // Set by hand to agree with the one NotRead device below.
    record.notRead = 1;

    RunRecord::Device newer = device("Drive A", DeviceValue::NotWanted);
    newer.outcome.rule = "newer";
    newer.outcome.versionRule = "drive";
    newer.identity.revisionBefore = "5.00a";
    newer.line = "Drive A was not updated: ...";

    RunRecord::Device unread = device("Drive B", DeviceValue::NotRead);
    // One line of text is all that goes in. The checks on Drive B expect it taken apart: "4h"
    // comes back as "0x4" and "00h" as "0x00", with the digits kept as written. The opcodes 0x26
    // and 0x15 do not stand in the text, so they have to follow from the request it names.
    unread.outcome.reason = hal::readFailureText("IDENTIFY PHYSICAL DRIVE failed: sense key 4h, ASC 44h, ASCQ 00h");

    RunRecord::Device queued = device("Drive C", DeviceValue::WaitsReboot);
    queued.outcome.pendingRevision = "5.20";
    queued.outcome.status = 21;

    // The same value as Drive C, but with a failed attempt behind it. The pair shows that
    // WaitsReboot alone does not decide whether a reason is written.
    RunRecord::Device held = device("Drive D", DeviceValue::WaitsReboot);
    held.outcome.attemptFailed = true;
    held.outcome.status = 107;
    held.outcome.message = "Flash failed\n\tthe second send was refused";

    RunRecord::Device left = device("Drive E", DeviceValue::LeftOut);
    // No message is set here, so the reason text expected for Drive E has to come from this field.
    left.outcome.by = Corvex::LeftOutBy::GivenUp;
    left.outcome.unfinished = true;

    record.devices = {newer, unread, queued, held, left};
    // Parsing the text back makes the checks independent of spacing and key order, and text that
    // is not valid JSON throws and fails the test.
    const nlohmann::json json = nlohmann::json::parse(Corvex::renderRunRecord(record));

    EXPECT_EQ(json["format"], "corvex-run-record");
    EXPECT_EQ(json["formatVersion"], 1);
    EXPECT_EQ(json["package"]["version"], "5.20");
    EXPECT_EQ(json["arguments"], nlohmann::json::array({"/s"}));
    EXPECT_EQ(json["answer"]["internalStatus"], 130);
    EXPECT_EQ(json["answer"]["status"], 0);
    EXPECT_EQ(json["counts"]["notRead"], 1);
    // Only notRead was set, so counts left at their default are written too. A new counter has to
    // change this number.
    EXPECT_EQ(json["counts"].size(), 9u);

    const nlohmann::json& a = json["devices"][0];
    EXPECT_EQ(a["value"], "not-wanted");
    EXPECT_EQ(a["rule"], "newer");
    EXPECT_EQ(a["versionRule"], "drive");
    EXPECT_EQ(a["revisionBefore"], "5.00a");
    // The key has to be there with a null value: operator[] on a const object may not be used for
    // a missing key. Keys that may be absent are therefore tested with contains().
    EXPECT_TRUE(a["revisionAfter"].is_null());
    EXPECT_FALSE(a.contains("reason"));
    EXPECT_FALSE(a.contains("serial"));  // none: absent, never empty
    EXPECT_EQ(a["line"], "Drive A was not updated: ...");

    const nlohmann::json& b = json["devices"][1];
    EXPECT_EQ(b["value"], "not-read");
    EXPECT_TRUE(b["revisionBefore"].is_null());
    EXPECT_EQ(b["reason"]["request"], "IDENTIFY PHYSICAL DRIVE");
    EXPECT_EQ(b["reason"]["kind"], "bmic");
    EXPECT_EQ(b["reason"]["opcode"], "0x26");
    EXPECT_EQ(b["reason"]["bmicOpcode"], "0x15");
    EXPECT_EQ(b["reason"]["answer"], "check-condition");
    EXPECT_EQ(b["reason"]["senseKey"], "0x4");
    EXPECT_EQ(b["reason"]["asc"], "0x44");
    EXPECT_EQ(b["reason"]["ascq"], "0x00");
    EXPECT_EQ(b["reason"]["target"], "Drive B");
    EXPECT_FALSE(b["reason"].contains("nvmeStatus"));
    EXPECT_FALSE(b.contains("rule"));
    EXPECT_TRUE(b["line"].is_null());

    // A success has no reason; one whose flash failed has, and says so.
    const nlohmann::json& c = json["devices"][2];
    EXPECT_EQ(c["pendingRevision"], "5.20");
    EXPECT_EQ(c["status"], 21);
    EXPECT_FALSE(c.contains("reason"));
    EXPECT_FALSE(c.contains("flashFailed"));
    const nlohmann::json& d = json["devices"][3];
    EXPECT_EQ(d["flashFailed"], true);
    EXPECT_EQ(d["reason"]["kind"], "none");
    // The line break and tab of the message become "; ", which keeps the reason on one line.
    EXPECT_EQ(d["reason"]["text"], "Flash failed; the second send was refused");

    const nlohmann::json& e = json["devices"][4];
    EXPECT_EQ(e["by"], "given-up");
    EXPECT_EQ(e["unfinished"], true);
    EXPECT_EQ(e["reason"]["text"], "its flash task was given up");
}

// Outside texts go through the logs' escape, then JSON's; a byte that is not
// UTF-8 is the character of its value, so the record is always UTF-8.
TEST(RunRecordTest, OutsideTextsAreEscapedAsTheLogsShowThem) {
    RunRecord record;
    // Three cases in the last argument: C3 BC is valid UTF-8 and stays; 9B alone is taken as
    // U+009B, a control character, and shown as \x9b; FF alone is taken as U+00FF and written as
    // C3 BF.
    record.arguments = {"/u", "C:\\sel\nReboot needed.xml", "\xC3\xBC\x9B\xFF"};
    RunRecord::Device d = device("Drive \"Q\" \x1b[31m", DeviceValue::NotWanted);
    d.outcome.rule = "not-supported";
    // The literal is split because a hex escape takes every hex digit that follows: "\x7f01" would
    // be read as one character.
    d.identity.serial = "ZT\x7f" "01";
    record.devices = {d};
    const std::string text = Corvex::renderRunRecord(record);
    const nlohmann::json json = nlohmann::json::parse(text);
    // The backslash of the path is not doubled, so after parsing only the line break has turned
    // into an escape.
    EXPECT_EQ(json["arguments"][1], "C:\\sel\\x0aReboot needed.xml");
    EXPECT_EQ(json["arguments"][2], "\xC3\xBC\\x9b\xC3\xBF");
    EXPECT_EQ(json["devices"][0]["name"], "Drive \"Q\" \\x1b[31m");
    EXPECT_EQ(json["devices"][0]["serial"], "ZT\\x7f01");
    // Looks at the raw text, not the parsed values: no escape byte may reach a terminal that
    // prints the record.
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
}

// A device the tree does not hold is named by what the inventory knows of
// it: its class, and the controller or adapter it stands behind.
TEST(RunRecordTest, ADeviceKnownByNameOnly) {
    // What each form of name has to give. The controller is the text in the last parentheses; a
    // name that is itself a controller leaves it empty. The SAS address gains "0x" and lower case.
    struct Row {
        const char* name;
        const char* deviceClass;
        const char* controller;
        const char* sasAddress;
    } rows[] = {
        {"Drive number 3 (Vorel R4210 in Slot 1)", "drive", "Vorel R4210 in Slot 1", ""},
        {"Enclosure processor, drive number 3 (Vorel R4210 in Slot 1)", "sep", "Vorel R4210 in Slot 1", ""},
        {"SAS address 5000B5A000000031 on phy 0 (CSMI HBA Host Bus Adapter in Slot 2)", "drive",
         "CSMI HBA Host Bus Adapter in Slot 2", "0x5000b5a000000031"},
        {"Vorel R4210 in Slot 1", "controller", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Corvex::DeviceIdentity id = Corvex::identityOfNamed(row.name);
        EXPECT_EQ(id.deviceClass, row.deviceClass);
        EXPECT_EQ(id.controller, row.controller);
        EXPECT_EQ(id.sasAddress, row.sasAddress);
        // A name says nothing about firmware, so the revision stays unset instead of becoming an
        // empty text.
        EXPECT_FALSE(id.revisionBefore);
    }
}

}  // namespace
