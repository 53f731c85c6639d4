/*
 * Shows a choice of described variants, each with its own button, built from numbered option keys.
 * Build first reads and measures all slots, then places the rows from top to bottom at fixed
 * positions; the widths must be final before the first row, because the height of a wrapped label
 * follows from its width. A row's button stores its ID, sets ChosenFlag and closes the dialog, and
 * SelectVariant reads these two members afterwards. Build adds to the ID and button lists without
 * clearing them, so each dialog object is built once.
 */
#include "desktop/editors/dialogs/unitDlgSelectVariant.h"
#include "desktop/editors/dialogs/unitDialogMinimize.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "base/controls/unitTypeAhead.h"
#include "base/unitStrUtils.h"
#include "desktop/core/unitWindowLayouts.h"
#include "desktop/engine/widgets/unitLayoutTargets.h"
#include "platform/rtl/SysUtils.h"

// Slot numbers may have gaps: with texts in slots 0 and 3 alone, the result has two entries whose
// N are 0 and 3. A slot with only an ID or formatting is dropped.
std::vector<TVariantSlot> ReadVariantSlots(const TOptionsList& Options) {
    std::vector<TVariantSlot> slots;
    for (int n = 0; n < SelectVariantSlots; ++n) {
        const std::string k = std::to_string(n);
        TVariantSlot s;
        s.N = n;
        s.Text = Options.Items("Text_" + k);
        s.ID = Options.Items("ID_" + k);
        s.ButtonText = Options.Items("ButtonText_" + k);
        s.TextColor = Options.Items("TextColor_" + k);
        s.TextSize = Options.Items("TextSize_" + k);
        s.TextStyle = Options.Items("TextStyle_" + k);
        s.ButtonTextSize = Options.Items("ButtonTextSize_" + k);
        s.ButtonTextStyle = Options.Items("ButtonTextStyle_" + k);
        // A caption without text makes no row but still widens the buttons.
        if (!s.Text.empty() || !s.ButtonText.empty()) slots.push_back(std::move(s));
    }
    return slots;
}

int MaxDescriptionWidth(const TOptionsList& Options) {
    // An option that is empty or no number gives 350.
    return StrToIntDef(Trim(Options.Items("MaxWidthForDescrWarp")), 350);
}

QFont VariantFont(const QFont& Base, const std::string& Size, const std::string& Style) {
    QFont f = Base;
    // The added commas make each search match a whole name: "Bold,Italic" becomes ",bold,italic,"
    // and both are found, while "semibold" does not count as bold. Names must follow the commas
    // without blanks. All four flags are set either way, so none is taken over from Base.
    const std::string style = "," + LowerCase(Style) + ",";
    f.setBold(style.find(",bold,") != std::string::npos);
    f.setItalic(style.find(",italic,") != std::string::npos);
    f.setUnderline(style.find(",underline,") != std::string::npos);
    f.setStrikeOut(style.find(",strikeout,") != std::string::npos);
    // Most slots give no size: an empty or bad one keeps the dialog's own.
    const int size = StrToIntDef(Trim(Size), 0);
    // Set explicitly even when it is the dialog's own: a font that leaves the
    // size unset takes its parent's, and a heading's panel has a larger one.
    if (size != 0)
        f.setPointSize(size);
    else if (Base.pixelSize() > 0)
        f.setPixelSize(Base.pixelSize());
    else
        f.setPointSizeF(Base.pointSizeF());
    return f;
}

// Worked example with a limit of 350, a widest caption of 60, a widest text of 300 and short
// headings: Button is 90, Description 320 and Client 320 + 90 + 30 = 440. The measuring function
// is passed in, so the rule itself needs no fonts.
TVariantWidths MeasureVariantWidths(const std::vector<TVariantSlot>& Slots, int MaxDescription,
                                    const std::function<int(const std::string&, const std::string&,
                                                            const std::string&)>& TextWidth) {
    TVariantWidths w;
    int text = 0, heading = 0;
    for (const TVariantSlot& s : Slots) {
        w.ButtonCaption =
            std::max(w.ButtonCaption, TextWidth(s.ButtonText, s.ButtonTextSize, s.ButtonTextStyle));
        if (s.IsVariant()) text = std::max(text, TextWidth(s.Text, s.TextSize, s.TextStyle));
        if (s.IsHeading()) heading = std::max(heading, TextWidth(s.Text, s.TextSize, s.TextStyle));
    }
    w.Button = w.ButtonCaption + 30;
    w.Description = MaxDescription;
    // A limit that the widest text fits into shrinks to that text plus 20, but not below 250. A
    // text of 400 exceeds the limit of 350, which then stays, and the text wraps.
    if (w.Description >= text) w.Description = text > 249 ? text + 20 : 250;
    // Headings do not wrap, so a long one widens the description: in the example a heading of 600
    // exceeds 60 + 320 + 50, Description becomes 510 and Client 630.
    if (w.ButtonCaption + w.Description + 50 < heading)
        w.Description = heading - w.ButtonCaption - 30;
    w.Client = w.Description + w.Button + 30;
    return w;
}

namespace {

// Starts from the widget's own palette, so an empty colour leaves the text as it was.
QPalette TextPalette(const QWidget* Widget, const std::string& Hex) {
    QPalette p = Widget->palette();
    if (!Trim(Hex).empty()) {
        const QColor c = CoreColorToQColor(HexToColor(Hex));
        p.setColor(QPalette::WindowText, c);
    }
    return p;
}

}  // namespace

TdlgSelectVariant::TdlgSelectVariant(QWidget* Owner) : QDialog(Owner) {
    // The keys typed while it comes up go into it.
    TTypeAhead::Welcome(this);
    setObjectName("dlgSelectVariant");
    tbypTop = new QWidget(this);
    tbypTop->setObjectName("tbypTop");
    tpypBottom = new QWidget(this);
    tpypBottom->setObjectName("tpypBottom");
    // Build reserves the same 32 pixels below the content.
    tpypBottom->setFixedHeight(32);
    btnCancel = new QPushButton("Cancel", tpypBottom);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setAccessibleName("Cancel");
    auto* bottom = new QHBoxLayout(tpypBottom);
    bottom->setContentsMargins(4, 2, 8, 4);
    bottom->addStretch(1);
    bottom->addWidget(btnCancel);
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        ChosenFlag = false;
        Chosen.clear();
        reject();
    });
    resize(567, 425);
}

void TdlgSelectVariant::Build(const TOptionsList& Options) {
    const std::vector<TVariantSlot> slots = ReadVariantSlots(Options);
    // Measuring and display both derive their fonts from this one, so the widths fit what is
    // shown.
    const QFont base = font();
    const TVariantWidths widths = MeasureVariantWidths(
        slots, MaxDescriptionWidth(Options),
        [&](const std::string& Text, const std::string& Size, const std::string& Style) {
            return QFontMetrics(VariantFont(base, Size, Style))
                .horizontalAdvance(QString::fromUtf8(Text));
        });
    // The style's button frame may need more than the 30 pixels the rule
    // allows for; a clipped caption helps nobody.
    TVariantWidths fitted = widths;
    // A temporary button, never shown, tells the width its style wants. Captions of slots without
    // text count here as well.
    for (const TVariantSlot& s : slots) {
        QPushButton probe(QString::fromUtf8(s.ButtonText));
        probe.setFont(VariantFont(base, s.ButtonTextSize, s.ButtonTextStyle));
        fitted.Button = std::max(fitted.Button, probe.sizeHint().width() + 8);
    }
    // The window grows by as much as the buttons, so the description keeps its width: buttons
    // going from 90 to 108 take the window from 440 to 458.
    fitted.Client += fitted.Button - widths.Button;
    const int clientWidth = fitted.Client;
    // The height is provisional and is set once all rows are placed.
    tbypTop->setGeometry(0, 0, clientWidth, 10);

    int y = 6;
    QGroupBox* group = nullptr;
    int rowTop = 0, rowCount = 0, topRows = 0;
    for (const TVariantSlot& s : slots) {
        if (s.Text.empty()) continue;
        if (s.IsHeading()) {
            // QRect's bottom() is the last pixel inside, hence the 1; the 10 is the gap between
            // groups. A first group at 6 with height 30 would put the next at 46.
            if (group) y = group->geometry().bottom() + 1 + 10;
            group = new QGroupBox(QString::fromUtf8(s.Text), tbypTop);
            group->setObjectName(QString("grpVariant_%1").arg(s.N));
            group->setFont(VariantFont(base, s.TextSize, s.TextStyle));
            group->setPalette(TextPalette(group, s.TextColor));
            group->setGeometry(4, y, clientWidth - 8, 30);
            y += 10;
            // Rows start below the group's title: a font height of 16 gives 28.
            rowTop = 20 + QFontMetrics(group->font()).height() / 2;
            rowCount = 0;
            continue;
        }
        QWidget* container = group ? static_cast<QWidget*>(group) : tbypTop;
        const int containerWidth = group ? group->width() : clientWidth;
        // The references let one piece of code advance either the top level or the current group.
        // Once a heading has come, every later row belongs to a group.
        int& count = group ? rowCount : topRows;
        int& top = group ? rowTop : y;
        // The line goes between rows, so the first row of a container gets none.
        if (count > 0) {
            auto* line = new QFrame(container);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            line->setGeometry(5, top, containerWidth - 10, 5);
            top += 10;
        }
        ++count;
        auto* label = new QLabel(QString::fromUtf8(s.Text).replace("\r\n", "\n"), container);
        label->setFont(VariantFont(base, s.TextSize, s.TextStyle));
        label->setPalette(TextPalette(label, s.TextColor));
        label->setWordWrap(true);
        // Takes off the left margin of 14, the button, and 30 for the gap and the right margin: a
        // group 450 wide with buttons of 108 leaves 298, so the label ends at 312 and the button
        // starts at 332.
        const int labelWidth = std::max(40, containerWidth - fitted.Button - 30 - 14);
        // Font and word wrap are set before this, since the height is computed from both.
        label->setGeometry(14, top, labelWidth, label->heightForWidth(labelWidth));
        auto* button = new QPushButton(QString::fromUtf8(s.ButtonText), container);
        button->setFont(VariantFont(base, s.ButtonTextSize, s.ButtonTextStyle));
        button->setObjectName(QString::fromStdString("btn_" + s.ID));
        // Rows under different headings may share a caption ("Import Company"
        // for a PAD file and for a data file): the heading tells them apart.
        QString name = QString::fromUtf8(s.ButtonText);
        if (group) name += " (" + group->title() + ")";
        button->setAccessibleName(name);
        button->setAccessibleDescription(label->text());
        const int buttonHeight = std::max(25, button->sizeHint().height());
        button->setGeometry(containerWidth - 10 - fitted.Button, top, fitted.Button, buttonHeight);
        // The click handler keeps the index by value; the slots are local to Build and gone by the
        // time of a click.
        const size_t tag = FIDs.size();
        FIDs.push_back(s.ID);
        FButtons.push_back(button);
        connect(button, &QPushButton::clicked, this, [this, tag] {
            Chosen = FIDs[tag];
            ChosenFlag = true;
            accept();
        });
        const int labelBottom = label->geometry().bottom() + 1;
        const int buttonBottom = button->geometry().bottom() + 1;
        if (group) {
            // The taller of label and button decides. With top at 28, a label 40 high ends at 68
            // and a button 25 high at 53, so the next row begins at 76, and the group grows to
            // that height.
            top = labelBottom > buttonBottom ? labelBottom + 8 : buttonBottom + 10;
            group->resize(group->width(), top);
        } else {
            y = std::max(labelBottom, buttonBottom) + 20;
        }
    }
    // With groups the last one marks the end, because y no longer follows the rows inside them.
    const int contentBottom = (group ? group->geometry().bottom() + 1 : y) + 15;
    tbypTop->resize(clientWidth, contentBottom);
    tpypBottom->setGeometry(0, contentBottom, clientWidth, 32);
    setFixedSize(clientWidth, contentBottom + 32);
    // Lets the keyboard start on the first variant. Without any row only Cancel remains.
    if (!FButtons.empty()) FButtons.front()->setFocus();
}

void TdlgSelectVariant::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Escape) {
        // Goes through the button, so that Esc clears the choice just as a click does.
        btnCancel->click();
        return;
    }
    QDialog::keyPressEvent(Event);
}

bool SelectVariant(QWidget* Owner, const std::string& Caption, const TOptionsList& Options,
                   std::string& ChosenID) {
    TdlgSelectVariant dialog(Owner);
    dialog.setWindowTitle(QString::fromUtf8(Caption));
    dialog.Build(Options);
    dialog.exec();
    // The flag decides, not an empty ID: a slot without an ID can still be chosen, and then gives
    // true with an empty ChosenID.
    ChosenID = dialog.ChosenFlag ? dialog.Chosen : std::string();
    return dialog.ChosenFlag;
}

void TdlgSelectVariant::changeEvent(QEvent* Event) {
    MinimizeApplicationInstead(this, Event);
    QDialog::changeEvent(Event);
}
