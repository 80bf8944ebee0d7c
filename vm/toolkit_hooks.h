#pragma once

// The toolkit's side of vm::runtime::ToolkitHooks: while an object of this
// type lives, vm::runtime::exit hands the ending to the application object's
// thread and installToolkitTranslation loads the toolkit's own texts for it.
// Made by the toolkit module right after its application object (and by tests
// that make their own), on that object's thread; it must go before the object.

#include <memory>

class QCoreApplication;
class QObject;

namespace vm {

class ToolkitHooksScope {
public:
    explicit ToolkitHooksScope(QCoreApplication& application);
    ~ToolkitHooksScope();
    ToolkitHooksScope(const ToolkitHooksScope&) = delete;
    ToolkitHooksScope& operator=(const ToolkitHooksScope&) = delete;

private:
    // Runs the tasks posted to the toolkit's thread; lives on that thread.
    std::unique_ptr<QObject> runner_;
};

}  // namespace vm
