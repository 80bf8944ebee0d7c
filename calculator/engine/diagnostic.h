#pragma once

#include <string>

// The engine's diagnostic lines. They go through std::cout and std::cerr (so a
// test can redirect the stream buffers), in the locale's character set, each
// line flushed at once so that it appears in order with the started tools'
// output.
namespace engine::diagnostic {

// A line on standard output: the engine's fixed information lines.
void printLine(const std::string& utf8);

// A line on standard error: a failure the engine reports and recovers from.
void printError(const std::string& utf8);

}  // namespace engine::diagnostic
