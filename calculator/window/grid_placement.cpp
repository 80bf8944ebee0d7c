#include "grid_placement.h"

#include <QGridLayout>
#include <QVBoxLayout>
#include <QWidget>

void GridPlacement::place(QGridLayout* grid, QWidget* widget, const GridCell& cell) {
    // A one-item box carries the component's own margins, which a grid cannot
    // hold per item; its alignment keeps the component at its natural size in
    // the directions it does not fill.
    auto* box = new QVBoxLayout;
    box->setContentsMargins(cell.margins);
    box->setSpacing(0);
    Qt::Alignment alignment;
    switch (cell.fill) {
        case GridCell::Fill::None:
            alignment = cell.anchor;
            break;
        case GridCell::Fill::Horizontal:
            alignment = cell.anchor & Qt::AlignVertical_Mask;
            if (!alignment) {
                alignment = Qt::AlignVCenter;
            }
            break;
        case GridCell::Fill::Both:
            break;
    }
    box->addWidget(widget, 0, alignment);
    grid->addLayout(box, cell.row, cell.column, cell.rowSpan, cell.columnSpan);
}
