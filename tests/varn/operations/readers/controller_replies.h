#pragma once
// Controller replies built in the reader tests from the byte layouts:
// IDENTIFY CONTROLLER records with little-endian fields at given offsets,
// and SENSE FEATURE PAGES replies assembled from pages.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ReaderTest {

class Reply {
public:
    explicit Reply(std::size_t size) : bytes_(size, 0) {}

    Reply& put(std::size_t offset, std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) bytes_.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
        return *this;
    }
    Reply& byte(std::size_t offset, std::uint8_t value) { return put(offset, value, 1); }
    Reply& word(std::size_t offset, std::uint16_t value) { return put(offset, value, 2); }
    Reply& dword(std::size_t offset, std::uint32_t value) { return put(offset, value, 4); }
    Reply& bit(std::size_t offset, unsigned bit) {
        bytes_.at(offset + bit / 8) |= static_cast<std::uint8_t>(1u << (bit % 8));
        return *this;
    }
    Reply& text(std::size_t offset, const std::string& value) {
        for (std::size_t i = 0; i < value.size(); ++i) bytes_.at(offset + i) = static_cast<std::uint8_t>(value[i]);
        return *this;
    }
    // The reply as far as it came back.
    Reply& cut(std::size_t length) {
        bytes_.resize(length);
        return *this;
    }

    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// An identify reply whose extended fields are valid up to validLength:
// bit 20 of the flags at 184 and the valid length at 240.
inline Reply identifyWithExtendedFields(std::uint32_t validLength = 1024) {
    Reply reply(1024);
    reply.bit(184, 20).dword(240, validLength).dword(196, 1024);
    return reply;
}

// A SENSE FEATURE PAGES reply of 1024 bytes: pages appended one after the
// other (page, subpage, 16-bit data length, data), the total length at 2.
class FeaturePages {
public:
    FeaturePages() : bytes_(1024, 0) {}

    // The data bytes of the page, named by their page offsets 4 onwards.
    FeaturePages& page(std::uint8_t page, std::uint8_t subpage, const std::vector<std::uint8_t>& data) {
        bytes_.at(end_) = page;
        bytes_.at(end_ + 1) = subpage;
        bytes_.at(end_ + 2) = static_cast<std::uint8_t>(data.size());
        bytes_.at(end_ + 3) = static_cast<std::uint8_t>(data.size() >> 8);
        for (std::size_t i = 0; i < data.size(); ++i) bytes_.at(end_ + 4 + i) = data[i];
        end_ += 4 + data.size();
        bytes_[2] = static_cast<std::uint8_t>(end_);
        bytes_[3] = static_cast<std::uint8_t>(end_ >> 8);
        return *this;
    }

    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t end_ = 4;
};

// Replies that live as long as the test program: for case tables, whose
// spans must outlast the statement that builds them.
inline std::span<const std::uint8_t> noFeaturePages() {
    static const FeaturePages none;
    return none.bytes();
}
inline std::span<const std::uint8_t> zeroReply(std::size_t size) {
    static const std::vector<std::uint8_t> zeros(4096, 0);
    return std::span<const std::uint8_t>(zeros).first(size);
}

// Page bytes 4 onwards of one page entry.
inline std::vector<std::uint8_t> pageEntry(std::uint8_t page, std::uint8_t subpage,
                                           const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> entry = {page, subpage, static_cast<std::uint8_t>(data.size()),
                                       static_cast<std::uint8_t>(data.size() >> 8)};
    entry.insert(entry.end(), data.begin(), data.end());
    return entry;
}

}  // namespace ReaderTest
