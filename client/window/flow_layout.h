#pragma once

// A layout that places its items left to right at their preferred sizes,
// starting a new row when the next item does not fit, each row centred
// horizontally and the items of a row centred vertically in it. The layout
// is as tall as its rows need for the width it is given (height for width),
// so a container that holds flowing containers stacks them when they do not
// fit side by side. Owned by the widget it lays out; event thread only.

#include <QLayout>
#include <QList>

namespace sqlclient {

class FlowLayout : public QLayout {
public:
    static constexpr int kGap = 5;

    explicit FlowLayout(QWidget* parent = nullptr);
    ~FlowLayout() override;
    FlowLayout(const FlowLayout&) = delete;
    FlowLayout& operator=(const FlowLayout&) = delete;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    enum class Placement { Measure, Place };
    int arrange(const QRect& rect, Placement placement) const;

    QList<QLayoutItem*> items_;
};

}  // namespace sqlclient
