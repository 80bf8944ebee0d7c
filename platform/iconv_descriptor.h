#pragma once

// Owns one iconv conversion descriptor. Use from one thread at a time.

#include <iconv.h>

#include <string>

namespace platform {

class IconvDescriptor {
public:
    // Opens a conversion from `fromCharset` to `toCharset`; check valid(), and
    // errorNumber() (the errno of iconv_open) when it is not.
    IconvDescriptor(const std::string& toCharset, const std::string& fromCharset);
    ~IconvDescriptor();

    IconvDescriptor(const IconvDescriptor&) = delete;
    IconvDescriptor& operator=(const IconvDescriptor&) = delete;
    IconvDescriptor(IconvDescriptor&& other) noexcept;
    IconvDescriptor& operator=(IconvDescriptor&& other) noexcept;

    bool valid() const noexcept { return descriptor_ != invalid(); }
    int errorNumber() const noexcept { return errorNumber_; }
    iconv_t get() const noexcept { return descriptor_; }

private:
    static iconv_t invalid() noexcept { return reinterpret_cast<iconv_t>(-1); }

    iconv_t descriptor_ = invalid();
    int errorNumber_ = 0;
};

}  // namespace platform
