#include "vm/toolkit_hooks.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QObject>
#include <QThread>
#include <QTranslator>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "vm/runtime.h"

namespace vm {
namespace {

// A task for the toolkit's thread, carried by the event that the thread's
// event loop delivers.
class TaskEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = QEvent::User;
    explicit TaskEvent(std::function<void()> task) : QEvent(kType), task_(std::move(task)) {}
    void run() const { task_(); }

private:
    std::function<void()> task_;
};

class TaskRunner : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() == TaskEvent::kType) {
            static_cast<TaskEvent*>(event)->run();
            return true;
        }
        return QObject::event(event);
    }
};

bool installTranslation(QCoreApplication* application, const std::string& language) {
    static std::mutex mutex;
    static std::set<std::string> installed;
    const std::lock_guard lock(mutex);
    if (installed.count(language) != 0) {
        return true;
    }
    // Owned by the application, which keeps using it for as long as it runs.
    auto* translator = new QTranslator(application);
    if (!translator->load(QStringLiteral("qtbase_") + QString::fromStdString(language),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed.insert(language);
    return true;
}

}  // namespace

ToolkitHooksScope::ToolkitHooksScope(QCoreApplication& application)
    : runner_(std::make_unique<TaskRunner>()) {
    QCoreApplication* const app = &application;
    QObject* const runner = runner_.get();
    runtime::ToolkitHooks hooks;
    hooks.postToToolkitThread = [runner](std::function<void()> task) {
        if (QThread::currentThread() == runner->thread()) {
            return false;
        }
        // The event loop owns the event and deletes it once delivered.
        QCoreApplication::postEvent(runner, new TaskEvent(std::move(task)));
        return true;
    };
    hooks.installTranslation = [app](const std::string& language) {
        return installTranslation(app, language);
    };
    runtime::setToolkitHooks(std::move(hooks));
}

ToolkitHooksScope::~ToolkitHooksScope() {
    runtime::setToolkitHooks({});
}

}  // namespace vm
