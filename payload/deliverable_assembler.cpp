#include "payload/deliverable_assembler.h"

#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/elf_image.h"
#include "base/temporary_file.h"
#include "payload/build_id.h"
#include "payload/deliverable_resources.h"
#include "payload/external_command.h"
#include "payload/file_io.h"
#include "payload/payload_error.h"
#include "vm/class_container.h"

namespace payload {

namespace {

constexpr const char* kSectionName = ".rsrc";

// Compares the files themselves, not the spelling of their paths, so a link to the same file
// counts as the same. An error yields false, which lets an output that does not exist yet pass.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

// The role opens the error text and tells the user which input was refused, since class modules,
// the launcher and objcopy's result are all parsed here.
base::ElfImage parseElf(const std::vector<std::uint8_t>& bytes, const std::string& role,
                        const std::filesystem::path& file) {
    std::string reason;
    auto image = base::ElfImage::parse(bytes, &reason);
    if (!image) {
        throw PayloadError(role + " '" + file.string() + "': " + reason);
    }
    return std::move(*image);
}

// Refuses a class module whose SONAME is not the one that its class requires.
[[noreturn]] void refuseSoname(const std::string& role, const std::filesystem::path& file,
                               const std::optional<std::string_view>& soname,
                               const std::string& expected) {
    // Both beginnings fit the shared ending: "has the SONAME 'libA.so', but the class's module
    // must be 'libB.so'", or "has no SONAME; the class's module must be 'libB.so'".
    const std::string what = soname ? "has the SONAME '" + std::string(*soname) + "', but"
                                    : std::string("has no SONAME;");
    throw PayloadError(role + " '" + file.string() + "' " + what + " the class's module must be '" +
                       expected + "'");
}

void checkClassName(const std::string& name) {
    if (name.empty()) {
        throw PayloadError("class: a class name is empty");
    }
    if (name.find('\0') != std::string::npos || name.find('=') != std::string::npos ||
        name.find('/') != std::string::npos) {
        throw PayloadError("class '" + name + "': a class name holds no NUL, '=' or '/'");
    }
}

// Replaces the launcher's build-id in the copy that objcopy wrote with one of
// the deliverable's own (build_id.h); a launcher linked without one gets none.
void giveOwnBuildId(const base::ElfImage& launcherImage,
                    const std::vector<std::uint8_t>& launcherBytes,
                    std::span<const std::uint8_t> block, const std::filesystem::path& copy) {
    const auto launcherId = findBuildId(launcherImage, launcherBytes);
    if (!launcherId) {
        return;
    }
    const auto copyBytes = readWholeFile(copy);
    const base::ElfImage copyImage = parseElf(copyBytes, "objcopy output", copy);
    const auto place = findBuildId(copyImage, copyBytes);
    if (!place || place->size != launcherId->size) {
        throw PayloadError("objcopy output '" + copy.string() +
                           "' lost the launcher's build-id note");
    }
    const std::span<const std::uint8_t> id(launcherBytes.data() + launcherId->offset,
                                           launcherId->size);
    overwriteAt(copy, place->offset, deliverableBuildId(id, block, place->size));
}

}  // namespace

DeliverableAssembler::DeliverableAssembler(std::string objcopy) : objcopy_(std::move(objcopy)) {}

void DeliverableAssembler::assemble(const DeliverableRecipe& recipe) const {
    if (recipe.classes.empty()) {
        throw PayloadError("no classes given: a deliverable carries at least its main class");
    }
    // Serves twice: insert reports a repeated name through its second member, and the full set
    // later tells whether the main class is among the classes.
    std::set<std::string> names;
    for (const ClassModule& module : recipe.classes) {
        checkClassName(module.name);
        if (!names.insert(module.name).second) {
            throw PayloadError("class '" + module.name + "' is given twice");
        }
    }
    // Checked here, before any file is read, so that the name's own faults
    // are reported first.
    mainClassResource(recipe.mainClass);
    if (!names.contains(recipe.mainClass)) {
        throw PayloadError("main class '" + recipe.mainClass + "' is not among the classes given");
    }
    // The final rename would put the deliverable in the place of this module, so the user's own
    // input would be lost.
    for (const ClassModule& module : recipe.classes) {
        if (sameFile(recipe.output, module.file)) {
            throw PayloadError("output '" + recipe.output.string() + "' is the module of class '" +
                               module.name + "'");
        }
    }

    std::vector<vm::ClassFile> files;
    for (const ClassModule& module : recipe.classes) {
        auto bytes = readWholeFile(module.file);
        const std::string role = "class '" + module.name + "': module";
        const base::ElfImage image = parseElf(bytes, role, module.file);
        if (image.fileType() != ET_DYN) {
            throw PayloadError(role + " '" + module.file.string() + "' is not a shared object");
        }
        // The execution component loads a module's container dependencies by
        // matching DT_NEEDED names to lib<Class>.so, and the dynamic loader
        // then matches the loaded modules by SONAME.
        const std::string expected = "lib" + module.name + ".so";
        // A missing SONAME compares unequal to any string, so this one test covers both a wrong
        // name and none. Class Main needs exactly libMain.so.
        if (image.soname() != expected) {
            refuseSoname(role, module.file, image.soname(), expected);
        }
        // The bytes are moved to avoid copying the module, and only after the last use of the
        // image parsed from them.
        files.push_back({module.name, std::move(bytes)});
    }
    writeDeliverable(recipe.launcher,
                     deliverableResources(recipe.mainClass, vm::buildClassContainer(files)),
                     recipe.output);
}

void DeliverableAssembler::writeDeliverable(const std::filesystem::path& launcher,
                                            const std::vector<platform::ResourceEntry>& resources,
                                            const std::filesystem::path& output) const {
    if (sameFile(launcher, output)) {
        throw PayloadError("output '" + output.string() + "' is the launcher itself");
    }
    const auto launcherBytes = readWholeFile(launcher);
    const base::ElfImage launcherImage = parseElf(launcherBytes, "launcher", launcher);
    if (launcherImage.fileType() != ET_EXEC && launcherImage.fileType() != ET_DYN) {
        throw PayloadError("launcher '" + launcher.string() + "' is not an executable");
    }
    if (launcherImage.findSection(kSectionName)) {
        throw PayloadError("launcher '" + launcher.string() +
                           "' already has a .rsrc section: it is a deliverable already; "
                           "give the bare launcher");
    }
    std::error_code error;
    if (std::filesystem::is_directory(output, error)) {
        throw PayloadError("output '" + output.string() + "' is a folder");
    }

    // The temporary files say what failed on which file and why, as the
    // library's own errors do.
    try {
        const auto block = platform::buildResourceBlock(resources);
        base::TemporaryFile blockFile(output, "rsrc");
        blockFile.writeAndClose(block);
        base::TemporaryFile result(output, "partial");

        // Absolute paths, so that no argument can be taken for an option.
        const auto run = ExternalCommand::run(
            {objcopy_, "--add-section",
             std::string(kSectionName) + "=" + std::filesystem::absolute(blockFile.path()).string(),
             "--set-section-flags", std::string(kSectionName) + "=noload,readonly",
             std::filesystem::absolute(launcher).string(),
             std::filesystem::absolute(result.path()).string()});
        if (run.status != 0) {
            std::string text = run.output;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
                text.pop_back();
            }
            throw PayloadError(objcopy_ + " failed with status " + std::to_string(run.status) +
                               " adding the resource section to '" + launcher.string() + "'" +
                               (text.empty() ? std::string() : ": " + text));
        }

        giveOwnBuildId(launcherImage, launcherBytes, block, result.path());

        // The section must hold the block byte for byte and occupy room in the
        // file; checking costs one read and catches a tool that did otherwise.
        const auto written = readWholeFile(result.path());
        const base::ElfImage writtenImage = parseElf(written, objcopy_ + " output", result.path());
        const auto* section = writtenImage.findSection(kSectionName);
        if (!section || !std::ranges::equal(section->contents, block)) {
            throw PayloadError(objcopy_ +
                               " did not store the resource block whole in the .rsrc "
                               "section of '" +
                               result.path().string() + "'");
        }
        if (::chmod(result.path().c_str(), 0755) != 0) {
            throw PayloadError(
                systemErrorText("cannot make executable", result.path().string(), errno));
        }
        result.renameTo(output);
    } catch (const base::TemporaryFileError& error) {
        throw PayloadError(error.what());
    }
}

}  // namespace payload
