/*
 * Compares two profiles and asks the user whether the new values may replace the old ones.
 * BuildProfileChangeRows finds the differing keys without needing a window; ShowProfileChanges
 * puts them into a modal dialog, restores the column layout before it runs and stores it
 * afterwards. Neither profile is changed here: the overwriting is up to the caller, who acts on
 * the returned answer.
 */
#include "desktop/editors/dialogs/unitDlgProfileChanges.h"
#include "desktop/editors/dialogs/unitDialogMinimize.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <unordered_set>

#include "base/controls/unitTypeAhead.h"
#include "desktop/core/unitWindowLayouts.h"
#include "desktop/engine/widgets/unitLayoutTargets.h"

std::vector<TProfileChangeRow> BuildProfileChangeRows(const TStrings& FieldList,
                                                      const TOptionsList& OldProfile,
                                                      const TOptionsList& NewProfile) {
    std::vector<TProfileChangeRow> rows;
    std::unordered_set<std::string> seen, listed;
    const auto add = [&](const std::string& Key) {
        const std::string before = OldProfile.Items(Key), after = NewProfile.Items(Key);
        // Insert reports false for a key that already has a row, so a field listed twice, or a
        // description met in both profiles, is shown once.
        if (before == after || !seen.insert(Key).second) return;
        rows.push_back({Key, before, after});
    };
    for (int i = 0; i < FieldList.Count(); ++i) {
        const std::string name = FieldList.Names(i);
        if (name.empty()) continue;
        listed.insert(name);
        if (name != "Velocast/Company_UIN") add(name);
    }
    constexpr std::string_view kDescriptions = "Program_Descriptions/";
    // Both profiles are walked because a description may exist in just one of them: an added one
    // is found only in the new profile, a removed one only in the old.
    for (const TOptionsList* profile : {&OldProfile, &NewProfile})
        for (int i = 0; i < profile->Count(); ++i) {
            const std::string name = profile->Names(i);
            // Compares the first 21 characters; a name shorter than the prefix simply counts as
            // different.
            if (name.compare(0, kDescriptions.size(), kDescriptions) == 0 && !listed.count(name))
                add(name);
        }
    // Byte order puts upper case before lower case, "Zip" before "author". Keys are unique by now,
    // so no two rows tie.
    std::stable_sort(
        rows.begin(), rows.end(),
        [](const TProfileChangeRow& a, const TProfileChangeRow& b) { return a.Key < b.Key; });
    return rows;
}

TdlgProfileChanges::TdlgProfileChanges(QWidget* Owner) : QDialog(Owner) {
    setObjectName("dlgProfileChanges");
    resize(750, 570);
    FModel = new QStandardItemModel(0, 3, this);
    FModel->setHorizontalHeaderLabels({"Key", "Old Value", "New Value"});
    vtList = new QTreeView(this);
    vtList->setObjectName("vtList");
    vtList->setAccessibleName("Changed fields");
    vtList->setModel(FModel);
    vtList->setRootIsDecorated(false);
    vtList->setUniformRowHeights(true);
    vtList->setSelectionBehavior(QAbstractItemView::SelectRows);
    vtList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    vtList->setAlternatingRowColors(true);
    // The user may drag columns into another order; ShowProfileChanges keeps that order along with
    // the widths.
    vtList->header()->setSectionsMovable(true);
    vtList->header()->setStretchLastSection(true);
    vtList->setColumnWidth(0, 298);
    vtList->setColumnWidth(1, 220);
    vtList->setColumnWidth(2, 220);
    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // OK overrides the stored profile: it waits until the list could be
    // read; Cancel and Esc are taken at once.
    TAnswerGuard::Guard(this, [this] { return btnCancel; });
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(btnOK);
    bottom->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(vtList, 1);
    layout->addLayout(bottom);
}

void TdlgProfileChanges::SetRows(const std::vector<TProfileChangeRow>& Rows) {
    // Removes only the rows. The model's clear() would take the header labels with them.
    FModel->removeRows(0, FModel->rowCount());
    for (const TProfileChangeRow& r : Rows) {
        QList<QStandardItem*> items;
        for (const std::string* text : {&r.Key, &r.OldValue, &r.NewValue}) {
            // The values are profile text (UTF-8); the key is shown as it stands.
            auto* item = new QStandardItem(QString::fromUtf8(*text));
            // Lets a value too long for its column be read in full.
            item->setToolTip(item->text());
            items.push_back(item);
        }
        // The model takes ownership of the items.
        FModel->appendRow(items);
    }
}

// Gets Enter only when the focused child has not used it, and then accepts without going through
// btnOK.
void TdlgProfileChanges::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(Event);  // Esc rejects
}

bool ShowProfileChanges(const std::string& Caption, const TStrings& FieldList,
                        const TOptionsList& OldProfile, const TOptionsList& NewProfile) {
    // An exception from any step, even from storing the columns after OK, is shown and answered
    // with false, so the caller takes a failed run for a Cancel.
    try {
        TdlgProfileChanges dialog(QApplication::activeWindow());
        dialog.setWindowTitle(QString::fromUtf8(Caption));
        dialog.SetRows(BuildProfileChangeRows(FieldList, OldProfile, NewProfile));
        TQtColumnTarget columns(dialog.vtList->header());
        // The stored layout is applied after the constructor's default widths, which therefore
        // serve as the starting point.
        LoadTreeColumnsFromConfig(columns, "ProfileChanges List Order",
                                  "ProfileChanges List Width");
        const bool accepted = dialog.exec() == QDialog::Accepted;
        // Done after Cancel too: the column layout is no part of the answer.
        SaveTreeColumnsToConfig(columns, "ProfileChanges List Order", "ProfileChanges List Width");
        return accepted;
    } catch (const std::exception& e) {
        QMessageBox::warning(nullptr, "Mervantis", QString::fromUtf8(e.what()));
        return false;
    }
}

void TdlgProfileChanges::changeEvent(QEvent* Event) {
    MinimizeApplicationInstead(this, Event);
    QDialog::changeEvent(Event);
}
