#pragma once

#include <string>

#include "planner.h"

// The planner's two outputs: a plan to read, and the same fields as one JSON
// object for scripts (schema "morvadine-plan/1", described in the README).
// Stateless; any thread.
namespace plan {

// The plan as the user reads it, in French, rates truncated to whole kbit/s
// and index and ratios to three decimals as the calculator's window shows
// them, with the table of the neighbouring sizes.
std::string textReport(const Plan& plan);

// The plan as one JSON object followed by a line feed. Every number is a JSON
// number; single precision results are written with the fewest digits that
// read back to the same value, so a script gets the calculator's figures to
// the bit. A result with no finite value is null.
std::string jsonReport(const Plan& plan);

// `value` with the fewest digits that read back to it as a float.
std::string shortestText(float value);

}  // namespace plan
