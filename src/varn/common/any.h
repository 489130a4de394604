#pragma once
// Common::Any: a holder that owns one value of any of the library's kinds.
//
// Each kind T is held by a Common::Any::Value<T>; AnyTraits<T> gives the
// kind's text form and equality. Holders compare equal only when both hold a
// value of the same kind and the kind's own comparison agrees.
#include <cstdint>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "varn/common/command_pointers.h"
#include "varn/common/text_helpers.h"

namespace Common {

// Text form and equality of one kind. Defined below for the numbers, the
// texts and the pointer kinds; the container kinds are defined with the
// attribute values.
template <class T, class Enable = void>
struct AnyTraits;

template <>
struct AnyTraits<std::string> {
    static std::string toString(const std::string& v) { return v; }
    static bool equals(const std::string& a, const std::string& b) { return a == b; }
};

// A pointer to characters keeps the caller's pointer: it prints the text it
// points to but compares addresses.
template <>
struct AnyTraits<const char*> {
    static std::string toString(const char* v) { return v == nullptr ? std::string() : std::string(v); }
    static bool equals(const char* a, const char* b) { return a == b; }
};

// The number kinds.
template <class T>
inline constexpr bool isAnyNumberKind =
    std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> ||
    std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t> || std::is_same_v<T, double>;

template <class T>
struct AnyTraits<T, std::enable_if_t<isAnyNumberKind<T>>> {
    static std::string toString(T v) { return Common::toString<T>(v); }
    static bool equals(T a, T b) { return a == b; }  // a NaN equals nothing
};

// Pointers to command and request objects: the address, never the object.
template <class T>
struct AnyTraits<T*, std::enable_if_t<!std::is_same_v<std::remove_cv_t<T>, char>>> {
    static std::string toString(T* v) {
        return Common::toString<std::uint64_t>(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(v)));
    }
    static bool equals(T* a, T* b) { return a == b; }
};

// The kind a datum is held as: integers of the platform's other spellings
// of a width become that width's kind, and a pointer to characters is always
// a pointer to constant characters.
template <class T>
struct AnyKind {
    using type = T;
};
template <>
struct AnyKind<char*> {
    using type = const char*;
};
template <>
struct AnyKind<unsigned long> {
    using type = std::conditional_t<sizeof(unsigned long) == 8, std::uint64_t, std::uint32_t>;
};
template <>
struct AnyKind<unsigned long long> {
    using type = std::uint64_t;
};
template <>
struct AnyKind<long> {
    using type = std::conditional_t<sizeof(long) == 4, std::int32_t, long>;
};
template <class T>
using AnyKindOf = typename AnyKind<std::remove_cv_t<T>>::type;

class Any {
public:
    class ValueInterface {
    public:
        virtual ~ValueInterface() = default;
        virtual const std::type_info& type() const = 0;
        virtual ValueInterface* clone() const = 0;
        virtual std::string toString() const = 0;
        virtual bool equals(const ValueInterface& other) const = 0;
    };

    template <class T>
    class Value final : public ValueInterface {
    public:
        explicit Value(const T& datum) : datum_(datum) {}
        const std::type_info& type() const override { return typeid(T); }
        ValueInterface* clone() const override { return new Value<T>(datum_); }
        std::string toString() const override { return AnyTraits<T>::toString(datum_); }
        bool equals(const ValueInterface& other) const override {
            const auto* same = dynamic_cast<const Value<T>*>(&other);
            return same != nullptr && AnyTraits<T>::equals(datum_, same->datum_);
        }
        const T& datum() const { return datum_; }

    private:
        T datum_;
    };

    Any() = default;
    Any(const std::string& text) : value_(new Value<std::string>(text)) {}
    Any(const char* pointer) : value_(new Value<const char*>(pointer)) {}
    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Any> &&
                                                !std::is_same_v<std::decay_t<T>, std::string> &&
                                                !std::is_array_v<std::remove_reference_t<T>>>>
    Any(const T& datum) : value_(new Value<AnyKindOf<T>>(static_cast<AnyKindOf<T>>(datum))) {}

    Any(const Any& other) : value_(other.value_ ? other.value_->clone() : nullptr) {}
    Any(Any&& other) noexcept : value_(other.value_) { other.value_ = nullptr; }
    ~Any() { delete value_; }

    Any& operator=(const Any& other) {
        if (this == &other) return *this;
        ValueInterface* copy = other.value_ ? other.value_->clone() : nullptr;
        delete value_;
        value_ = copy;
        return *this;
    }
    Any& operator=(Any&& other) noexcept {
        if (this != &other) {
            delete value_;
            value_ = other.value_;
            other.value_ = nullptr;
        }
        return *this;
    }
    Any& operator=(const std::string& text) { return *this = Any(text); }
    Any& operator=(const char* pointer) { return *this = Any(pointer); }

    bool hasValue() const { return value_ != nullptr; }
    // The text form of the held value; empty when nothing is held.
    std::string toString() const { return value_ ? value_->toString() : std::string(); }

    // The held datum when the value is exactly of kind T, else null.
    template <class T>
    const T* as() const {
        const auto* held = dynamic_cast<const Value<T>*>(value_);
        return held ? &held->datum() : nullptr;
    }
    template <class T>
    bool holds() const {
        return as<T>() != nullptr;
    }

    bool operator==(const Any& other) const {
        return value_ != nullptr && other.value_ != nullptr && value_->type() == other.value_->type() &&
               value_->equals(*other.value_);
    }
    bool operator!=(const Any& other) const { return !(*this == other); }

private:
    ValueInterface* value_ = nullptr;
};

}  // namespace Common
