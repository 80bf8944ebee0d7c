#include "platform/process_resources.h"

#include "platform/elf_section_reader.h"

namespace platform {
namespace {
constexpr const char* kSectionName = ".rsrc";
constexpr const char* kOwnExecutable = "/proc/self/exe";
}  // namespace

ProcessResources& ProcessResources::instance() {
    // Never destroyed: threads that outlive main may still look resources up
    // while the process ends.
    static ProcessResources* resources = new ProcessResources;
    return *resources;
}

const std::vector<ResourceView>* ProcessResources::resources(std::string* problem) {
    std::lock_guard lock(mutex_);
    if (!loaded_) {
        loadLocked();
    }
    if (problem != nullptr) {
        *problem = problem_;
    }
    return views_ ? &*views_ : nullptr;
}

void ProcessResources::loadLocked() {
    loaded_ = true;
    views_.reset();
    problem_.clear();
    ElfSectionResult section = readElfSection(kOwnExecutable, kSectionName);
    switch (section.status) {
        case ElfSectionStatus::NoSuchSection:
            problem_ = std::string("the executable has no ") + kSectionName + " section";
            return;
        case ElfSectionStatus::Unreadable:
            problem_ = std::move(section.error);
            return;
        case ElfSectionStatus::Found:
            break;
    }
    block_ = std::move(section.contents);
    std::string error;
    views_ = parseResourceBlock(block_, &error);
    if (!views_) {
        problem_ = std::string("section ") + kSectionName + " of the executable: " + error;
    }
}

void ProcessResources::replaceForTesting(std::optional<std::vector<std::uint8_t>> block) {
    std::lock_guard lock(mutex_);
    if (!block) {
        loaded_ = false;
        views_.reset();
        block_.clear();
        return;
    }
    loaded_ = true;
    block_ = std::move(*block);
    std::string error;
    views_ = parseResourceBlock(block_, &error);
    problem_ = views_ ? std::string() : "resource block given by the test: " + error;
}

void setProcessResourceBlockForTesting(std::optional<std::vector<std::uint8_t>> block) {
    ProcessResources::instance().replaceForTesting(std::move(block));
}

}  // namespace platform
