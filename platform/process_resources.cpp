/*
 * Loads the executable's resource section on first request and keeps the parsed views, or the
 * reason there are none, for later callers. resources() takes the lock and calls loadLocked(),
 * which reads the section and passes its block to parseLocked(). A test block goes through the
 * same parser. The views point into the section or the test block, so they are dropped before
 * their storage changes.
 */
#include "platform/process_resources.h"

#include <utility>

namespace platform {
namespace {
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
    // Set before the outcome is known, so a failure is remembered with its reason and not tried
    // again on each call.
    loaded_ = true;
    views_.reset();
    problem_.clear();
    // Views into an earlier mapping are gone with the views above.
    section_ = ResourceSection::read(kOwnExecutable);
    switch (section_->status()) {
        case ResourceSection::Status::NoSuchSection:
            problem_ = std::string("the executable has no ") + kResourceSectionName + " section";
            section_.reset();
            return;
        case ResourceSection::Status::Unreadable:
            problem_ = section_->error();
            section_.reset();
            return;
        case ResourceSection::Status::Found:
            break;
    }
    parseLocked(section_->block(),
                std::string("section ") + kResourceSectionName + " of the executable");
    // Without views nothing refers to the mapping, so it is released.
    if (!views_) {
        section_.reset();
    }
}

void ProcessResources::parseLocked(std::span<const std::uint8_t> block, const std::string& origin) {
    std::string error;
    views_ = parseResourceBlock(block, &error);
    problem_ = views_ ? std::string() : origin + ": " + error;
}

void ProcessResources::replaceForTesting(std::optional<std::vector<std::uint8_t>> block) {
    std::lock_guard lock(mutex_);
    views_.reset();
    section_.reset();
    testBlock_.clear();
    if (!block) {
        // With no block given, the next call of resources() reads the executable again.
        loaded_ = false;
        return;
    }
    loaded_ = true;
    // Moved into the member before parsing, so that the views point at storage that outlives this
    // call.
    testBlock_ = std::move(*block);
    parseLocked(testBlock_, "resource block given by the test");
}

void setProcessResourceBlockForTesting(std::optional<std::vector<std::uint8_t>> block) {
    ProcessResources::instance().replaceForTesting(std::move(block));
}

}  // namespace platform
