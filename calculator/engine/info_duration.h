#pragma once

#include <string>

// The duration that Noyau::chargerInfo takes from the two values of a source
// information file. Stateless; any thread.
namespace engine::infoDuration {

// The duration in minutes, halves rounded up, of `frames` images (a decimal
// number: optional sign, digits with an optional fraction, optional exponent)
// of the TV system `tvSystem` ("PAL" at 25 images a second, "NTSC" at 30).
// Raises NoyauError, naming the value and the information file `path`, when
// the frame count is not such a number or beyond the single precision range,
// when the system is neither "PAL" nor "NTSC", and when the duration is beyond
// the integer range.
int minutes(const std::string& tvSystem, const std::string& frames, const std::string& path);

}  // namespace engine::infoDuration
