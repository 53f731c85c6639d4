// Pictures of every control in every theme, for people to look at.
#include <gtest/gtest.h>

#include <QPainter>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include "Helpers.h"
#include "base/controls/TBYButtons.h"
#include "base/controls/TBYControls.h"
#include "tests/support/QtTestSupport.h"

namespace {

// One form with each control in its usual states.
class Gallery : public TTBYPanel {
public:
    Gallery() {
        resize(560, 330);
        SetUseDockBackground(true);
        SetBevelOuter(TBevelCut::bvNone);
        auto* group = new TTBYPanel(this);
        group->SetCaption("Framed controls");
        group->setGeometry(8, 8, 260, 200);
        auto* edit = new TTBYEdit(group);
        edit->setText("Normal edit");
        edit->setGeometry(10, 22, 115, 22);
        hotEdit = new TTBYEdit(group);
        hotEdit->setText("Hot edit");
        hotEdit->setGeometry(135, 22, 115, 22);
        auto* disabled = new TTBYEdit(group);
        disabled->setText("Disabled");
        disabled->setEnabled(false);
        disabled->setGeometry(10, 50, 115, 22);
        auto* spin = new TTBYSpinEdit(group);
        spin->setValue(42);
        spin->setGeometry(135, 50, 115, 22);
        auto* combo = new TTBYComboBox(group);
        combo->addItems({"Combo box", "Second"});
        combo->setGeometry(10, 78, 115, 22);
        auto* editable = new TTBYComboBox(group);
        editable->setEditable(true);
        editable->addItem("Editable");
        editable->setGeometry(135, 78, 115, 22);
        auto* memo = new TTBYMemo(group);
        memo->setPlainText("Memo line one\nline two");
        memo->setGeometry(10, 106, 115, 84);
        auto* list = new TTBYCheckListBox(group);
        list->AddItem("Checked", true);
        list->AddItem("Unchecked", false);
        list->addItem("Plain item");
        list->setGeometry(135, 106, 115, 84);

        auto* simple = new TTBYPanel(this);
        simple->SetCaption("Simple controls");
        simple->setGeometry(276, 8, 276, 200);
        auto* check = new TTBYCheckBox(simple);
        check->setText("Checked box");
        check->setChecked(true);
        check->setGeometry(10, 22, 120, 20);
        auto* uncheck = new TTBYCheckBox(simple);
        uncheck->setText("Disabled box");
        uncheck->setEnabled(false);
        uncheck->setGeometry(140, 22, 125, 20);
        auto* radios = new TTBYRadioGroup(simple);
        radios->SetCaption("Radio group");
        radios->setGeometry(10, 46, 256, 62);
        radios->SetItems({"First", "Second", "Third", "Fourth"});
        radios->SetColumns(2);
        radios->SetItemIndex(1);
        auto* ok = new TTBYButton(simple);
        ok->setText("Button");
        ok->setGeometry(10, 116, 75, 25);
        hotButton = new TTBYButton(simple);
        hotButton->setText("Hot");
        hotButton->setGeometry(95, 116, 75, 25);
        auto* off = new TTBYButton(simple);
        off->setText("Disabled");
        off->setEnabled(false);
        off->setGeometry(180, 116, 75, 25);
        auto* bar = new TTBYPanel(simple);
        bar->SetProgressMode(TTBYProgressMode::prHorizontal);
        bar->SetBevelOuter(TBevelCut::bvLowered);
        bar->SetProgressMax(100);
        bar->SetProgressPos(60);
        bar->setGeometry(10, 150, 256, 18);
        auto* transparent = new TTBYTransparentPanel(simple);
        transparent->Caption = "Transparent";
        transparent->setGeometry(10, 172, 256, 24);

        auto* tree = new QTreeView(this);
        auto* model = new QStandardItemModel(2, 3, tree);
        model->setHorizontalHeaderLabels({"Product", "Version", "Date"});
        model->setItem(0, 0, new QStandardItem("Mervantis"));
        model->setItem(0, 1, new QStandardItem("4.0"));
        tree->setModel(model);
        tree->setHeader(new TTBYHeaderView(Qt::Horizontal, tree));
        tree->setGeometry(8, 216, 400, 106);
        auto* split = new TTBYSplitter(Qt::Horizontal, this);
        split->addWidget(new QWidget);
        split->addWidget(new QWidget);
        split->setHandleWidth(6);
        split->setGeometry(416, 216, 136, 106);
    }
    TTBYEdit* hotEdit;
    TTBYButton* hotButton;
};

}  // namespace

TEST(Screens, EveryControlInEveryTheme) {
    std::vector<std::pair<std::string, bool>> looks;
    for (const std::string& t : TBXThemeNames()) looks.emplace_back(t, true);
    looks.emplace_back("Default", false);  // the classic regime
    for (const auto& [theme, styles] : looks) {
        ThemeScope scope(theme, styles);
        Gallery g;
        g.show();
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(g.hotEdit, &enter);
        QApplication::sendEvent(g.hotButton, &enter);
        const QImage img = g.grab().toImage();
        // The background of the form is the theme's.
        const QColor face = img.pixelColor(2, 212);
        if (theme != "Default") {
            QImage dock(1, 330, QImage::Format_RGB32);
            QPainter p(&dock);
            CurrentTBXTheme().PaintDock(p, QRect(0, 0, 1, 330));
            p.end();
            const bool dockMetric = CurrentTBXTheme().GetBooleanMetrics(5);
            const QColor expected =
                dockMetric ? dock.pixelColor(0, 212) : CurrentTBXTheme().GetViewColor(tvtToolbar);
            EXPECT_EQ(face, expected) << theme;
        }
        qtsupport::SaveScreen(
            &g, QString::fromStdString("controls-" + theme + (styles ? "" : "-classic")));
    }
}
