#pragma once

// Places a widget in one cell (or a block of cells) of a QGridLayout the way
// the calculator's forms are drawn: each component with its own margins
// inside its cells, either at its natural size at an anchor, or stretched
// across its cells. Stateless; the event thread.

#include <QMargins>
#include <Qt>

class QGridLayout;
class QWidget;

struct GridCell {
    enum class Fill { None, Horizontal, Both };

    int row = 0;
    int column = 0;
    int rowSpan = 1;
    int columnSpan = 1;
    Fill fill = Fill::None;
    // Where a component that does not fill its cells sits in them.
    Qt::Alignment anchor = Qt::AlignCenter;
    QMargins margins{4, 4, 4, 4};
};

class GridPlacement {
public:
    // Adds `widget` to `grid` at `cell`; the grid's own spacing and margins
    // are expected to be 0, since every component brings its margins.
    static void place(QGridLayout* grid, QWidget* widget, const GridCell& cell);
};
