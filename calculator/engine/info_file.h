#pragma once

#include <functional>
#include <string>

// Reads the two values of a source information file, as Noyau::chargerInfo
// does, without a Noyau: for a program that needs only the duration and the
// TV system. Stateless; any thread.
namespace engine::infoFile {

// Called with each diagnostic line (UTF-8) of a file that cannot be read.
using Report = std::function<void(const std::string& utf8)>;

// The value of the first line of the information file `path` that begins with
// `key` ("TV system: ", "Frames: "), reading no further than that line; ""
// when no line does. When the file cannot be opened or read, or the line
// cannot be converted, hands `report` the reason and gives "".
std::string valueOf(const std::string& key, const std::string& path, const Report& report);

// What an information file gives: the TV system as it is written there, and
// the duration in whole minutes (see infoDuration::minutes).
struct Values {
    std::string tvSystem;
    int minutes = 0;
};

// Both values of the information file `path`, each looked up as valueOf does
// with `report`. Raises NoyauError as infoDuration::minutes does.
Values read(const std::string& path, const Report& report);

}  // namespace engine::infoFile
