// Binds the small HTML renderer to the cells of a tree view: painting a
// cell, measuring a row, measuring again after a column resize. Layers are
// cached per (tree, row, column) so painting and measuring one cell share a
// parse.
#pragma once

#include <QModelIndex>
#include <QTreeView>
#include <array>
#include <cstdint>
#include <memory>

#include "desktop/engine/widgets/unitTinyHTMLRenderer.h"

// The role under which a model gives a cell's text for the renderer (the
// display role of such a cell stays empty, so the view paints no text).
inline constexpr int HTMLTextRole = Qt::UserRole + 101;

struct TCellMargins {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

class THTMLLayerCache {
public:
    static constexpr int kSlots = 256;
    // The layer of the cell; a new or reused slot when none holds it.
    TRichTextFlowLayer* Layer(const void* Tree, quintptr Row, int Column, bool Painting);
    void CountPaint() { ++FPaintCounter; }
    // Drops every slot of Tree (a tree that goes).
    void Forget(const void* Tree);

private:
    struct TSlot {
        const void* Tree = nullptr;
        quintptr Row = 0;
        int Column = -1;
        std::unique_ptr<TRichTextFlowLayer> Layer;
        int64_t Uses = 0;
        int64_t Stamp = 0;
    };
    std::array<TSlot, kSlots> FSlots;
    int64_t FPaintCounter = 0;
};
THTMLLayerCache& HTMLLayerCache();

// The row key of an index: its internal id, else its row.
quintptr HTMLRowKey(const QModelIndex& Index);
// Where a cell's text starts right of its left edge.
int HTMLCellTextOffset(const QTreeView* Tree, const QModelIndex& Index);
void HTMLPaintCell(const QTreeView* Tree, const QModelIndex& Index, const TCellMargins* Margins,
                   const TDefaultFontSettings* Style, QRect Cell, QPainter* Painter);
// The row's height over the columns OwnerDraw names: the largest layer
// height (plus the top and bottom margins), at least MinHeight.
int HTMLMeasureRow(const QTreeView* Tree, const QModelIndex& Index, const TCellMargins* Margins,
                   const TDefaultFontSettings* Style, const std::vector<int>& OwnerDraw,
                   int MinHeight);
// After an owner-drawn column changed its width every row is measured again.
void HTMLColumnResized(QTreeView* Tree);
