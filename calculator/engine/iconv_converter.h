#pragma once

#include <iconv.h>

#include <string>

namespace engine {

// Owns one iconv conversion descriptor from one character set to another.
// Created and used by one thread at a time; copy is deleted because the
// descriptor keeps shift state between calls.
class IconvConverter {
public:
    // Throws std::runtime_error naming both character sets and the system's
    // reason when the pair is not supported.
    IconvConverter(const std::string& toCharset, const std::string& fromCharset);
    ~IconvConverter() noexcept;
    IconvConverter(const IconvConverter&) = delete;
    IconvConverter& operator=(const IconvConverter&) = delete;
    IconvConverter(IconvConverter&& other) noexcept;
    IconvConverter& operator=(IconvConverter&& other) noexcept;

    // Converts the whole of `input`. Throws std::runtime_error, naming the byte
    // offset and the reason, on a sequence that is invalid in the source set,
    // cannot be represented in the target set, or is cut off at the end.
    std::string convert(const std::string& input);

private:
    iconv_t descriptor_;
    std::string toCharset_;
    std::string fromCharset_;
};

}  // namespace engine
