#pragma once

// The client's rules for text that crosses the wire, on top of base::TextCodec: conversion
// never refuses a line. A character that the wire's set cannot hold goes out as one "?",
// however many bytes it takes in UTF-8; a byte from the wire that is not valid in its set comes
// in as U+FFFD, one per byte. Each call converts one whole line, starting and ending in the
// initial shift state. The codec is the caller's (one per direction of a connection).

#include <string>
#include <string_view>

#include "base/iconv_codec.h"

namespace sqlclient {

// Appends `text` (UTF-8) to `out` in the wire's set; `encoder` converts from UTF-8.
void encodeForWire(base::TextCodec& encoder, std::string_view text, std::string& out);

// Appends `bytes` (in the wire's set) to `out` as UTF-8; `decoder` converts to UTF-8.
void decodeFromWire(base::TextCodec& decoder, std::string_view bytes, std::string& out);

}  // namespace sqlclient
