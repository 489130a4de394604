// Feeds arbitrary bytes, as a firmware image file and the facts a drive
// reports, to what takes them on the way to a device: the framework's
// Fenrik builder (drive attributes, serial number page, download mode,
// activation and controller block size taken from the end of the input,
// the image from the rest) and its dump, and the simulated devices' readers
// of what they are sent: the test-image header, S-record text and the
// microcode download's segments, kept by a device that saves what lasts
// in a state file.
//
// A build either fails with the builder's exception or gives an image the
// simulated controller accepts, that dumps whole, that carries the firmware
// bytes unchanged, and whose WRITE BUFFER segments follow one another over
// exactly those bytes. Any bytes dump without a crash. An image written as
// S-records reads back as the same bytes; a download never keeps more than
// the device's capacity; an activated image runs, a deferred one runs
// after the next power cycle, and a power cycle alone changes nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>


#include "../tests/corvex/flash/flash_test_support.h"
#include "../tests/support/memory_devices.h"
#include "corvex/flash/cv_fenrik.h"
#include "corvex/flash/fw_image.h"
#include "corvex/xml/component_xml_handler.h"
#include "scratch_file.h"
#include "sim/storage/fenrik_reader.h"
#include "sim/state_store.h"
#include "sim/storage/microcode_download.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Takes values from the end of the input; what is left at the front is the
// image.
class Tail {
public:
    Tail(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return size_ > 0 ? data_[--size_] : 0; }
    std::uint32_t number() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = value << 8 | byte();
        return value;
    }
    // Up to most bytes, as many as the next byte says.
    std::string text(std::size_t most) {
        std::size_t length = byte() % (most + 1);
        std::string out;
        while (length-- > 0 && size_ > 0) out.push_back(static_cast<char>(byte()));
        return out;
    }
    template <std::size_t N>
    const char* pick(const char* const (&choices)[N]) {
        return choices[byte() % N];
    }
    Bytes rest() const { return Bytes(data_, data_ + size_); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

class MemoryImage : public ImageInterface {
public:
    explicit MemoryImage(const Bytes& bytes) : bytes_(bytes) {}
    const std::uint8_t* getData() override { return bytes_.empty() ? nullptr : bytes_.data(); }
    std::uint64_t getSize() override { return bytes_.size(); }
    const std::uint8_t* applyOperator(ImageOperator&) override { return nullptr; }

private:
    const Bytes& bytes_;
};

Corvex::ComponentXmlHandler& component() {
    static Corvex::ComponentXmlHandler* xml = [] {
        auto* handler = new Corvex::ComponentXmlHandler();
        handler->parse(
            "<tvk_package><filename>QV123456.exe</filename><name><name_xlate lang='en'>Storage firmware</name_xlate>"
            "</name><alt_name><alt_name_xlate lang='en'>Storage</alt_name_xlate></alt_name><version value='ZB04'/>"
            "<category key='123'/><sw_keys><sw_keys_and><sw_key name='ZM0480ABCD'>"
            "<sw_key_expectedpath>firmware:sd:SAS</sw_key_expectedpath></sw_key></sw_keys_and></sw_keys>"
            "</tvk_package>");
        return handler;
    }();
    return *xml;
}

std::string dump(const std::uint8_t* bytes, std::size_t size) {
    Corvex::CVFenrik::FenrikDump text;
    Corvex::CVFenrik::dump(bytes, static_cast<std::int32_t>(size), text);
    return text.text();
}

const std::filesystem::path& stateFile() { return scratchFile("image_flash_fuzz", ".json"); }

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }

// The drive's facts and the build's parameters.
struct BuildFacts {
    std::string interface, model, firmware, serial, spcRevision, tfwdl, activation;
    bool hasSerialPage = false;
    std::string serialPage;
    std::int32_t mode = 7;
    bool immediate = false;
    std::int32_t block = 4096;
    std::string version;

    explicit BuildFacts(Tail& tail) {
        static const char* const interfaces[] = {
            "PhysicalDriveAttrInterfaceValueSAS",  "PhysicalDriveAttrInterfaceValueSATA",
            "PhysicalDriveAttrInterfaceValueSSSAS", "PhysicalDriveAttrInterfaceValueSSSATA",
            "PhysicalDriveAttrInterfaceValueNVME", ""};
        static const char* const revisions[] = {"6", "5", "", "06"};
        static const char* const flags[] = {"0", "1", "", "2", "3", "x"};
        static const std::int32_t modes[] = {5, 7, 10, 13, 14, 15};
        interface = tail.pick(interfaces);
        model = tail.text(40);
        firmware = tail.text(12);
        serial = tail.text(24);
        spcRevision = tail.pick(revisions);
        tfwdl = tail.pick(flags);
        activation = tail.pick(flags);
        hasSerialPage = tail.byte() & 1;
        if (hasSerialPage) serialPage = tail.text(68);
        const std::uint8_t modeByte = tail.byte();
        mode = modeByte < 0xF0 ? modes[modeByte % 6] : modeByte & 0x0F;
        immediate = tail.byte() & 1;
        const std::uint8_t blockByte = tail.byte();
        block = blockByte < 0xF0 ? (blockByte & 1 ? 4096 : 1024) : static_cast<std::int32_t>(tail.number());
        version = tail.text(12);
    }
};

// The simulated device and how the image is sent to it.
struct DownloadFacts {
    std::string product;
    std::uint32_t capacity;
    std::uint32_t boundary;
    bool takesSRecords;
    std::uint8_t activations;   // bit pairs: the activation of each segment
    std::uint32_t segmentSize;  // 1 to 65536
    std::uint8_t moved;         // the segment sent at a wrong offset (none beyond 15)

    explicit DownloadFacts(Tail& tail)
        : product(tail.text(40)),
          capacity(tail.byte() & 1 ? 1u << 20 : tail.number()),
          boundary(tail.byte() & 1 ? 0 : tail.number()),
          takesSRecords(tail.byte() & 1),
          activations(tail.byte()),
          segmentSize(1 + tail.number() % 65536),
          moved(tail.byte()) {}
};

void checkBuild(const BuildFacts& facts, const Bytes& image) {
    // The storage interface builds its table of names once.
    static testsupport::MemoryStorageApi storage;
    testsupport::MemoryDisk disk("disk-1", &storage);
    auto set = [&](const char* name, const std::string& value, bool identifier = false) {
        if (!value.empty()) disk.set(name, value, identifier);
    };
    set("PhysicalDriveAttrInterface", facts.interface, true);
    set("PhysicalDriveAttrModel", facts.model);
    set("PhysicalDriveAttrFirmware", facts.firmware);
    set("PhysicalDriveAttrSerialNumber", facts.serial);
    set("PhysicalDriveAttrSPCRev", facts.spcRevision);
    set("PhysicalDriveAttrTFWDL", facts.tfwdl);
    set("PhysicalDriveAttrActivateUcode", facts.activation);
    flashtest::MemoryAccess access;
    if (facts.hasSerialPage) access.pages[0x80] = Bytes(facts.serialPage.begin(), facts.serialPage.end());

    flashtest::FixedTime time;
    Corvex::CVFenrik builder;
    builder.setTimeSource(&time);
    builder.setDeviceAccess(&access);
    MemoryImage firmware(image);
    try {
        builder.build(&disk, &component(), &firmware, facts.version, facts.mode, facts.immediate, facts.block);
    } catch (const Corvex::RuntimeExceptionBase&) {
        return;
    }

    const std::uint8_t* built = builder.getImage();
    const auto length = static_cast<std::size_t>(builder.getLength());
    if (!built || length < 204) fail("a build without an image");
    const auto read = sim::storage::readFenrikImage(built, length);
    if (!read.accepted()) {
        std::fprintf(stderr, "refused: %s at %zu\n", read.reason.c_str(), read.offset);
        fail("the controller refuses the built image");
    }
    const std::string text = dump(built, length);
    if (text.find(" Truncated ") != std::string::npos || text.find("Missing or truncated") != std::string::npos ||
        text.find("Unrecognized instruction") != std::string::npos)
        fail("the built image does not dump whole");
    if (read.image.data != image) fail("the image data is not the firmware");

    // The WRITE BUFFER segments with data cover the firmware in order.
    std::uint64_t covered = 0;
    for (const auto& instruction : read.image.instructions) {
        if (instruction.kind != sim::storage::FenrikInstruction::Kind::Scsi || instruction.cdb.empty() ||
            instruction.cdb[0] != 0x3B || instruction.dataLength == 0)
            continue;
        if (instruction.dataOffset != covered) fail("a segment that does not follow the one before");
        covered += instruction.dataLength;
    }
    if (covered != image.size()) fail("the segments do not cover the firmware");
    if (le32(built + 196) != read.image.instructions.size()) fail("the instruction count differs");
}

void checkDownload(const DownloadFacts& facts, const Bytes& image) {
    using sim::storage::MicrocodeDownload;
    using Outcome = MicrocodeDownload::Outcome;
    using Activation = MicrocodeDownload::Activation;

    if (auto header = sim::storage::parseTestImageHeader(image)) {
        if (header->revision.size() != 8 || header->product.size() > 40) fail("header fields of another size");
    }
    bool complete = false;
    if (auto decoded = sim::storage::decodeSRecords(image, complete)) {
        if (decoded->size() > (std::size_t{64} << 20)) fail("S-records decode beyond any device");
    }
    const std::string records = sim::storage::toSRecords(image);
    auto back = sim::storage::decodeSRecords(Bytes(records.begin(), records.end()), complete);
    if (!back || !complete || *back != image) fail("S-records do not read back");

    // The device keeps what lasts in a state file, as a simulated machine
    // does between runs.
    std::error_code ignored;
    std::filesystem::remove(stateFile(), ignored);
    sim::StateStore store(stateFile().string());
    sim::storage::DeviceFirmware firmware("1.00", facts.product, facts.capacity, facts.boundary, facts.takesSRecords,
                                          &store, "sas:fuzz");
    const MicrocodeDownload& download = firmware.download();
    auto check = [&](Outcome outcome) {
        if (download.received().size() > facts.capacity) fail("a download kept more than the device takes");
        if ((outcome == Outcome::Activated || outcome == Outcome::Deferred) && download.completed().revision.size() != 8)
            fail("a completed image without its revision");
        if (outcome == Outcome::Activated && firmware.revision() != trimmed(download.completed().revision))
            fail("an activated image does not run");
    };
    const auto size = static_cast<std::uint32_t>(image.size());
    check(firmware.whole(static_cast<Activation>(facts.activations % 3), image.data(), size));
    // At most 64 segments: S-record text is decoded again at every one.
    const std::uint32_t segmentSize = std::max(facts.segmentSize, (size + 63) / 64);
    std::uint32_t offset = 0;
    for (std::uint32_t n = 0; offset < size; ++n) {
        const std::uint32_t length = std::min(segmentSize, size - offset);
        const std::uint32_t sentAt = n == facts.moved ? offset + 1 : offset;
        check(firmware.segment(static_cast<Activation>((facts.activations >> (2 * (n % 4))) % 3), sentAt,
                               image.data() + offset, length));
        offset += length;
    }
    const std::optional<std::string> pending =
        download.deferred() ? std::optional<std::string>(trimmed(download.deferred()->revision)) : std::nullopt;
    if (facts.activations & 0x80) check(firmware.activateDeferred());

    // The next run of the machine: a deferred image runs, and stays.
    sim::StateStore next(stateFile().string());
    sim::storage::DeviceFirmware restarted("1.00", facts.product, facts.capacity, facts.boundary,
                                           facts.takesSRecords, &next, "sas:fuzz");
    if (pending && !(facts.activations & 0x80) && restarted.revision() != *pending)
        fail("a deferred image does not run after a power cycle");
    sim::StateStore again(stateFile().string());
    sim::storage::DeviceFirmware stable("1.00", facts.product, facts.capacity, facts.boundary, facts.takesSRecords,
                                        &again, "sas:fuzz");
    if (stable.revision() != restarted.revision()) fail("the running revision changes without a download");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Any bytes as a controller's status reply or a whole image.
    (void)dump(data, size);

    Tail tail(data, size);
    const BuildFacts build(tail);
    const DownloadFacts download(tail);
    const Bytes image = tail.rest();
    checkBuild(build, image);
    checkDownload(download, image);
    return 0;
}
