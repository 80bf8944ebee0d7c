#pragma once

// The console in the locale's character set: what the user types on the
// standard input is decoded from it, and what the client writes on the
// standard output and error is encoded into it, so that the text inside the
// client stays UTF-8. The conversions follow the wire's rules (wire_text.h):
// a character the set cannot hold goes out as one "?", an invalid input byte
// comes in as U+FFFD.
//
// ConsoleCharset puts the conversions under std::cin, std::cout and std::cerr
// while it lives (nothing when the set is UTF-8); made by the console run on
// the run thread, which is then the only one to use those streams.

#include <memory>
#include <streambuf>
#include <string>

#include "base/iconv_codec.h"

namespace sqlclient {

// Output side: UTF-8 in, the set out to `target`. Holds back an incomplete
// UTF-8 sequence until its last byte arrives; passes text on at every flush
// and line feed.
class EncodingOutputBuffer : public std::streambuf {
public:
    EncodingOutputBuffer(std::streambuf& target, const std::string& charset);

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    void passOn();

    std::streambuf& target_;
    base::TextCodec encoder_;
    std::string pending_;
    std::string encoded_;
};

// Input side: reads `source` a line at a time and gives it as UTF-8.
class DecodingInputBuffer : public std::streambuf {
public:
    DecodingInputBuffer(std::streambuf& source, const std::string& charset);

protected:
    int_type underflow() override;

private:
    std::streambuf& source_;
    base::TextCodec decoder_;
    std::string raw_;
    std::string decoded_;
};

class ConsoleCharset {
public:
    explicit ConsoleCharset(const std::string& charset);
    ~ConsoleCharset();
    ConsoleCharset(const ConsoleCharset&) = delete;
    ConsoleCharset& operator=(const ConsoleCharset&) = delete;

private:
    struct Installed;
    std::unique_ptr<Installed> installed_;
};

}  // namespace sqlclient
