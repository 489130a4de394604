#pragma once
// CStr: the legacy layer's growable wide (UTF-16) text.
#include <memory>
#include <string>
#include <string_view>

class CStr {
public:
    CStr() = default;
    CStr(const char16_t* text);  // null or empty: the empty text
    CStr(std::u16string_view text) : text_(text) {}
    CStr(const CStr& other) : text_(other.text_) {}
    CStr& operator=(const CStr& other);
    CStr& operator=(const char16_t* text);
    virtual ~CStr() = default;

    // The characters, zero-terminated.
    const char16_t* GetString() const { return text_.c_str(); }
    const std::u16string& str() const { return text_; }
    int GetLength() const { return static_cast<int>(text_.size()); }
    bool IsEmpty() const { return text_.empty(); }

    // 0 when equal without regard to letter case; non-zero when different or text is null.
    int CompareNoCase(const char16_t* text) const;
    // Position of text inside this one, both compared in lower case; -1 when absent.
    int FindNoCase(const char16_t* text) const;

    // A scratch buffer of size characters (0: the length plus one) holding a
    // copy of the text, for calls that fill a caller's buffer.
    char16_t* GetBuffer(int size);
    // Takes the scratch buffer's text (length 0: up to its terminating zero,
    // never past the buffer) and frees the buffer.
    void ReleaseBuffer(int length = 0);

    void MakeLower();
    void MakeUpper();
    CStr Mid(int start, int count) const;

    CStr& operator+=(std::u16string_view text) {
        text_ += text;
        return *this;
    }
    bool operator==(const CStr& other) const { return text_ == other.text_; }

private:
    std::u16string text_;
    std::unique_ptr<char16_t[]> scratch_;
    int scratchSize_ = 0;
};

// Letter case of one wide character (ASCII and Latin-1 letters).
char16_t WideToLower(char16_t c);
char16_t WideToUpper(char16_t c);
