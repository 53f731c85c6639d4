// A choice among described variants, each row with its own button,
// optionally grouped under headings; the whole dialog is built from an
// options list so that a caller describes its choice as data (the product
// manager's Import... and Export... wizards).
#pragma once

#include <QDialog>
#include <QFont>
#include <functional>
#include <string>
#include <vector>

#include "base/unitOptionsList.h"

class QPushButton;
class QWidget;

// Slots 0 to 100 of the options list.
inline constexpr int SelectVariantSlots = 101;

// One slot read from the options list; empty slots are not kept.
struct TVariantSlot {
    int N = 0;
    std::string Text, ID, ButtonText, TextColor;
    std::string TextSize, TextStyle, ButtonTextSize, ButtonTextStyle;
    // A slot with text but without an identifier is a heading.
    bool IsHeading() const { return !Text.empty() && ID.empty(); }
    bool IsVariant() const { return !Text.empty() && !ID.empty(); }
};

std::vector<TVariantSlot> ReadVariantSlots(const TOptionsList& Options);
// "MaxWidthForDescrWarp", 350 when absent or not a number.
int MaxDescriptionWidth(const TOptionsList& Options);
// Base with the size given when it is a non-zero integer and the styles
// ("bold", "italic", "underline", "strikeout", comma-separated, any case).
QFont VariantFont(const QFont& Base, const std::string& Size, const std::string& Style);

// The widths the dialog is laid out with.
struct TVariantWidths {
    int ButtonCaption = 0;  // B0
    int Button = 0;         // B
    int Description = 0;    // D
    int Client = 0;
};
// TextWidth measures a text in the font of (size, style).
TVariantWidths MeasureVariantWidths(
    const std::vector<TVariantSlot>& Slots, int MaxDescription,
    const std::function<int(const std::string& Text, const std::string& Size,
                            const std::string& Style)>& TextWidth);

class TdlgSelectVariant : public QDialog {
public:
    explicit TdlgSelectVariant(QWidget* Owner = nullptr);
    QWidget* tbypTop;
    QWidget* tpypBottom;
    QPushButton* btnCancel;
    // Builds the rows of Options into the dialog.
    void Build(const TOptionsList& Options);
    // The buttons of the variants, in creation order (tests press them).
    const std::vector<QPushButton*>& VariantButtons() const { return FButtons; }
    std::string Chosen;
    bool ChosenFlag = false;

protected:
    void changeEvent(QEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    std::vector<std::string> FIDs;
    std::vector<QPushButton*> FButtons;
};

// Shows the choice modally; true with the pressed variant's identifier,
// false with an empty one after Cancel.
bool SelectVariant(QWidget* Owner, const std::string& Caption, const TOptionsList& Options,
                   std::string& ChosenID);
