#pragma once
// Common::copy_ptr: an owning buffer that copies deeply. Command data and
// reply blocks live in one.
//
// Two shapes: one element of T (the default), and a raw byte array of n
// bytes. Both are zero-filled when made. A copy gets storage of the same
// shape and the byte length is copied; the copy is independent of the
// source. The storage always holds at least one T, so reading a T through a
// short byte array stays inside it.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

namespace Common {

template <class T>
class copy_ptr {
    static_assert(std::is_trivially_copyable_v<T>, "copy_ptr holds plain data blocks");

public:
    // One zero-filled element.
    copy_ptr() : count_(1), rawBytes_(false), byteLength_(sizeof(T)) { allocate(); }
    // A zero-filled raw byte array of byteLength bytes.
    explicit copy_ptr(std::size_t byteLength) : count_(1), rawBytes_(true), byteLength_(byteLength) { allocate(); }

    copy_ptr(const copy_ptr& other)
        : count_(other.count_), rawBytes_(other.rawBytes_), byteLength_(other.byteLength_) {
        copyFrom(other);
    }
    copy_ptr(copy_ptr&& other) noexcept
        : storage_(std::move(other.storage_)),
          storageSize_(other.storageSize_),
          count_(other.count_),
          rawBytes_(other.rawBytes_),
          byteLength_(other.byteLength_) {
        other.storageSize_ = 0;
        other.count_ = 0;
        other.byteLength_ = 0;
    }
    copy_ptr& operator=(const copy_ptr& other) {
        if (this == &other) return *this;
        count_ = other.count_;
        rawBytes_ = other.rawBytes_;
        byteLength_ = other.byteLength_;
        copyFrom(other);
        return *this;
    }
    copy_ptr& operator=(copy_ptr&& other) noexcept {
        if (this != &other) {
            storage_ = std::move(other.storage_);
            storageSize_ = other.storageSize_;
            count_ = other.count_;
            rawBytes_ = other.rawBytes_;
            byteLength_ = other.byteLength_;
            other.storageSize_ = 0;
            other.count_ = 0;
            other.byteLength_ = 0;
        }
        return *this;
    }
    ~copy_ptr() = default;

    T* get() { return reinterpret_cast<T*>(storage_.get()); }
    const T* get() const { return reinterpret_cast<const T*>(storage_.get()); }
    T* operator->() { return get(); }
    const T* operator->() const { return get(); }
    T& operator*() { return *get(); }
    const T& operator*() const { return *get(); }
    unsigned char* bytes() { return storage_.get(); }
    const unsigned char* bytes() const { return storage_.get(); }

    std::size_t count() const { return count_; }
    bool isRawBytes() const { return rawBytes_; }
    // The bytes a copy transfers.
    std::size_t byteLength() const { return byteLength_; }

private:
    void allocate() {
        storageSize_ = std::max(byteLength_, sizeof(T) * std::max<std::size_t>(count_, 1));
        // Aligned for any T: operator new gives the fundamental alignment.
        storage_.reset(new unsigned char[storageSize_]());
    }
    void copyFrom(const copy_ptr& other) {
        if (!other.storage_) {
            storage_.reset();
            storageSize_ = 0;
            return;
        }
        allocate();
        std::memcpy(storage_.get(), other.storage_.get(), std::min(byteLength_, other.storageSize_));
    }

    std::unique_ptr<unsigned char[]> storage_;
    std::size_t storageSize_ = 0;
    std::size_t count_ = 0;
    bool rawBytes_ = false;
    std::size_t byteLength_ = 0;
};

}  // namespace Common
