#include "after_first_expose.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

namespace {

using namespace std::chrono_literals;
using sqlclient::runAfterFirstExpose;

class CountingWidget : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override {
        ++paints;
        QWidget::paintEvent(event);
    }
};

// Runs the event loop until done() says so or the time runs out.
bool processUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limit.count()) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

// The task waits for the window's first exposure and its drawing, and runs once only.
TEST(AfterFirstExposeTest, RunsOnceAfterTheWindowIsFirstDrawn) {
    CountingWidget window;
    window.resize(120, 80);
    int runs = 0;
    int paintsBefore = -1;
    runAfterFirstExpose(
        &window,
        [&] {
            ++runs;
            paintsBefore = window.paints;
        },
        60s);
    window.show();
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(processUntil([&] { return runs == 1; }));
    EXPECT_GE(paintsBefore, 1);
    window.hide();
    window.show();
    processUntil([&] { return window.paints > paintsBefore + 1; }, 500ms);
    EXPECT_EQ(runs, 1);
}

// A window that is never shown holds the task back only until `latest`; one that goes first
// takes the task with it.
TEST(AfterFirstExposeTest, RunsAtTheLatestOrNotAtAllWhenTheWindowGoes) {
    QWidget hidden;
    int runs = 0;
    runAfterFirstExpose(
        &hidden, [&] { ++runs; }, 50ms);
    EXPECT_TRUE(processUntil([&] { return runs == 1; }));

    auto gone = std::make_unique<QWidget>();
    int goneRuns = 0;
    runAfterFirstExpose(
        gone.get(), [&] { ++goneRuns; }, 20ms);
    gone.reset();
    processUntil([] { return false; }, 200ms);
    EXPECT_EQ(goneRuns, 0);
    EXPECT_EQ(runs, 1);
}

}  // namespace
