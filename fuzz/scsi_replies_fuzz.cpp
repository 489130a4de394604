// Feeds arbitrary bytes, as a device's reply or as a firmware image, to the
// SCSI command family's readers: the sense decoders, the device
// identification page walk (through VPDPage83 and VolumeIdentification), and
// the enclosure download's S-record chunking, alone and through a whole
// FlashSESFirmware execution.
//
// Nothing may be read outside the bytes given; accepted S-record text must
// split into chunks that follow one another inside the image, and the
// download must send exactly those chunks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "varn/commands/flash_ses_firmware.h"
#include "varn/commands/scsi_command.h"
#include "varn/commands/vpd_page_83.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Answers every command with the fuzz bytes as data and sense, GOOD.
class ReplyDevice : public SCSIDevice {
public:
    ReplyDevice(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    bool send(ScsiCommand& command) override {
        auto* r = command.request();
        if (r->cdbLength > 16) fail("CDB longer than 16 bytes");
        if (r->direction == DataOut) {
            offsets.push_back(std::uint32_t{r->cdb[3]} << 16 | r->cdb[4] << 8 | r->cdb[5]);
            lengths.push_back(r->dataLength);
        } else if (r->data) {
            std::memcpy(r->data, bytes_, std::min<std::size_t>(size_, r->dataLength));
        }
        return true;
    }
    bool reservedQuery() override { return false; }
    bool rescanBus() override { return false; }
    bool isExpander() override { return false; }
    bool sendSMP(SMPCommand&) override { return false; }
    bool sendSIS(std::uint8_t) override { return false; }

    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> lengths;

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The readers see exactly the bytes given, in a buffer of their size.
    std::vector<std::uint8_t> bytes(data, data + size);
    const std::uint32_t length = static_cast<std::uint32_t>(std::min<std::size_t>(size, 0xFFFFFFFF));

    decodeSense(bytes.data(), length);
    senseInformation(bytes.data(), length);
    walkDesignators(bytes.data(), length, [&](const std::uint8_t* header, const std::uint8_t* body) {
        if (header < bytes.data() || body + header[3] > bytes.data() + bytes.size()) fail("designator outside the reply");
    });

    ReplyDevice device(data, size);
    VPDPage83 page;
    page.execute(device);
    VolumeIdentifier id{};
    VolumeIdentification(&id).execute(device);

    std::vector<FlashSESFirmware::Chunk> chunks;
    const bool accepted = FlashSESFirmware::splitSRecords(bytes.data(), length, chunks);
    if (accepted) {
        std::uint32_t expected = chunks.front().offset;
        if (expected > 2) fail("more than two leading line ends skipped");
        for (const auto& chunk : chunks) {
            if (chunk.offset != expected || chunk.length == 0) fail("chunks do not follow one another");
            if (std::uint64_t{chunk.offset} + chunk.length > length) fail("chunk beyond the image");
            expected += chunk.length;
        }
        for (std::uint32_t i = expected; i < length; ++i)
            if (bytes[i] != '\r' && bytes[i] != '\n') fail("text left after the last chunk");
    }
    FlashSESFirmware flash(0x107, bytes.data(), length, 0, 0);
    flash.execute(device);
    if (device.offsets.size() != (accepted ? chunks.size() : 0)) fail("download sent other chunks than the split");
    for (std::size_t i = 0; i < device.offsets.size(); ++i)
        if (device.offsets[i] != chunks[i].offset || device.lengths[i] != chunks[i].length) fail("chunk sent wrongly");
    return 0;
}
