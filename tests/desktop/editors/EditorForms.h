// What the tests of the open editors share: the lists the classic forms
// fill their choices from, and a value typed into the field tree.
#pragma once

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <memory>
#include <string>

#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/editors/profile/unitDlgProfileEditor.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/ShippedNameSpace.h"

namespace editortest {

// The shipped field names and the category, state and list-variable lists,
// loaded as the program's start-up loads them.
inline void LoadFormLists() {
    testsupport::LoadShippedNameSpace();
    CategoriesList = std::make_unique<TStringList>();
    LoadStringListByPathID(*CategoriesList, 19, false);
    StateShortList = std::make_unique<TStringList>();
    LoadStringListByPathID(*StateShortList, 13, false);
    ListVars = std::make_unique<TMultiOptions>();
    LoadMOByPathID(*ListVars, 23, false);
}

// Types Text into the Value cell of the field Key, as a user would, and
// waits until Enter has stored it.
inline void TypeValue(TfrmProfileEditor* f, const std::string& Key, const QString& Text) {
    ASSERT_TRUE(f->GotoField(Key));
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return f->IsEditing(); }));
    QLineEdit* edit = f->OpenEditorWidget();
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    edit->insert(Text);
    QTest::keyClick(edit, Qt::Key_Return);
    TEditorNode* n = f->Hierarchy()->FindField(Key);
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return f->Model()->ValueText(n->Rec) == Text; }));
}

}  // namespace editortest
