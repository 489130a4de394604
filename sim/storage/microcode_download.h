#pragma once
// Firmware download as a simulated device keeps it: the segments received
// (offsets checked as a drive checks them), the image they make, and what
// the completed image names.
//
// Test images carry a header of our own (sim/README.md, "Test firmware
// images"): 64 bytes at the start of the image,
//   0  8  magic "CVXFWIMG"
//   8  4  image length in bytes, header included, big-endian
//  12  8  firmware revision, ASCII, padded with blanks (a byte beyond
//         ASCII there makes no test image)
//  20 40  product the image is for, ASCII, padded with blanks (all blanks:
//         any device); compared with the device's product identification
//         (SCSI) or model number (ATA), trailing blanks ignored
//  60  4  zero
// An enclosure also takes the image as Motorola S-record text: the data
// records (S1, S2, S3) are placed at their addresses and the termination
// record (S7, S8, S9) ends the image.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {
class StateStore;
}

namespace sim::storage {

inline constexpr std::size_t kTestImageHeaderSize = 64;

struct TestImageHeader {
    std::uint32_t length = 0;
    std::string revision;  // 8 characters, blanks kept
    std::string product;   // trailing blanks removed; empty for any device
};

// The header of a test image; nothing when the bytes do not start with one
// (or its revision is not ASCII).
std::optional<TestImageHeader> parseTestImageHeader(const std::vector<std::uint8_t>& image);
// A test image of the given length (at least the header), for tests and
// example packages: the header, then a payload pattern.
std::vector<std::uint8_t> makeTestImage(const std::string& revision, std::size_t length,
                                        const std::string& product = "");
// The S-record text of an image: an S0 header record, S3 records of 32 data
// bytes, an S7 termination record, CR LF line ends.
std::string toSRecords(const std::vector<std::uint8_t>& image);

// The binary image of complete S-record text; nothing when the text is not
// well-formed S-records or has no termination record yet. Sets complete when
// a termination record was seen.
std::optional<std::vector<std::uint8_t>> decodeSRecords(const std::vector<std::uint8_t>& text, bool& complete);

class MicrocodeDownload {
public:
    // When a completed image takes effect.
    enum class Activation { Now, NowAndSave, Deferred };
    enum class Outcome {
        Accepted,        // segment kept, more expected
        Activated,       // the image is complete and active (saved with NowAndSave)
        Deferred,        // the image is complete and saved, waiting for activation
        OffsetMismatch,  // gap or overlap, or an offset off the boundary
        ModeMismatch,    // a segment of another kind of download than the one in progress
        TooLarge,        // beyond the device's buffer
        BadImage,        // not an image this device takes (header, length, S-records)
        WrongProduct,    // an image for another product
        NothingDeferred, // activation without a deferred image
    };
    struct Segment {
        Activation activation;
        std::uint32_t offset;
        std::uint32_t length;
    };

    MicrocodeDownload(std::string product, std::uint32_t capacity, std::uint32_t offsetBoundary, bool takesSRecords);

    // A segment of an offset download (the first at offset 0 starts it).
    Outcome segment(Activation activation, std::uint32_t offset, const std::uint8_t* data, std::uint32_t length);
    // A whole image in one transfer.
    Outcome whole(Activation activation, const std::uint8_t* data, std::uint32_t length);
    // Activation of the deferred image.
    Outcome activateDeferred();
    // What the device makes of a whole image handed to it, without taking
    // it: Accepted, with its header, when it would take it; else TooLarge,
    // BadImage (header, length, S-records) or WrongProduct.
    Outcome judge(const std::vector<std::uint8_t>& image, TestImageHeader& header) const;

    // The header of the image that became active or deferred last.
    const TestImageHeader& completed() const { return completed_; }
    bool hasDeferred() const { return deferred_.has_value(); }
    const std::optional<TestImageHeader>& deferred() const { return deferred_; }
    void setDeferred(std::optional<TestImageHeader> header) { deferred_ = std::move(header); }
    // The segments of the download in progress or completed last, in order.
    const std::vector<Segment>& segments() const { return segments_; }
    // The bytes received so far of the download in progress, or of the
    // image completed last.
    const std::vector<std::uint8_t>& received() const { return buffer_; }
    std::uint32_t capacity() const { return capacity_; }
    std::uint32_t offsetBoundary() const { return offsetBoundary_; }

private:
    // Checks a complete image and makes it active or deferred.
    Outcome complete(Activation activation, const std::vector<std::uint8_t>& image);
    // judge of a binary image (S-records already decoded).
    Outcome judgeBinary(const std::vector<std::uint8_t>& image, TestImageHeader& header) const;
    void reset();

    std::string product_;
    std::uint32_t capacity_;
    std::uint32_t offsetBoundary_;
    bool takesSRecords_;

    bool inProgress_ = false;
    Activation activation_ = Activation::Now;
    std::vector<std::uint8_t> buffer_;
    std::uint32_t textStart_ = 0;  // S-record text: the line breaks before the first record, not sent
    std::vector<Segment> segments_;
    TestImageHeader completed_;
    std::optional<TestImageHeader> deferred_;
};

// The outcome's name for traces ("bad image", "wrong product" ...).
const char* downloadOutcomeName(MicrocodeDownload::Outcome outcome);

// A device's firmware: the active revision, the download in progress, a
// deferred image, and what of them lasts (saved downloads go to the state
// store under the device's key as {"revision": ..., "pendingRevision": ...}).
//
// A RAID controller may also hold an update for its drive (a pending Fenrik
// image) that it applies at its next reset or power-on: the drive's entry
// then carries that revision as {"pendingRevision": ..., "pendingOnController":
// true}. A new run of the machine is a power cycle, so a drive built from
// such an entry runs the held revision (the controller applied it at start).
class DeviceFirmware {
public:
    using Activation = MicrocodeDownload::Activation;
    using Outcome = MicrocodeDownload::Outcome;

    // The revision the scenario gives, unless the store holds a later one;
    // a revision the store holds as pending runs (the machine starts from a
    // power cycle) and is saved as the running one.
    DeviceFirmware(std::string revision, std::string product, std::uint32_t capacity, std::uint32_t offsetBoundary,
                   bool takesSRecords, StateStore* store, std::string key);

    const std::string& revision() const { return revision_; }
    Outcome segment(Activation activation, std::uint32_t offset, const std::uint8_t* data, std::uint32_t length);
    Outcome whole(Activation activation, const std::uint8_t* data, std::uint32_t length);
    Outcome activateDeferred();
    const MicrocodeDownload& download() const { return download_; }
    // What the last segment, whole image or activation came to; nothing
    // before the first, or after forgetLastOutcome.
    const std::optional<Outcome>& lastOutcome() const { return lastOutcome_; }
    void forgetLastOutcome() { lastOutcome_.reset(); }

    // The revision of an update the drive's controller holds for it (empty:
    // none); holding or dropping one saves the entry.
    const std::string& heldRevision() const { return heldRevision_; }
    void holdUpdate(std::string revision);
    void dropHeldUpdate();

    // A device whose activation does not take: every image is accepted and
    // reported activated, but the device goes on running (and saving) the
    // revision it had; a deferred image is never run, nor kept as pending.
    void setActivationFails(bool fails) { activationFails_ = fails; }
    // A device whose firmware build reports another revision than its
    // image's header names (the scenario's "takesRevision"): every whole
    // image it takes runs, or waits for its activation, as that revision.
    // Empty: the header's.
    void setTakesRevision(std::string revision) { takesRevision_ = std::move(revision); }
    // The revision the device runs, or holds for its next start, once it
    // takes a whole image with this header.
    std::string revisionFrom(const TestImageHeader& header) const;

private:
    Outcome apply(Outcome outcome, Activation activation);
    void save();

    std::string revision_;       // active
    std::string savedRevision_;  // active after the next power cycle
    MicrocodeDownload download_;
    StateStore* store_;
    std::string key_;
    std::optional<Outcome> lastOutcome_;
    std::string heldRevision_;
    bool activationFails_ = false;
    std::string takesRevision_;
};

// A device model whose firmware a RAID controller can hold an update for.
class HoldsDeviceFirmware {
public:
    virtual DeviceFirmware& deviceFirmware() = 0;

protected:
    ~HoldsDeviceFirmware() = default;
};

}  // namespace sim::storage
