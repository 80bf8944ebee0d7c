/*
 * Checks the geometry FlowLayout gives to boxes of fixed preferred size: rows are centred, wrap
 * when full and use margins and gaps of 5 pixels. The container is never shown, so layOut()
 * applies the layout by hand.
 */
#include "flow_layout.h"

#include <gtest/gtest.h>

#include <QWidget>

namespace sqlclient {

namespace {

// A widget of a fixed preferred size.
class Box : public QWidget {
public:
    Box(QSize size, QWidget* parent) : QWidget(parent), size_(size) {}
    QSize sizeHint() const override { return size_; }

private:
    QSize size_;
};

class FlowLayoutTest : public testing::Test {
protected:
    void addBoxes(int count, QSize size) {
        for (int i = 0; i < count; ++i) {
            boxes_.push_back(new Box(size, &container_));
            layout_->addWidget(boxes_.back());
        }
    }
    // The height is asked for first, so that the container is exactly as tall as its rows need at
    // this width.
    void layOut(int width) {
        container_.resize(width, layout_->heightForWidth(width));
        layout_->setGeometry(container_.rect());
    }

    // Declared before layout_, whose initializer uses it. As parent it owns the layout and the
    // boxes, so the raw pointers below need no delete.
    QWidget container_;
    FlowLayout* layout_ = new FlowLayout(&container_);
    std::vector<Box*> boxes_;
};

TEST_F(FlowLayoutTest, OneRowIsCentred) {
    addBoxes(3, QSize(100, 20));
    layOut(400);
    // 3 * 100 + 2 gaps = 310 of the 390 inside the margins: 40 free on each side.
    EXPECT_EQ(boxes_[0]->geometry(), QRect(45, 5, 100, 20));
    EXPECT_EQ(boxes_[1]->geometry().left(), 150);
    // The third box starts at 255, and QRect::right() is left + width - 1, hence 354.
    EXPECT_EQ(boxes_[2]->geometry().right(), 354);
    EXPECT_EQ(layout_->heightForWidth(400), 30);
}

// Inside the margins 210 are free: two boxes take 205, three would take 310. The third is centred
// alone at 5 + (210 - 100) / 2 = 60, one row and gap down at 5 + 20 + 5 = 30.
TEST_F(FlowLayoutTest, ItemsThatDoNotFitStartANewRow) {
    addBoxes(3, QSize(100, 20));
    layOut(220);
    EXPECT_EQ(boxes_[0]->geometry().top(), 5);
    EXPECT_EQ(boxes_[1]->geometry().top(), 5);
    EXPECT_EQ(boxes_[2]->geometry(), QRect(60, 30, 100, 20));
    EXPECT_EQ(layout_->heightForWidth(220), 55);
}

TEST_F(FlowLayoutTest, ItemsOfARowAreCentredVertically) {
    addBoxes(1, QSize(50, 40));
    addBoxes(1, QSize(50, 10));
    layOut(300);
    EXPECT_EQ(boxes_[0]->geometry().top(), 5);
    // The row is 40 high, so the box of 10 starts at 5 + (40 - 10) / 2 = 20.
    EXPECT_EQ(boxes_[1]->geometry().top(), 20);
}

TEST_F(FlowLayoutTest, NestedFlowsStackWhenTheyDoNotFitSideBySide) {
    // Two holders, each a flow with one wide box, in a flow of their own.
    std::vector<Box*> inner;
    for (int i = 0; i < 2; ++i) {
        auto* holder = new QWidget(&container_);
        auto* holderFlow = new FlowLayout(holder);
        inner.push_back(new Box(QSize(300, 100), holder));
        holderFlow->addWidget(inner.back());
        layout_->addWidget(holder);
    }
    // Each holder adds its own margins, giving 310x110. Two need 625 of the 490 available, so they
    // stack at x 5 + (490 - 310) / 2 = 95, and the total height is 5 + 110 + 5 + 110 + 5 = 235.
    layOut(500);
    const QWidget* upper = inner[0]->parentWidget();
    const QWidget* lower = inner[1]->parentWidget();
    EXPECT_EQ(upper->geometry(), QRect(95, 5, 310, 110));
    EXPECT_EQ(lower->geometry(), QRect(95, 120, 310, 110));
    EXPECT_EQ(layout_->heightForWidth(500), 235);
}

TEST_F(FlowLayoutTest, HiddenItemsTakeNoRoom) {
    addBoxes(2, QSize(100, 20));
    // An explicit hide() differs from merely not being shown yet, which is the state of the other
    // box. That one is then centred alone: 5 + (390 - 100) / 2 = 150.
    boxes_[0]->hide();
    layOut(400);
    EXPECT_EQ(boxes_[1]->geometry().left(), 150);
}

}  // namespace

}  // namespace sqlclient
