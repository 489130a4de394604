#pragma once
// A read-only file held in memory, open and positioned at its start: the
// XML readers parse it exactly as a file from disk, every byte of it (zero
// bytes and UTF-16 documents included), without touching the disk. Used by
// the fuzz targets and the tests.
#include <cstddef>
#include <cstdint>
#include <string>

#include "corvex/runtime/file_handler.h"

namespace testsupport {

class MemoryFile : public FileManager::FileInterface {
public:
    MemoryFile(const void* data, std::size_t size)
        : FileInterface("memory", FileManager::ModeRead), bytes_(static_cast<const char*>(data), size) {}
    explicit MemoryFile(std::string bytes) : FileInterface("memory", FileManager::ModeRead), bytes_(std::move(bytes)) {}

    using FileInterface::write;
    std::int32_t write(const char*, std::int32_t) override { return -1; }
    bool exists() const override { return true; }
    bool isOpen() const override { return true; }
    bool open(const char*, std::int32_t) override { return false; }
    bool reopen(std::int32_t) override { return false; }
    bool close() override { return false; }
    std::int64_t tell() override { return static_cast<std::int64_t>(position_); }
    std::int32_t seek(std::int64_t offset, std::int32_t origin) override {
        if (offset < 0) return -1;
        const std::size_t base = origin == 0 ? position_ : origin == 1 ? 0 : origin == 2 ? bytes_.size() : SIZE_MAX;
        if (base == SIZE_MAX || static_cast<std::uint64_t>(offset) > bytes_.size() - base) return -1;
        position_ = base + static_cast<std::size_t>(offset);
        return 0;
    }
    void rewind() override { position_ = 0; }
    std::int64_t size() override { return static_cast<std::int64_t>(bytes_.size()); }
    std::string readAll() override {
        std::string rest = bytes_.substr(position_);
        position_ = bytes_.size();
        return rest;
    }

protected:
    std::uint32_t closedFlag() const override { return 0; }

private:
    std::string bytes_;
    std::size_t position_ = 0;
};

}  // namespace testsupport
