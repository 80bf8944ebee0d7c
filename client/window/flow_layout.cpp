/*
 * Breaks the items into rows and sets their geometry, in the order they were added. Measuring and
 * placing share one routine, arrange, so the height reported for a width follows the same row
 * breaks as the placement. The size hints are worked out apart from it: the preferred size is a
 * single row, the minimum is the widest item. Items that report themselves empty take neither
 * space nor gap in any of these.
 */
#include "flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace sqlclient {

FlowLayout::FlowLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(kGap, kGap, kGap, kGap);
    setSpacing(kGap);
}

FlowLayout::~FlowLayout() {
    // The layout owns its item objects; deleting a widget's item leaves the widget itself to its
    // parent.
    qDeleteAll(items_);
    items_.clear();
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

int FlowLayout::count() const {
    return static_cast<int>(items_.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    // Qt walks a layout by raising the index until it gets null, so an index past the end must
    // give null.
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    // The caller owns the item taken, and later items move down one index.
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const {
    return {};
}

bool FlowLayout::hasHeightForWidth() const {
    return true;
}

int FlowLayout::heightForWidth(int width) const {
    // The zero height has no effect: arrange uses only the left, top and width.
    return arrange(QRect(0, 0, width, 0), Placement::Measure);
}

QSize FlowLayout::sizeHint() const {
    // One row holding everything.
    const QMargins margins = contentsMargins();
    int width = 0;
    int height = 0;
    int visible = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) {
            continue;
        }
        const QSize hint = item->sizeHint();
        width += hint.width();
        height = std::max(height, hint.height());
        ++visible;
    }
    // Hints 40, 60 and 50 wide give 150 + 2 * 5 = 160, then 170 with margins; max keeps an empty
    // layout from counting -1 gaps.
    width += std::max(0, visible - 1) * spacing();
    return QSize(width + margins.left() + margins.right(),
                 height + margins.top() + margins.bottom());
}

QSize FlowLayout::minimumSize() const {
    // The widest item alone on its row.
    QSize size;
    for (const QLayoutItem* item : items_) {
        if (!item->isEmpty()) {
            size = size.expandedTo(item->sizeHint());
        }
    }
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, Placement::Place);
}

int FlowLayout::arrange(const QRect& rect, Placement placement) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int gap = spacing();
    int y = area.y();
    int index = 0;
    const int total = count();
    while (index < total) {
        // Gather one row: at least one item, then as many as fit.
        QList<QLayoutItem*> row;
        int rowWidth = 0;
        int rowHeight = 0;
        while (index < total) {
            QLayoutItem* item = items_.at(index);
            if (item->isEmpty()) {
                ++index;
                continue;
            }
            const QSize hint = item->sizeHint();
            const int needed = row.isEmpty() ? hint.width() : rowWidth + gap + hint.width();
            // The first item is taken even when too wide, or the outer loop would never advance.
            // With width 100 and hints 40, 50, 30, the row grows to 40, then 95; 130 is too much,
            // so the third item opens the next row.
            if (!row.isEmpty() && needed > area.width()) {
                break;
            }
            row.append(item);
            rowWidth = needed;
            rowHeight =
                std::max(rowHeight, item->hasHeightForWidth() ? item->heightForWidth(hint.width())
                                                              : hint.height());
            ++index;
        }
        // Only empty items were left, so they add no row height or gap.
        if (row.isEmpty()) {
            break;
        }
        if (placement == Placement::Place) {
            // An overwide row gets a negative offset and overhangs both sides equally.
            int x = area.x() + (area.width() - rowWidth) / 2;
            for (QLayoutItem* item : row) {
                const QSize hint = item->sizeHint();
                const int height =
                    item->hasHeightForWidth() ? item->heightForWidth(hint.width()) : hint.height();
                item->setGeometry(
                    QRect(QPoint(x, y + (rowHeight - height) / 2), QSize(hint.width(), height)));
                x += hint.width() + gap;
            }
        }
        y += rowHeight + gap;
    }
    // The last row's gap is the bottom margin's business.
    const int used = y > area.y() ? y - gap - area.y() : 0;
    const QMargins margins = contentsMargins();
    return used + margins.top() + margins.bottom();
}

}  // namespace sqlclient
