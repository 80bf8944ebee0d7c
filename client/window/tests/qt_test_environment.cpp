// One QApplication for every test of a test program: created before the first
// test and destroyed after the last, on the main thread.

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "vm/toolkit_hooks.h"

namespace {

class QtEnvironment : public testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "client_test";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
        // The runtime reaches the application object (its translations) as the launcher's
        // toolkit gives it.
        hooks_ = std::make_unique<vm::ToolkitHooksScope>(*application_);
    }
    void TearDown() override {
        hooks_.reset();
        application_.reset();
    }

private:
    std::unique_ptr<QApplication> application_;
    std::unique_ptr<vm::ToolkitHooksScope> hooks_;
};

[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
