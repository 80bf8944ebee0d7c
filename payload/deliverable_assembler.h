#pragma once

// Assembles a deliverable: a copy of the bare launcher executable whose ELF
// section ".rsrc" holds the resource block of one application. objcopy (from
// binutils, found on PATH) adds the section; everything is written beside the
// output under temporary names and renamed into place only when complete, so
// a failure leaves no output behind, and an existing output stays untouched.
//
// A launcher that already has a ".rsrc" section is refused: it is a
// deliverable already, or not the bare launcher, and silently replacing its
// application would hide the mistake. Used by the payload tool on one thread.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/resource_block.h"

namespace payload {

// One class module: the container entry `name` holds the file's bytes.
struct ClassModule {
    std::string name;
    std::filesystem::path file;
};

struct DeliverableRecipe {
    std::filesystem::path launcher;
    std::string mainClass;
    std::vector<ClassModule> classes;
    std::filesystem::path output;
};

class DeliverableAssembler {
public:
    // `objcopy` is the program run to add the section; tests name another.
    explicit DeliverableAssembler(std::string objcopy = "objcopy");

    // Checks the recipe, builds the container and the resources and writes
    // the deliverable. Refused: no classes; an empty, duplicate or
    // '='-holding class name; a main class that is not among the classes; a
    // module that is not an ELF file or whose SONAME is not lib<name>.so; an
    // output that is the launcher or a module. Throws PayloadError saying what
    // and why.
    void assemble(const DeliverableRecipe& recipe) const;

    // Writes the launcher with exactly these resources to `output`, with the
    // executable bit set. Refuses a launcher that is not ELF or already has a
    // ".rsrc" section. Throws PayloadError.
    void writeDeliverable(const std::filesystem::path& launcher,
                          const std::vector<platform::ResourceEntry>& resources,
                          const std::filesystem::path& output) const;

private:
    std::string objcopy_;
};

}  // namespace payload
