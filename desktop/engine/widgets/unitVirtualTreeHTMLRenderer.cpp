/*
 * Draws HTML text in tree cells and works out how tall their rows must be. Painting and measuring
 * both ask one process-wide cache for the layer of a cell, then give that layer the current style
 * and text before using it, because a reused slot may still hold another cell's content. The two
 * paths must take the same indent and margins off the width, or the text would wrap differently
 * when drawn than when measured.
 */
#include "desktop/engine/widgets/unitVirtualTreeHTMLRenderer.h"

#include <QHeaderView>
#include <QStyle>

TRichTextFlowLayer* THTMLLayerCache::Layer(const void* Tree, quintptr Row, int Column,
                                           bool Painting) {
    for (auto& s : FSlots)
        if (s.Layer && s.Tree == Tree && s.Row == Row && s.Column == Column) {
            ++s.Uses;
            return s.Layer.get();
        }
    TSlot* slot = nullptr;
    for (auto& s : FSlots)
        if (!s.Layer) {
            slot = &s;
            s.Layer = std::make_unique<TRichTextFlowLayer>();
            s.Layer->WordWrap = true;
            break;
        }
    if (!slot) {
        // Every slot is taken: reuse the last one whose uses trail the paints
        // since it was filled (a cell painted rarely lately). The layer
        // object stays; setting text and style renews it.
        size_t pick = 0;
        for (size_t i = 0; i < FSlots.size(); ++i) {
            const int64_t score =
                FPaintCounter > 0 ? (FSlots[i].Uses - FSlots[i].Stamp) * 100000 / FPaintCounter : 0;
            if (score <= 99999) pick = i;
        }
        slot = &FSlots[pick];
    }
    slot->Tree = Tree;
    slot->Row = Row;
    slot->Column = Column;
    slot->Uses = Painting ? 1 : 0;
    slot->Stamp = FPaintCounter;
    return slot->Layer.get();
}

void THTMLLayerCache::Forget(const void* Tree) {
    // The layer object stays, so the slot still counts as taken when a free one is sought.
    // Clearing the key keeps a later tree at the same address from finding these layers.
    for (auto& s : FSlots)
        if (s.Tree == Tree) s.Tree = nullptr;
}

THTMLLayerCache& HTMLLayerCache() {
    static THTMLLayerCache cache;
    return cache;
}

quintptr HTMLRowKey(const QModelIndex& Index) {
    return Index.internalId() ? Index.internalId() : quintptr(Index.row());
}

int HTMLCellTextOffset(const QTreeView* Tree, const QModelIndex& Index) {
    int offset = 0;
    if (Index.column() == Tree->header()->logicalIndex(0) || Index.column() == 0) {
        int level = 0;
        // Counts the ancestors. With an indentation of 20, an index two parents deep in a tree
        // with a decorated root starts at 20 * 3 = 60, before icon and focus margin are added.
        for (QModelIndex p = Index.parent(); p.isValid(); p = p.parent()) ++level;
        if (Tree->rootIsDecorated()) ++level;
        offset += Tree->indentation() * level;
    }
    if (Index.data(Qt::DecorationRole).isValid()) offset += Tree->iconSize().width();
    offset += Tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, Tree) + 1;
    return offset;
}

namespace {
std::u16string CellText(const QModelIndex& Index) {
    return Index.data(HTMLTextRole).toString().toStdU16String();
}
}  // namespace

void HTMLPaintCell(const QTreeView* Tree, const QModelIndex& Index, const TCellMargins* Margins,
                   const TDefaultFontSettings* Style, QRect Cell, QPainter* Painter) {
    // Counted before the lookup, so a slot filled by this paint is stamped with a counter that
    // already includes it.
    HTMLLayerCache().CountPaint();
    TRichTextFlowLayer* layer =
        HTMLLayerCache().Layer(Tree, HTMLRowKey(Index), Index.column(), true);
    if (Style) layer->SetStyle(*Style);
    layer->SetText(CellText(Index));
    // Only the left edge moves, so the cell gets narrower by the offset.
    Cell.setLeft(Cell.left() + HTMLCellTextOffset(Tree, Index));
    if (Margins) Cell.adjust(Margins->Left, Margins->Top, -Margins->Right, -Margins->Bottom);
    TQtRichTextCanvas canvas(Painter);
    layer->Draw(canvas, Cell);
}

int HTMLMeasureRow(const QTreeView* Tree, const QModelIndex& Index, const TCellMargins* Margins,
                   const TDefaultFontSettings* Style, const std::vector<int>& OwnerDraw,
                   int MinHeight) {
    int height = 0;
    TQtRichTextCanvas canvas(nullptr);
    for (int column : OwnerDraw) {
        const QModelIndex cell = Index.siblingAtColumn(column);
        if (!cell.isValid()) continue;
        TRichTextFlowLayer* layer = HTMLLayerCache().Layer(Tree, HTMLRowKey(cell), column, false);
        if (Style) layer->SetStyle(*Style);
        layer->SetText(CellText(cell));
        int width = Tree->header()->sectionSize(column) - HTMLCellTextOffset(Tree, cell);
        if (Margins) width -= Margins->Left + Margins->Right;
        // A section of 200 with an offset of 23 and side margins of 2 each leaves 173 to wrap in.
        // A column narrower than its offset and margins is measured at width 1, not at zero or
        // below.
        height = std::max(height, layer->Height(canvas, std::max(1, width)));
    }
    if (Margins) height += Margins->Top + Margins->Bottom;
    return std::max(height, MinHeight);
}

void HTMLColumnResized(QTreeView* Tree) {
    // The new layout makes the view ask for the row heights again. A null tree is ignored.
    if (Tree) Tree->doItemsLayout();
}
