/*
 * Ties form controls to profile keys through table rows that name a key, a control and a rule.
 * LoadBinding shows the stored value, then reads the control back through BindingValue and keeps
 * that reading as a property on the control itself. SaveBinding reads the control again and writes
 * only when the two readings differ. The rule decides both the widget type expected and the
 * conversion between stored bytes and shown text, so ShowBinding and BindingValue must stay mirror
 * images of each other for each rule.
 */
#include "desktop/editors/classic/unitClassicEditorBinding.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTextEdit>
#include <optional>

#include "base/browser/unitEmbeddedBrowser.h"
#include "base/controls/unitStdMessages.h"
#include "base/unitShellOpen.h"
#include "base/unitStrUtils.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitProfile.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Multi-line boxes give "\n"; a value stored with CR LF gets them back, so
// an unchanged text is saved as it was.
constexpr const char* kCrLfProperty = "mvCrLf";
// The value a bound control showed when it was loaded, in stored form.
constexpr const char* kLoadedProperty = "mvLoadedValue";
// Marks the list items added to show a stored value the list lacks; the
// next load takes them away again.
constexpr int kUnlistedRole = Qt::UserRole + 1;

// The CodePage rule reads the stored bytes in the system's ANSI code page, the other rules as
// UTF-8. Encode must make the same choice, or an edited value would be written in another encoding
// than the next load expects.
QString Decode(TBindRule Rule, const std::string& Value) {
    if (Rule == TBindRule::CodePage)
        return QString::fromStdU16String(StringToWideCP(Value, GetACP()));
    return QString::fromStdU16String(UTF8ToWideString(Value));
}

std::string Encode(TBindRule Rule, const QString& Text) {
    if (Rule == TBindRule::CodePage) return WideToStringCP(Text.toStdU16String(), GetACP());
    return WideStringToUTF8(Text.toStdU16String());
}

// The type of the widget, not the rule, selects the branch; a widget of another type is left
// untouched.
void SetText(QWidget* c, const QString& t) {
    if (auto* e = qobject_cast<QLineEdit*>(c)) {
        e->setText(t);
        // Brings the start of a text wider than the box into view, since setText leaves the cursor
        // at the end.
        e->setCursorPosition(0);
    } else if (auto* m = qobject_cast<QPlainTextEdit*>(c)) {
        // Set on every load, also to false, so that a flag from an earlier value cannot add CRs to
        // a text that has none. One CR LF is enough to set it: "a\r\nb\nc" reads back with CR LF
        // at both breaks, but is written that way only after an edit.
        m->setProperty(kCrLfProperty, t.contains("\r\n"));
        QString plain = t;
        m->setPlainText(plain.replace("\r\n", "\n"));
    } else if (auto* r = qobject_cast<QTextEdit*>(c)) {
        r->setProperty(kCrLfProperty, t.contains("\r\n"));
        QString plain = t;
        r->setPlainText(plain.replace("\r\n", "\n"));
    } else if (auto* cb = qobject_cast<QComboBox*>(c)) {
        cb->setEditText(t);
    }
}

// Gives -1 when no item matches; ShowBinding relies on that to tell listed values from unlisted
// ones.
int FindExact(QComboBox* cb, const QString& t) {
    return cb->findText(t, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

QListWidgetItem* FindItem(QListWidget* l, const QString& t) {
    for (int i = 0; i < l->count(); ++i)
        if (l->item(i)->text() == t) return l->item(i);
    return nullptr;
}

// Passing the list to the constructor appends the item and makes the list its owner.
QListWidgetItem* AddChecked(QListWidget* l, const QString& t) {
    auto* it = new QListWidgetItem(t, l);
    it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
    it->setCheckState(Qt::Checked);
    return it;
}

// The order is that of the list, not of the stored value: "German,English" comes back as
// "English,German" if the list has English first. The reading taken at load has the same order, so
// this alone does not count as a change.
QString CheckedItems(QListWidget* l) {
    QStringList out;
    for (int i = 0; i < l->count(); ++i)
        if (l->item(i)->checkState() == Qt::Checked) out << l->item(i)->text();
    return out.join(',');
}

// Pairs of button name and stored value, used for reading the buttons. The ExpireBasedOn case of
// ShowBinding spells out the same pairs, so a change here must be made there too.
constexpr const char* kExpireButtons[][2] = {
    {"rbDays", "Days"}, {"rbUses", "Uses"}, {"rbEitherOr", "Either/Or"}};

}  // namespace

// Undoes what SetText did to line breaks: with the flag set, each "\n" of a multi-line box becomes
// "\r\n" again. Line edits and combo boxes return early because they carry no such flag.
QString ControlText(QWidget* c) {
    if (auto* e = qobject_cast<QLineEdit*>(c)) return e->text();
    QString t;
    bool crlf = false;
    if (auto* m = qobject_cast<QPlainTextEdit*>(c)) {
        t = m->toPlainText();
        crlf = m->property(kCrLfProperty).toBool();
    } else if (auto* r = qobject_cast<QTextEdit*>(c)) {
        t = r->toPlainText();
        crlf = r->property(kCrLfProperty).toBool();
    } else if (auto* cb = qobject_cast<QComboBox*>(c)) {
        return cb->currentText();
    }
    return crlf ? t.replace("\n", "\r\n") : t;
}

namespace {
// Fills the control without recording anything. False means that the control is missing, has the
// wrong type for the rule, or was given a value it did not know.
bool ShowBinding(QWidget* Form, const TBinding& Row, const TOptionsList& Profile) {
    QWidget* c = Form->findChild<QWidget*>(Row.Control);
    if (!c) return false;
    const std::string stored = Profile.Items(Row.Key);
    const QString text = Decode(Row.Rule, stored);
    using enum TBindRule;
    switch (Row.Rule) {
        case Text:
        case Unicode:
        case CodePage:
        case EditableList:
            SetText(c, text);
            return true;
        case ListOrNone:
        case ListOrFirst:
        case ListBlankFirst:
        case Currency:
        case Country: {
            auto* cb = qobject_cast<QComboBox*>(c);
            if (!cb) return false;
            // Runs from the end because removeItem shifts the later indexes. It must come before
            // the search, or an item added for the previous profile would pass as a regular one.
            for (int k = cb->count() - 1; k >= 0; --k)
                if (cb->itemData(k, kUnlistedRole).toBool()) cb->removeItem(k);
            int i = FindExact(cb, text);
            // Only a country gets a second try, through its alternative spellings. The list then
            // shows the main name and the reading kept at load is that name too, so the stored
            // spelling survives until the user picks another country.
            if (i < 0 && Row.Rule == Country) {
                const std::string name = MatchCountrySpelling(stored, ListVars.get());
                if (!name.empty()) i = FindExact(cb, QString::fromStdString(name));
            }
            // Taken before the next steps, which may set i to the first item or to an added one
            // and would hide that the value was not found.
            const bool listed = i >= 0;
            // An empty value selects the first item under these two rules; under the others i
            // stays -1 and the box shows no selection.
            if (i < 0 && stored.empty() &&
                (Row.Rule == ListOrFirst || Row.Rule == ListBlankFirst) && cb->count() > 0)
                i = 0;
            // A value the list lacks (a newer PAD type, another spelling) is
            // shown as it is, so that the form neither hides nor replaces it.
            if (i < 0 && !stored.empty()) {
                cb->addItem(text);
                i = cb->count() - 1;
                cb->setItemData(i, true, kUnlistedRole);
            }
            cb->setCurrentIndex(i);
            // An empty value counts as known even when nothing could be selected for it.
            return listed || stored.empty();
        }
        case OSCheckList:
        case LanguageList: {
            auto* l = qobject_cast<QListWidget*>(c);
            if (!l) return false;
            // takeItem hands the item over to the caller, so it has to be deleted here.
            for (int i = l->count() - 1; i >= 0; --i)
                if (l->item(i)->data(kUnlistedRole).toBool()) delete l->takeItem(i);
            for (int i = 0; i < l->count(); ++i) l->item(i)->setCheckState(Qt::Unchecked);
            // No stored language means the first one in the list is checked. Since LoadBinding
            // records that state as loaded, the key stays empty until the user alters the checks.
            std::vector<std::string> entries = SplitCommaList(stored);
            if (entries.empty() && Row.Rule == LanguageList && l->count() > 0)
                entries.push_back(l->item(0)->text().toStdString());
            bool all = true;
            for (const std::string& e : entries) {
                // An unlisted entry that occurs twice is added once: the second time FindItem
                // finds the item just added.
                const QString q = QString::fromStdString(e);
                if (QListWidgetItem* it = FindItem(l, q))
                    it->setCheckState(Qt::Checked);
                else {
                    // An entry the list lacks is shown checked rather than
                    // dropped; only the language list counts it as known.
                    AddChecked(l, q)->setData(kUnlistedRole, true);
                    all = all && Row.Rule == LanguageList;
                }
            }
            return all;
        }
        case CheckYN:
        case CheckYNExact:
        case CheckBool: {
            auto* b = qobject_cast<QCheckBox*>(c);
            if (!b) return false;
            bool on = false;
            // CheckYN takes "y" in either case, CheckYNExact only a capital "Y"; any other text,
            // "Yes" included, leaves the box clear.
            if (Row.Rule == CheckYN) on = SameText(stored, "y");
            if (Row.Rule == CheckYNExact) on = stored == "Y";
            if (Row.Rule == CheckBool) on = Profile.GetBool(Row.Key);
            b->setChecked(on);
            return true;
        }
        case ExpireBasedOn: {
            // Any value but the two named ones, an empty one included, falls back to the days
            // button.
            const char* chosen = stored == "Uses"        ? "rbUses"
                                 : stored == "Either/Or" ? "rbEitherOr"
                                                         : "rbDays";
            if (auto* rb = Form->findChild<QRadioButton*>(chosen)) rb->setChecked(true);
            return true;
        }
        case Categories: {
            auto* l = qobject_cast<QListWidget*>(c);
            if (!l) return false;
            // The whole list is rebuilt from the value, so nothing from an earlier load remains.
            l->clear();
            for (const std::string& cat : SplitCategories(stored))
                l->addItem(QString::fromStdString(cat));
            return true;
        }
    }
    return false;
}
}  // namespace

// The reading is taken after the control is filled and not from the stored text, because a control
// may change what it is given, for instance cut it to its maximum length. It is taken for unlisted
// values as well; only a missing or mistyped control gets none.
bool LoadBinding(QWidget* Form, const TBinding& Row, const TOptionsList& Profile) {
    const bool shown = ShowBinding(Form, Row, Profile);
    if (QWidget* c = Form->findChild<QWidget*>(Row.Control))
        if (const std::optional<std::string> v = BindingValue(Form, Row))
            c->setProperty(kLoadedProperty, QByteArray::fromStdString(*v));
    return shown;
}

// What the row's control holds, in the form the key stores; nullopt when
// the control is missing.
std::optional<std::string> BindingValue(QWidget* Form, const TBinding& Row) {
    QWidget* c = Form->findChild<QWidget*>(Row.Control);
    if (!c) return std::nullopt;
    using enum TBindRule;
    std::string value;
    switch (Row.Rule) {
        case Text:
        case Unicode:
        case CodePage:
        case EditableList:
            // Needs the same rule as the Decode call at load, so that bytes and text convert both
            // ways alike.
            value = Encode(Row.Rule, ControlText(c));
            break;
        case ListOrNone:
        case ListOrFirst:
        case Currency:
        case Country:
        case ListBlankFirst: {
            auto* cb = qobject_cast<QComboBox*>(c);
            if (!cb) return std::nullopt;
            const int i = cb->currentIndex();
            // Under ListBlankFirst item 0 stands for "nothing chosen" and gives an empty value, as
            // index -1 does under all these rules.
            if (i >= (Row.Rule == ListBlankFirst ? 1 : 0))
                value = Encode(Row.Rule, cb->itemText(i));
            break;
        }
        case OSCheckList:
        case LanguageList:
        case Categories: {
            auto* l = qobject_cast<QListWidget*>(c);
            if (!l) return std::nullopt;
            // Every item counts here, checked or not. The separator becomes a comma: "Games;Tools"
            // is read back as "Games,Tools".
            if (Row.Rule == Categories) {
                QStringList all;
                for (int i = 0; i < l->count(); ++i) all << l->item(i)->text();
                value = all.join(',').toStdString();
            } else {
                value = CheckedItems(l).toStdString();
            }
            break;
        }
        case CheckYN:
        case CheckYNExact:
        case CheckBool: {
            auto* b = qobject_cast<QCheckBox*>(c);
            if (!b) return std::nullopt;
            // These words only serve the comparison and the test in SaveBinding, which stores the
            // state through SetBool.
            if (Row.Rule == CheckBool)
                value = b->isChecked() ? "TRUE" : "FALSE";
            else
                value = b->isChecked() ? "Y" : "N";
            break;
        }
        case ExpireBasedOn:
            // Stands when none of the buttons is found checked, matching the fallback used at
            // load.
            value = "Days";
            for (const auto& [name, caption] : kExpireButtons)
                if (auto* rb = Form->findChild<QRadioButton*>(name); rb && rb->isChecked())
                    value = caption;
            break;
    }
    return value;
}

// A control that is missing or of the wrong type counts as unchanged, so its key is never
// overwritten with an empty value.
bool BindingChanged(QWidget* Form, const TBinding& Row) {
    QWidget* c = Form->findChild<QWidget*>(Row.Control);
    const std::optional<std::string> now = BindingValue(Form, Row);
    if (!c || !now) return false;
    const QVariant loaded = c->property(kLoadedProperty);
    return !loaded.isValid() || loaded.toByteArray().toStdString() != *now;
}

void SaveBinding(QWidget* Form, const TBinding& Row, TOptionsList& Profile) {
    // A control the user left as it was loaded writes nothing: the stored
    // value stays exactly as it was, even where the control cannot show it
    // (a text longer than the box, a list the control orders its own way).
    if (!BindingChanged(Form, Row)) return;
    // Can be dereferenced below without a test: BindingChanged returned true, which it does only
    // when BindingValue gave a value.
    const std::optional<std::string> value = BindingValue(Form, Row);
    if (Row.Rule == TBindRule::CheckBool)
        Profile.SetBool(Row.Key, *value == "TRUE");
    else
        Profile.SetItems(Row.Key, *value);
}

// The results of the single rows are dropped: an unlisted value or a missing control does not stop
// the rest from loading.
void LoadBindings(QWidget* Form, std::span<const TBinding> Rows, const TOptionsList& Profile) {
    for (const TBinding& row : Rows) LoadBinding(Form, row, Profile);
}

void SaveBindings(QWidget* Form, std::span<const TBinding> Rows, TOptionsList& Profile) {
    for (const TBinding& row : Rows) SaveBinding(Form, row, Profile);
}

void BrowseProfileAddress(QWidget* Owner, const std::string& Address) {
    // A copy, since ExpandVarilexPath writes its result into the variable.
    std::string address = Address;
    if (Trim(address).empty()) return;
    // Expansion comes before the check, so that the address judged is the very one that gets
    // opened. Without an active profile the text is used as typed.
    if (ActiveProfile) ActiveProfile->ExpandVarilexPath(address, "", "", "", address);
    if (!IsWebOrMailAddress(address)) {
        ShowWarning(Owner,
                    "Cannot open \"" + address +
                        "\"\r\nOnly web (http, https) and mail addresses can be opened.",
                    "Close");
        return;
    }
    TEmbeddedBrowser::OpenOutside(QUrl(QString::fromStdString(address)));
}
