#pragma once

// The text `payload --list` prints for an executable: its resources, the
// main class, the non-empty strings of its string table, and its container's
// entries with their size, offset, the container entries each needs, its
// RUNPATH or RPATH when it has one, and whether it still has a symbol table or
// debugging sections ("unstripped").
// Read-only; used on one thread.

#include <filesystem>
#include <ostream>

namespace payload {

enum class ListingOutcome {
    Sound,      // everything found was well-formed
    Malformed,  // something was listed as malformed (the text says what)
};

// Writes the listing of `executable` to `out`. Throws PayloadError when the
// file cannot be read or is not an ELF file at all.
ListingOutcome listDeliverable(const std::filesystem::path& executable, std::ostream& out);

}  // namespace payload
