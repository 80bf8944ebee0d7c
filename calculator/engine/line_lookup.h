#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text_file.h"

// Looks a value up in the engine's key files: the settings file, whose lines
// read "KEY=value", and the source information file, whose lines read
// "Key: value". Works on bytes already read, so that a caller (or a fuzzer)
// needs no file. Stateless; any thread.
namespace engine::lineLookup {

enum class Separator { Equals, ColonSpace };

// The value of the first line of `bytes` (lines end at LF, CR or CR LF) that
// begins with `key` in the locale's character set: the rest of the line after
// its first separator, without leading and trailing blanks and control
// characters, in UTF-8. Nothing when no line begins with `key`. Only that line
// is converted, so a stray byte elsewhere in the file does not spoil the
// lookup; throws std::runtime_error (localeText's) when it cannot be.
std::optional<std::string> valueOf(std::string_view bytes, const std::string& key,
                                   Separator separator);

// The same for one line: its value when it begins with `localeKey` (the key
// already in the locale's character set, as localeText::toLocale gives it).
std::optional<std::string> valueOfLine(std::string_view line, std::string_view localeKey,
                                       Separator separator);

// A file that could not be read to the line sought, with the reader's status.
struct ReadFailure {
    textFile::ReadResult::Status status;
    int error;
    std::string reason;
};

// The value of the first line of the file at `path` that begins with `key`,
// as valueOf gives it, reading no further than that line. Throws ReadFailure
// when the file cannot be read, and localeText's std::runtime_error when the
// line cannot be converted.
std::optional<std::string> valueInFile(const std::string& path, const std::string& key,
                                       Separator separator);

}  // namespace engine::lineLookup
