/*
 * Turns the live state of Qt windows and header views into short texts and applies such texts
 * again. Saving and restoring walk the named top-level forms and build the same keys, so a form's
 * name links the two halves. A placement text carries the position setting along with the
 * rectangle, and applying it sets both. The column pair shares one encoding: a signed, one-based
 * column number for each display position, with the widths in a parallel list.
 */
#include "base/controls/unitWindowLayouts.h"

#include <QApplication>
#include <QScreen>
#include <QSignalBlocker>
#include <vector>

#include "base/unitStrUtils.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

TFormPosition FormPosition(const QWidget* Form) {
    // A form whose property was never set gives an invalid variant, which toInt reads as 0, that
    // is poDesigned.
    return TFormPosition(Form->property("FormPosition").toInt());
}

void SetFormPosition(QWidget* Form, TFormPosition Position) {
    Form->setProperty("FormPosition", int(Position));
}

bool FormIsSizeable(const QWidget* Form) {
    // The sizes differ as soon as one dimension does, so a form fixed only in width still counts
    // as sizeable.
    return Form->minimumSize() != Form->maximumSize() &&
           !(Form->windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
}

std::string GetFormPlacement(const QWidget* Form) {
    try {
        std::string state;
        // Maximised wins over the position setting: a centred form saved while maximised comes
        // back as poDesigned.
        if (Form->isMaximized())
            state = "M";
        else
            switch (FormPosition(Form)) {
                case TFormPosition::poScreenCenter:
                    state = "SC";
                    break;
                case TFormPosition::poDesktopCenter:
                    state = "DC";
                    break;
                default:
                    state = "D";
            }
        const QRect r =
            Form->isMaximized() || Form->isMinimized() ? Form->normalGeometry() : Form->geometry();
        return "State:" + state + " L:" + IntToStr(r.left()) + " T:" + IntToStr(r.top()) +
               " W:" + IntToStr(r.width()) + " H:" + IntToStr(r.height());
    } catch (...) {
        // SetFormPlacement ignores an empty text, so a form that could not be read here is left as
        // it stands on restore.
        return "";
    }
}

void SetFormPlacement(QWidget* Form, const std::string& Text) {
    if (Trim(Text).empty()) return;
    SetFormPosition(Form, TFormPosition::poDesigned);
    auto item = [&](const char* name, int32_t& value) {
        // A field that does not parse gives false, and the rectangle then keeps the form's present
        // value for it.
        return TryStrToInt(GetPrefixedField(Text, name, ' '), value);
    };
    QRect r = Form->geometry();
    int32_t v;
    if (item("L:", v)) r.moveLeft(v);
    if (item("T:", v)) r.moveTop(v);
    if (FormIsSizeable(Form)) {
        if (item("W:", v)) r.setWidth(v);
        if (item("H:", v)) r.setHeight(v);
    }
    const std::string state = GetPrefixedField(Text, "State:", ' ');
    // The rectangle is the restored one also for a maximised form.
    Form->setWindowState(Form->windowState() & ~Qt::WindowMaximized);
    // Set while the form is not maximised, so that this becomes its normal geometry, the one
    // GetFormPlacement reads; maximising has to come after it.
    Form->setGeometry(r);
    if (SameText(state, "M")) {
        Form->setWindowState(Form->windowState() | Qt::WindowMaximized);
        return;
    }
    if (SameText(state, "SC") || SameText(state, "DC")) {
        SetFormPosition(Form, SameText(state, "SC") ? TFormPosition::poScreenCenter
                                                    : TFormPosition::poDesktopCenter);
        QScreen* s = Form->screen() ? Form->screen() : QGuiApplication::primaryScreen();
        const QRect area = SameText(state, "SC") ? s->geometry() : s->virtualGeometry();
        // Centring replaces L and T but uses the size set above: an 800 x 600 form on a 1920 x
        // 1080 screen at 0,0 goes to 560,240.
        Form->move(area.x() + (area.width() - Form->width()) / 2,
                   area.y() + (area.height() - Form->height()) / 2);
    }
}

namespace {
std::vector<QWidget*> NamedForms() {
    std::vector<QWidget*> forms;
    // Hidden windows are in this list too. Two forms with the same name would share one key in the
    // options.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!w->objectName().isEmpty()) forms.push_back(w);
    return forms;
}
}  // namespace

void SaveFormPlacements(TOptionsList& Options) {
    for (QWidget* f : NamedForms())
        Options.SetItems("Window_" + f->objectName().toStdString(), GetFormPlacement(f));
}

void RestoreFormPlacements(TOptionsList& Options) {
    static bool restored = false;
    if (restored) return;
    // Set before the work, so a failure does not lead to a second attempt. The flag is one for the
    // whole process, whichever options list is passed, and forms created after the first call are
    // not restored here.
    restored = true;
    for (QWidget* f : NamedForms()) {
        try {
            SetFormPlacement(f, Options.Items("Window_" + f->objectName().toStdString()));
        } catch (...) {}
    }
}

void SaveTreeColumns(TOptionsList& List, QHeaderView* Header, const std::string& OrderKey,
                     const std::string& WidthKey) {
    try {
        TStringList order, widths;
        for (int i = 0; i < Header->count(); ++i) {
            const int c = Header->logicalIndex(i);
            const bool hidden = Header->isSectionHidden(c);
            int width = Header->sectionSize(c);
            if (hidden) {
                // Qt reports a hidden column as 0 wide; its width is kept for
                // when it is shown again.
                const QSignalBlocker block(Header);
                Header->showSection(c);
                width = Header->sectionSize(c);
                Header->hideSection(c);
            }
            // Counting from one lets column 0 carry a sign too. Columns displayed as 2, 0, 1 with
            // column 0 hidden give "3,-1,2".
            order.Add(IntToStr(hidden ? -(c + 1) : c + 1));
            widths.Add(IntToStr(width));
        }
        // Both texts are stored only after the loop, so an exception while reading the header
        // leaves the stored layout untouched.
        List.SetItems(OrderKey, order.CommaText());
        List.SetItems(WidthKey, widths.CommaText());
    } catch (...) {}
}

void LoadTreeColumns(const TOptionsList& List, QHeaderView* Header, const std::string& OrderKey,
                     const std::string& WidthKey) {
    TStringList order, widths;
    order.SetCommaText(List.Items(OrderKey));
    widths.SetCommaText(List.Items(WidthKey));
    for (int p = 0; p < order.Count(); ++p) {
        int32_t entry;
        if (!TryStrToInt(order.Strings(p), entry)) return;  // the rest is not trusted
        const int c = std::abs(entry) - 1;
        // Entries for columns the tree no longer has are passed over.
        if (c < 0 || c >= Header->count() || p >= Header->count()) continue;
        // Positions are filled from the left, so each move leaves those before p in place. With
        // "3,-1,2" on columns 0, 1, 2, the first move gives 2, 0, 1 and the other two entries are
        // already where they belong.
        Header->moveSection(Header->visualIndex(c), p);
        if (entry < 0) Header->hideSection(c);
        if (p < widths.Count() && Header->sectionResizeMode(c) == QHeaderView::Interactive) {
            int32_t w;
            if (!TryStrToInt(widths.Strings(p), w)) return;
            // This works for a column just hidden as well: Qt keeps the size and uses it when the
            // column is shown again.
            if (w > 0) Header->resizeSection(c, w);
        }
    }
}

TColor QColorToTColor(const QColor& C) {
    return RGBColor(C.red(), C.green(), C.blue());
}

void ApplyTabVisibility(const std::string& Prefix, TTBYTabControl* TabControl,
                        const std::function<bool(const std::string& Key)>& IsVisible) {
    for (int i = 0; i < TabControl->GetPageCount(); ++i) {
        TTBYTabSheet* page = TabControl->GetPage(i);
        // The key contains the caption, so a tab whose caption changes is asked about under a
        // different key.
        page->SetTabVisible(IsVisible(Prefix + page->TabCaption().toStdString()));
    }
    TabControl->SetActiveTabIndex(0);
}
