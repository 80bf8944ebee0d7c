/*
 * Puts converting stream buffers between the standard streams and the buffers they had before,
 * when the character set is not UTF-8. Output gathers as UTF-8 in pending_ and is encoded to the
 * target in pieces that end on a character boundary, at a line feed or a flush. Input is pulled
 * one line at a time, decoded whole and served from decoded_. The old buffers stay in use
 * underneath, and the streams get them back when ConsoleCharset is destroyed.
 */
#include "console_charset.h"

#include <iostream>
#include <memory>

#include "base/charset.h"
#include "client/connection/wire_text.h"

namespace sqlclient {

namespace {

// Where the text may be cut without splitting a UTF-8 sequence: after the
// last complete character.
std::size_t completeLength(const std::string& text) {
    const std::size_t size = text.size();
    // A UTF-8 character has at most four bytes, so looking further back than that for a lead byte
    // is pointless.
    for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0U) == 0x80U) {
            continue;  // a continuation byte: look further back for its lead
        }
        std::size_t length = 1;
        if ((byte & 0xE0U) == 0xC0U) {
            length = 2;
        } else if ((byte & 0xF0U) == 0xE0U) {
            length = 3;
        } else if ((byte & 0xF8U) == 0xF0U) {
            length = 4;
        }
        // A text ending in E3 81 finds the lead E3 at back 2, which needs 3 bytes: the cut falls
        // before it and both bytes wait. Once 82 follows, back is 3 and the whole text may go.
        return back < length ? size - back : size;
    }
    return size;
}

}  // namespace

EncodingOutputBuffer::EncodingOutputBuffer(std::streambuf& target, const std::string& charset)
    : target_(target), encoder_(base::TextCodec::Direction::FromUtf8, charset) {}

// No put area is ever set, so each character written singly arrives here.
EncodingOutputBuffer::int_type EncodingOutputBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        // With eof there is no character to store; any other value than eof reports success.
        return traits_type::not_eof(c);
    }
    pending_.push_back(traits_type::to_char_type(c));
    if (c == '\n') {
        passOn();
    }
    return c;
}

std::streamsize EncodingOutputBuffer::xsputn(const char* s, std::streamsize n) {
    const std::string_view text(s, static_cast<std::size_t>(n));
    pending_.append(text);
    // A line feed anywhere in the text also sends the complete characters after it.
    if (text.find('\n') != std::string_view::npos) {
        passOn();
    }
    return n;
}

int EncodingOutputBuffer::sync() {
    passOn();
    return target_.pubsync();
}

void EncodingOutputBuffer::passOn() {
    const std::size_t length = completeLength(pending_);
    // Either nothing is pending or only the beginning of one character.
    if (length == 0) {
        return;
    }
    // encodeForWire appends, so the previous piece has to go first.
    encoded_.clear();
    encodeForWire(encoder_, std::string_view(pending_).substr(0, length), encoded_);
    pending_.erase(0, length);
    target_.sputn(encoded_.data(), static_cast<std::streamsize>(encoded_.size()));
}

DecodingInputBuffer::DecodingInputBuffer(std::streambuf& source, const std::string& charset)
    : source_(source), decoder_(base::TextCodec::Direction::ToUtf8, charset) {}

DecodingInputBuffer::int_type DecodingInputBuffer::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    // A line feed is a line feed in every set the locales use (Shift_JIS's
    // second bytes start at 0x40), so a line is a safe piece to convert.
    raw_.clear();
    for (int_type c = source_.sbumpc(); !traits_type::eq_int_type(c, traits_type::eof());
         c = source_.sbumpc()) {
        raw_.push_back(traits_type::to_char_type(c));
        if (c == '\n') {
            break;
        }
    }
    // A last line without a line feed is still served; eof is reported only when the source gave
    // nothing.
    if (raw_.empty()) {
        return traits_type::eof();
    }
    decoded_.clear();
    decodeFromWire(decoder_, raw_, decoded_);
    // The get area points into decoded_, which must therefore stay unchanged until this line has
    // been consumed.
    setg(decoded_.data(), decoded_.data(), decoded_.data() + decoded_.size());
    return traits_type::to_int_type(*gptr());
}

// Members are initialised in declaration order: the converters first take the original buffers,
// then the streams are switched over. If a converter's constructor throws, no stream has been
// touched yet.
struct ConsoleCharset::Installed {
    explicit Installed(const std::string& charset)
        : in(*std::cin.rdbuf(), charset),
          out(*std::cout.rdbuf(), charset),
          err(*std::cerr.rdbuf(), charset),
          oldIn(std::cin.rdbuf(&in)),
          oldOut(std::cout.rdbuf(&out)),
          oldErr(std::cerr.rdbuf(&err)) {}
    ~Installed() {
        // Flushing comes first, while the converters are still installed, so that pending text is
        // encoded. The streams must let go of the converters before these members are destroyed.
        std::cout.flush();
        std::cerr.flush();
        std::cin.rdbuf(oldIn);
        std::cout.rdbuf(oldOut);
        std::cerr.rdbuf(oldErr);
    }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

    DecodingInputBuffer in;
    EncodingOutputBuffer out;
    EncodingOutputBuffer err;
    std::streambuf* oldIn;
    std::streambuf* oldOut;
    std::streambuf* oldErr;
};

ConsoleCharset::ConsoleCharset(const std::string& charset) {
    if (!base::isUtf8Charset(charset)) {
        installed_ = std::make_unique<Installed>(charset);
    }
}

// Defaulted here because unique_ptr needs the complete Installed type to delete it.
ConsoleCharset::~ConsoleCharset() = default;

}  // namespace sqlclient
