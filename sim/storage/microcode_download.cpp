/*
 * Gathers a firmware image, in segments or whole, judges it and keeps the revision a device runs
 * and saves. MicrocodeDownload buffers the bytes, decodes S-record text where the device takes it,
 * and passes a finished image to complete, which records its header as completed or deferred.
 * DeviceFirmware sends each outcome through apply, which moves the running revision and writes the
 * state store entry that the constructor reads in the next run. makeTestImage and toSRecords
 * produce the two forms of image that the parsers read.
 */
#include "sim/storage/microcode_download.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <map>

#include "sim/state_store.h"

namespace sim::storage {
namespace {

constexpr char kMagic[8] = {'C', 'V', 'X', 'F', 'W', 'I', 'M', 'G'};

// Drops blank and zero padding alike, so that product names compare equal however they were
// padded.
std::string trimRight(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

int hexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Incomplete means that the records so far are good but no end record has come, which lets segment
// wait for more instead of refusing.
enum class SRecordText { Malformed, Incomplete, Complete };

// Reads S-record text into (address, data) pieces.
SRecordText readSRecords(const std::vector<std::uint8_t>& text, std::map<std::uint32_t, std::vector<std::uint8_t>>& pieces) {
    std::size_t pos = 0;
    const std::size_t n = text.size();
    while (pos < n) {
        if (text[pos] == '\r' || text[pos] == '\n') {
            ++pos;
            continue;
        }
        // A tail too short for type and count is a record cut at a segment boundary, not a bad
        // one. The count test below treats a cut body the same way.
        if (n - pos < 4) return SRecordText::Incomplete;
        if (text[pos] != 'S' || text[pos + 1] < '0' || text[pos + 1] > '9') return SRecordText::Malformed;
        const int type = text[pos + 1] - '0';
        int hi = hexValue(text[pos + 2]), lo = hexValue(text[pos + 3]);
        if (hi < 0 || lo < 0) return SRecordText::Malformed;
        const std::size_t count = static_cast<std::size_t>(hi * 16 + lo);
        if (n - pos < 4 + 2 * count) return SRecordText::Incomplete;
        std::vector<std::uint8_t> bytes;
        unsigned sum = static_cast<unsigned>(count);
        for (std::size_t i = 0; i < count; ++i) {
            int a = hexValue(text[pos + 4 + 2 * i]), b = hexValue(text[pos + 5 + 2 * i]);
            if (a < 0 || b < 0) return SRecordText::Malformed;
            bytes.push_back(static_cast<std::uint8_t>(a * 16 + b));
        }
        pos += 4 + 2 * count;
        if (bytes.empty()) return SRecordText::Malformed;
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
        // The checksum is the complement of the low byte of count, address and data summed. In
        // S9030000FC the sum is 03h, whose complement is FCh.
        if (static_cast<std::uint8_t>(~sum) != bytes.back()) return SRecordText::Malformed;
        bytes.pop_back();  // checksum
        std::size_t addressSize;
        switch (type) {
        // The continue goes to the while loop; pos is already past the record, so these are
        // skipped, though only after their checksum has been verified.
        case 0: case 5: case 6: continue;            // header and counts carry no image data
        case 1: case 9: addressSize = 2; break;
        case 2: case 8: addressSize = 3; break;
        case 3: case 7: addressSize = 4; break;
        default: return SRecordText::Malformed;
        }
        if (bytes.size() < addressSize) return SRecordText::Malformed;
        // An end record stops the reading: its address is not used and text after it is not looked
        // at.
        if (type >= 7) return SRecordText::Complete;
        std::uint32_t address = 0;
        for (std::size_t i = 0; i < addressSize; ++i) address = address << 8 | bytes[i];
        // A second record at the same address replaces the first one's data.
        pieces[address].assign(bytes.begin() + static_cast<std::ptrdiff_t>(addressSize), bytes.end());
    }
    return SRecordText::Incomplete;
}

void putRecord(std::string& out, char type, const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    // The count includes the checksum and is a single byte, so bytes may hold at most 254.
    std::uint8_t count = static_cast<std::uint8_t>(bytes.size() + 1);
    unsigned sum = count;
    out += 'S';
    out += type;
    out += digits[count >> 4];
    out += digits[count & 15];
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
        sum += b;
    }
    std::uint8_t checksum = static_cast<std::uint8_t>(~sum);
    out += digits[checksum >> 4];
    out += digits[checksum & 15];
    out += "\r\n";
}

}  // namespace

std::optional<TestImageHeader> parseTestImageHeader(const std::vector<std::uint8_t>& image) {
    // The size test must come first, since the comparison and the fixed offsets below have no
    // bounds checks of their own.
    if (image.size() < kTestImageHeaderSize || std::memcmp(image.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
    // The revision is ASCII: devices report it and save it as text.
    if (std::any_of(&image[12], &image[20], [](std::uint8_t c) { return c >= 0x80; })) return std::nullopt;
    TestImageHeader header;
    // Most significant byte first: 00 01 00 00 is 65536. The length is only reported here;
    // comparing it with the bytes at hand is left to the callers.
    header.length = std::uint32_t{image[8]} << 24 | std::uint32_t{image[9]} << 16 | std::uint32_t{image[10]} << 8 | image[11];
    header.revision.assign(reinterpret_cast<const char*>(&image[12]), 8);
    header.product = trimRight(std::string(reinterpret_cast<const char*>(&image[20]), 40));
    return header;
}

std::vector<std::uint8_t> makeTestImage(const std::string& revision, std::size_t length, const std::string& product) {
    // A length below the header's size is raised to it, and the length field then carries the
    // actual size, so the image agrees with its own header.
    std::vector<std::uint8_t> image(std::max(length, kTestImageHeaderSize), 0);
    std::memcpy(image.data(), kMagic, sizeof kMagic);
    const std::uint32_t n = static_cast<std::uint32_t>(image.size());
    image[8] = static_cast<std::uint8_t>(n >> 24);
    image[9] = static_cast<std::uint8_t>(n >> 16);
    image[10] = static_cast<std::uint8_t>(n >> 8);
    image[11] = static_cast<std::uint8_t>(n);
    for (std::size_t i = 0; i < 8; ++i) image[12 + i] = static_cast<std::uint8_t>(i < revision.size() ? revision[i] : ' ');
    for (std::size_t i = 0; i < 40; ++i) image[20 + i] = static_cast<std::uint8_t>(i < product.size() ? product[i] : ' ');
    // The filler depends on position alone (byte 1000 is 31007 mod 256 = 31), so equal arguments
    // give equal images. Judging an image looks at its header and size, not at these bytes.
    for (std::size_t i = kTestImageHeaderSize; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return image;
}

std::string toSRecords(const std::vector<std::uint8_t>& image) {
    std::string out;
    putRecord(out, '0', {0x00, 0x00, 'C', 'O', 'R', 'V', 'E', 'X'});
    // Each record carries a four-byte address and up to 32 data bytes, so a full one has the count
    // 4 + 32 + 1 = 37 (25h). An image of 70 bytes becomes records of 32, 32 and 6.
    for (std::size_t at = 0; at < image.size(); at += 32) {
        std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(at >> 24), static_cast<std::uint8_t>(at >> 16),
                                           static_cast<std::uint8_t>(at >> 8), static_cast<std::uint8_t>(at)};
        std::size_t end = std::min(image.size(), at + 32);
        bytes.insert(bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at), image.begin() + static_cast<std::ptrdiff_t>(end));
        putRecord(out, '3', bytes);
    }
    putRecord(out, '7', {0x00, 0x00, 0x00, 0x00});
    return out;
}

std::optional<std::vector<std::uint8_t>> decodeSRecords(const std::vector<std::uint8_t>& text, bool& complete) {
    std::map<std::uint32_t, std::vector<std::uint8_t>> pieces;
    SRecordText state = readSRecords(text, pieces);
    // Set before any refusal, so complete is valid even when nothing is returned.
    complete = state == SRecordText::Complete;
    if (state == SRecordText::Malformed) return std::nullopt;
    std::vector<std::uint8_t> image;
    // Good text without data records yet, such as a lone header record, gives an empty image
    // rather than a refusal, and the download goes on.
    if (pieces.empty()) return image;
    // The map is ordered, so its first key is the lowest address and becomes index 0. Gaps are
    // filled with zeros: 32 bytes at 1000h and 32 at 1040h make 96 bytes, the middle 32 zero.
    const std::uint32_t base = pieces.begin()->first;
    for (const auto& [address, bytes] : pieces) {
        std::size_t at = address - base;
        // Tested before the resize, because two records far apart would otherwise ask for
        // gigabytes.
        if (at + bytes.size() > (std::size_t{64} << 20)) return std::nullopt;  // no device takes that much
        if (image.size() < at + bytes.size()) image.resize(at + bytes.size());
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return image;
}

// A boundary of 0 is kept as 1, because segment uses it as a divisor; 1 lets every offset through.
MicrocodeDownload::MicrocodeDownload(std::string product, std::uint32_t capacity, std::uint32_t offsetBoundary,
                                     bool takesSRecords)
    : product_(trimRight(std::move(product))), capacity_(capacity), offsetBoundary_(offsetBoundary ? offsetBoundary : 1),
      takesSRecords_(takesSRecords) {}

// Clears only the transfer. The completed and deferred headers stay, so starting another download
// does not lose an image awaiting activation.
void MicrocodeDownload::reset() {
    inProgress_ = false;
    buffer_.clear();
    segments_.clear();
    textStart_ = 0;
}

MicrocodeDownload::Outcome MicrocodeDownload::segment(Activation activation, std::uint32_t offset,
                                                      const std::uint8_t* data, std::uint32_t length) {
    if (offset % offsetBoundary_ != 0) return Outcome::OffsetMismatch;
    // S-record text may start after one or two line breaks that the sender
    // skips: its first record then comes at offset 1 or 2.
    const bool textStart = takesSRecords_ && offset <= 2 && length > 0 && data[0] == 'S' &&
                           (offset == 0 || !inProgress_ || offset != textStart_ + buffer_.size());
    // A start discards what was gathered. An 'S' at offset 1 or 2 is no start when it is the
    // expected continuation, as after a one-byte segment at 0. From then on offsets must follow
    // without gaps: a start at 2 with 512 bytes expects 514 next.
    if (offset == 0 || textStart) {
        reset();
        inProgress_ = true;
        activation_ = activation;
        textStart_ = offset;
    } else {
        if (!inProgress_) return Outcome::OffsetMismatch;
        // Both mismatches return before the buffer is touched, so the transfer can still go on
        // with the right segment.
        if (activation != activation_) return Outcome::ModeMismatch;
        if (offset != textStart_ + buffer_.size()) return Outcome::OffsetMismatch;
    }
    // Summed in 64 bits so that a high offset cannot wrap. For S-records this measures the text;
    // judgeBinary applies the capacity again to the decoded image.
    if (std::uint64_t{offset} + length > capacity_) return Outcome::TooLarge;
    buffer_.insert(buffer_.end(), data, data + length);
    segments_.push_back({activation, offset, length});

    if (takesSRecords_ && !buffer_.empty() && buffer_[0] == 'S') {
        bool done = false;
        // The whole text is decoded again with every segment, since a record may straddle two of
        // them.
        auto image = decodeSRecords(buffer_, done);
        if (!image) {
            // With the transfer ended, a further segment is an offset mismatch until one starts a
            // new download.
            inProgress_ = false;
            return Outcome::BadImage;
        }
        return done ? complete(activation_, *image) : Outcome::Accepted;
    }
    if (buffer_.size() < kTestImageHeaderSize) return Outcome::Accepted;
    auto header = parseTestImageHeader(buffer_);
    // A length the device cannot take, or more bytes than the header announces, is refused now
    // instead of at the end.
    if (!header || header->length < kTestImageHeaderSize || header->length > capacity_ ||
        buffer_.size() > header->length) {
        inProgress_ = false;
        return Outcome::BadImage;
    }
    // The segment that reaches the announced length finishes the download without a separate end
    // command: 65536 bytes in segments of 4096 complete with the sixteenth.
    return buffer_.size() == header->length ? complete(activation_, buffer_) : Outcome::Accepted;
}

MicrocodeDownload::Outcome MicrocodeDownload::whole(Activation activation, const std::uint8_t* data,
                                                    std::uint32_t length) {
    // Tested before reset, so an oversized image leaves a segmented transfer as it was; any other
    // discards it.
    if (length > capacity_) return Outcome::TooLarge;
    reset();
    buffer_.assign(data, data + length);
    segments_.push_back({activation, 0, length});
    if (takesSRecords_ && !buffer_.empty() && buffer_[0] == 'S') {
        bool done = false;
        auto image = decodeSRecords(buffer_, done);
        // Text without its end record is bad here, whereas segment would wait for the rest.
        if (!image || !done) return Outcome::BadImage;
        return complete(activation, *image);
    }
    return complete(activation, buffer_);
}

// Gives the verdict on a whole image without changing any state; header is filled only when the
// answer is Accepted.
MicrocodeDownload::Outcome MicrocodeDownload::judge(const std::vector<std::uint8_t>& image,
                                                    TestImageHeader& header) const {
    if (takesSRecords_ && !image.empty() && image[0] == 'S') {
        bool done = false;
        const auto decoded = decodeSRecords(image, done);
        if (!decoded || !done) return Outcome::BadImage;
        return judgeBinary(*decoded, header);
    }
    return judgeBinary(image, header);
}

MicrocodeDownload::Outcome MicrocodeDownload::judgeBinary(const std::vector<std::uint8_t>& image,
                                                          TestImageHeader& header) const {
    if (image.size() > capacity_) return Outcome::TooLarge;
    const auto parsed = parseTestImageHeader(image);
    // The size must match exactly, which also catches decoded S-records that lack data at the end.
    if (!parsed || parsed->length != image.size()) return Outcome::BadImage;
    // A header with a blank product fits every device.
    if (!parsed->product.empty() && parsed->product != product_) return Outcome::WrongProduct;
    header = *parsed;
    return Outcome::Accepted;
}

MicrocodeDownload::Outcome MicrocodeDownload::complete(Activation activation, const std::vector<std::uint8_t>& image) {
    // Cleared before judging, so a refused image ends the transfer as well.
    inProgress_ = false;
    TestImageHeader header;
    const Outcome judged = judgeBinary(image, header);
    if (judged != Outcome::Accepted) return judged;
    // Set for a deferred image too. Only a deferred activation replaces deferred_; an immediate
    // one leaves an earlier deferred header waiting.
    completed_ = header;
    if (activation == Activation::Deferred) {
        deferred_ = header;
        return Outcome::Deferred;
    }
    return Outcome::Activated;
}

MicrocodeDownload::Outcome MicrocodeDownload::activateDeferred() {
    if (!deferred_) return Outcome::NothingDeferred;
    completed_ = *deferred_;
    // Cleared once used, so a second activation answers NothingDeferred, and the save that follows
    // in DeviceFirmware no longer writes the image as pending.
    deferred_.reset();
    return Outcome::Activated;
}

const char* downloadOutcomeName(MicrocodeDownload::Outcome outcome) {
    using Outcome = MicrocodeDownload::Outcome;
    switch (outcome) {
    case Outcome::Accepted: return "accepted";
    case Outcome::Activated: return "activated";
    case Outcome::Deferred: return "deferred";
    case Outcome::OffsetMismatch: return "offset mismatch";
    case Outcome::ModeMismatch: return "mode mismatch";
    case Outcome::TooLarge: return "too large";
    case Outcome::BadImage: return "bad image";
    case Outcome::WrongProduct: return "wrong product";
    case Outcome::NothingDeferred: return "nothing deferred";
    }
    return "unknown";
}

DeviceFirmware::DeviceFirmware(std::string revision, std::string product, std::uint32_t capacity,
                               std::uint32_t offsetBoundary, bool takesSRecords, StateStore* store, std::string key)
    : revision_(trimRight(std::move(revision))), download_(std::move(product), capacity, offsetBoundary, takesSRecords),
      store_(store), key_(std::move(key)) {
    savedRevision_ = revision_;
    if (!store_) return;
    // A kept entry takes precedence over the revision passed in, which stands only when there is
    // no store or no entry.
    nlohmann::json kept = store_->get(key_);
    if (!kept.is_object()) return;
    if (kept.contains("revision") && kept["revision"].is_string())
        revision_ = savedRevision_ = kept["revision"].get<std::string>();
    // A new run of the machine is a power cycle: a deferred image runs now.
    if (kept.contains("pendingRevision") && kept["pendingRevision"].is_string()) {
        revision_ = savedRevision_ = trimRight(kept["pendingRevision"].get<std::string>());
        // Nothing is deferred or held yet at this point, so the rewritten entry has no pending
        // revision and the next run does not apply it again.
        save();
    }
}

std::string DeviceFirmware::revisionFrom(const TestImageHeader& header) const {
    // A non-empty takesRevision_ replaces whatever revision the image's header states.
    return takesRevision_.empty() ? trimRight(header.revision) : takesRevision_;
}

void DeviceFirmware::holdUpdate(std::string revision) {
    // The running revision does not change; the held one takes effect when the next run's
    // constructor finds it as pending.
    heldRevision_ = trimRight(std::move(revision));
    save();
}

void DeviceFirmware::dropHeldUpdate() {
    if (heldRevision_.empty()) return;
    heldRevision_.clear();
    save();
}

DeviceFirmware::Outcome DeviceFirmware::segment(Activation activation, std::uint32_t offset, const std::uint8_t* data,
                                                std::uint32_t length) {
    return apply(download_.segment(activation, offset, data, length), activation);
}

DeviceFirmware::Outcome DeviceFirmware::whole(Activation activation, const std::uint8_t* data, std::uint32_t length) {
    return apply(download_.whole(activation, data, length), activation);
}

DeviceFirmware::Outcome DeviceFirmware::activateDeferred() {
    // Passed on as NowAndSave so that the new revision reaches the store and not just this run.
    return apply(download_.activateDeferred(), Activation::NowAndSave);
}

DeviceFirmware::Outcome DeviceFirmware::apply(Outcome outcome, Activation activation) {
    lastOutcome_ = outcome;
    // With activationFails_ set the caller still gets Activated or Deferred, but the revision and
    // the store stay as they were. An activation other than NowAndSave changes revision_ alone, so
    // the next run starts from the saved revision again.
    if (outcome == Outcome::Activated && !activationFails_) {
        revision_ = revisionFrom(download_.completed());
        if (activation == Activation::NowAndSave) {
            savedRevision_ = revision_;
            save();
        }
    } else if (outcome == Outcome::Deferred && !activationFails_) {
        save();
    }
    return outcome;
}

void DeviceFirmware::save() {
    if (!store_) return;
    // The entry is built anew each time, so pending members that no longer apply disappear. It
    // holds savedRevision_, which can differ from the running one.
    nlohmann::json entry = {{"revision", savedRevision_}};
    // A device whose activations fail never runs its deferred image either.
    if (download_.deferred() && !activationFails_) {
        entry["pendingRevision"] = revisionFrom(*download_.deferred());
    } else if (!heldRevision_.empty()) {
        // Written only when no deferred image of the device's own is recorded above, since both
        // share this member. The constructor applies either kind alike.
        entry["pendingRevision"] = heldRevision_;
        entry["pendingOnController"] = true;
    }
    store_->put(key_, entry);
}

}  // namespace sim::storage
