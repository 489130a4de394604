#pragma once
// Doubles for the flash room's tests: a fixed local time, an in-memory
// device access that records what the tasks ask of the hardware, options
// given by name, and firmware file names.
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvex/devices/device_base.h"
#include "corvex/flash/flash_device_access.h"
#include "corvex/runtime/common_time.h"
#include "corvex/runtime/option_parser.h"

namespace flashtest {

// 5 March 2024, 07:08:09 local time.
class FixedTime : public Corvex::TimeInterface {
public:
    std::int64_t time() override { return 1709622489; }
    std::optional<Corvex::TimeRecord> localtime(std::int64_t) override {
        Corvex::TimeRecord record;
        record.year = 124;
        record.month = 2;
        record.dayOfMonth = 5;
        record.hour = 7;
        record.minute = 8;
        record.second = 9;
        return record;
    }
};

// Answers from sets the test fills and records the commands asked for.
class MemoryAccess : public Corvex::FlashDeviceAccess {
public:
    void reenumerate(hal::DeviceBase& device) override {
        calls.push_back("reenumerate " + device.getUniqueId());
        if (onReenumerate) onReenumerate(device);
    }
    // The reenumeration, then the next of the device's scripted failures.
    std::string reread(hal::DeviceBase& device) override {
        reenumerate(device);
        std::deque<std::string>& failures = unread[device.getUniqueId()];
        if (failures.empty()) return {};
        std::string failure = failures.front();
        failures.pop_front();
        return failure;
    }
    bool isDevicePresent(const hal::DeviceBase& device) override { return absent.count(device.getUniqueId()) == 0; }
    hal::RequestAnswer lostByFailedRead(const hal::DeviceBase& device) override {
        const auto found = lost.find(device.getUniqueId());
        return found == lost.end() ? hal::RequestAnswer() : found->second;
    }
    bool pauseBackgroundActivity(hal::DeviceBase& controller) override {
        calls.push_back("pause " + controller.getUniqueId());
        if (onPause) onPause(controller);
        return pauseAnswer;
    }
    bool resumeBackgroundActivity(hal::DeviceBase& controller) override {
        calls.push_back("resume " + controller.getUniqueId());
        return true;
    }
    // Refused, sending nothing, while the test has the storage API busy.
    bool resumeBackgroundActivityIfFree(hal::DeviceBase& controller) override {
        return !storageApiBusy && resumeBackgroundActivity(controller);
    }
    // A page answers its bytes (fewer than asked for: a cut reply).
    bool inquiryVpd(hal::DeviceBase& device, std::uint8_t page, std::uint8_t* buffer, std::uint32_t& length) override {
        calls.push_back("vpd " + device.getUniqueId() + " " + std::to_string(page));
        auto found = pages.find(page);
        if (found == pages.end()) {
            length = 0;
            return false;
        }
        length = static_cast<std::uint32_t>(std::min<std::size_t>(length, found->second.size()));
        if (length != 0) std::memcpy(buffer, found->second.data(), length);
        return true;
    }
    std::string getModel(const hal::DeviceBase& device) override { return "Model of " + device.getUniqueId(); }
    std::string describe(const hal::DeviceBase& device) override {
        return device.getDisplayName() + "\n\tid " + device.getUniqueId() + "\n";
    }
    void appendLog(hal::DeviceBase& device, const std::string& text) override { logs[device.getUniqueId()] += text; }

    // Only the calls of one kind ("pause", "resume", "reenumerate", "vpd").
    std::vector<std::string> callsOf(const std::string& kind) const {
        std::vector<std::string> found;
        for (const std::string& call : calls)
            if (call.compare(0, kind.size() + 1, kind + " ") == 0) found.push_back(call);
        return found;
    }

    std::set<std::string> absent;
    // By unique id: the failed read that took an absent device out of the tree.
    std::map<std::string, hal::RequestAnswer> lost;
    // By unique id: what each reread of the device could not read, in turn
    // (then it reads whole).
    std::map<std::string, std::deque<std::string>> unread;
    bool pauseAnswer = true;
    // Called inside each pause, after it was sent.
    std::function<void(hal::DeviceBase&)> onPause;
    bool storageApiBusy = false;
    std::map<std::uint8_t, std::vector<std::uint8_t>> pages;
    std::function<void(hal::DeviceBase&)> onReenumerate;
    std::vector<std::string> calls;
    std::map<std::string, std::string> logs;
};

// Options given by long name.
class Options : public Corvex::OptionParser {
public:
    using Corvex::OptionParser::isSet;
    bool isSet(const std::string& longName) const override { return given.count(longName) != 0; }
    std::set<std::string> given;
};

// A firmware file name: each field's key, its value and 00, in hexadecimal,
// then ".fw".
inline std::string firmwareName(const std::vector<std::pair<char, std::string>>& fields) {
    static const char digits[] = "0123456789abcdef";
    std::string name;
    auto put = [&](unsigned char c) {
        name += digits[c >> 4];
        name += digits[c & 0xF];
    };
    for (const auto& [key, value] : fields) {
        put(static_cast<unsigned char>(key));
        for (char c : value) put(static_cast<unsigned char>(c));
        put(0);
    }
    return name + ".fw";
}

// A firmware image of size bytes that carries the header our images begin
// with: the mark "CVXFWIMG", the length (big-endian), the revision padded
// with blanks to 8 bytes, 40 blanks (any product) and 4 zero bytes, then
// fill; cut to size where size is shorter than the header.
inline std::string markedImage(const std::string& revision, std::size_t size = 64, char fill = 'F') {
    std::string image = "CVXFWIMG";
    for (int shift = 24; shift >= 0; shift -= 8) image += static_cast<char>((size >> shift) & 0xFF);
    image += (revision + std::string(8, ' ')).substr(0, 8) + std::string(40, ' ') + std::string(4, '\0');
    image.resize(size, fill);
    return image;
}

}  // namespace flashtest
