// The program's own editors opened by a key and typed on at once, in a real
// X server, while a client of the accessibility bus reads the windows as a
// screen reader does: every letter reaches the field, and the editor's
// window is made and mapped once.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusVariant>
#include <QListWidget>
#include <QPlatformSurfaceEvent>
#include <QProcess>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/controls/unitGuiThread.h"
#include "base/controls/unitTypeAhead.h"
#include "base/unitLog.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/editors/profile/unitDlgProfileEditor.h"
#include "tests/support/TempFolder.h"
#include "tests/typeahead/XServer.h"

namespace {

using xtest::Settle;
using xtest::TTypist;
using xtest::Until;

// The X server of the typed-ahead tests, the editors' data (the field tree
// the build generated) and the accessibility of the program turned on over
// the bus, as a desktop does when a screen reader starts.
class TEditorsEnvironment : public xtest::XServerEnvironment {
public:
    void SetUp() override {
        // The editor's information pane starts the web engine, which wants
        // its settings before the application exists.
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        XServerEnvironment::SetUp();
        if (::testing::Test::HasFatalFailure()) return;
        InstallGuiDispatcher();
        InitLogs(FLogs.Path);
        CreateFixedLists();
        if (!MainOptions) MainOptions = std::make_unique<TOptionsList>();
        ExeFolder = std::string(MV_DATA_BUILD_DIR) + "/";
        LocalDataFolder = std::string(MV_DATA_BUILD_DIR) + "/";
        UserFolder = FUser.Path;
        std::filesystem::create_directories(FUser.Path + "Temp");
        AppName = "Mervantis";
        AppBuild = "100";
        QDBusInterface status("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                              QDBusConnection::sessionBus());
        status.call("Set", "org.a11y.Status", "IsEnabled", QVariant::fromValue(QDBusVariant(true)));
        ASSERT_TRUE(Until([] { return QAccessible::isActive(); }))
            << "the program's accessibility never came on";
    }
    void TearDown() override {
        UninstallGuiDispatcher();
        DoneLogs();
        XServerEnvironment::TearDown();
    }

private:
    testsupport::TTempFolder FUser{"mvuser"};
    testsupport::TTempFolder FLogs{"mvlogs"};
};

[[maybe_unused]] ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new TEditorsEnvironment);

TdlgProfileEditor* ShownEditor() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = dynamic_cast<TdlgProfileEditor*>(w); d && d->isVisible()) return d;
    return nullptr;
}

// Each native window made for a profile editor, and each map of one, as the
// X server tells the program (a window made again after it was shown maps
// twice: once as made, once made again).
class TEditorWindows : public QObject, public QAbstractNativeEventFilter {
public:
    TEditorWindows() {
        qApp->installEventFilter(this);
        qApp->installNativeEventFilter(this);
    }
    ~TEditorWindows() override { qApp->removeNativeEventFilter(this); }
    int Made = 0;
    int Mapped = 0;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() != QEvent::PlatformSurface ||
            static_cast<QPlatformSurfaceEvent*>(Event)->surfaceEventType() !=
                QPlatformSurfaceEvent::SurfaceCreated)
            return false;
        auto* window = qobject_cast<QWindow*>(Watched);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (window && dynamic_cast<TdlgProfileEditor*>(w) && w->windowHandle() == window) {
                ++Made;
                FIds.push_back(xcb_window_t(window->winId()));
                xtest::TKeyTrace::Instance().Note(
                    QString("the editor's window made: 0x%1 (surface %2)")
                        .arg(window->winId(), 0, 16)
                        .arg(int(window->surfaceType())));
            }
        return false;
    }
    bool nativeEventFilter(const QByteArray& Type, void* Message, qintptr*) override {
        if (Type != "xcb_generic_event_t") return false;
        auto* e = static_cast<xcb_generic_event_t*>(Message);
        if ((e->response_type & 0x7f) != XCB_MAP_NOTIFY) return false;
        const xcb_window_t id = static_cast<xcb_map_notify_event_t*>(Message)->window;
        if (std::find(FIds.begin(), FIds.end(), id) == FIds.end()) return false;
        ++Mapped;
        xtest::TKeyTrace::Instance().Note(
            QString("the editor's window mapped: 0x%1").arg(id, 0, 16));
        return false;
    }

private:
    std::vector<xcb_window_t> FIds;
};

// The list of companies, the focus on it: Insert opens the company editor
// on a new company at its name, as the program's Insert does.
class TCompanyList : public QWidget {
public:
    TCompanyList() {
        setWindowTitle("Companies and Products");
        auto* layout = new QVBoxLayout(this);
        List = new QListWidget(this);
        List->setAccessibleName("Companies and Products");
        List->addItems({"Osprey Labs", "Wren Tools"});
        List->setCurrentRow(0);
        layout->addWidget(List);
        auto* insert = new QShortcut(QKeySequence(Qt::Key_Insert), this);
        connect(insert, &QShortcut::activated, this, [this] {
            const TTypeAhead typeAhead;
            TCompany company;
            company.SetItems("Velocast/Company_UIN", "C-NEW");
            EditCompany(this, &company, 2, "Company_Info/Company_Name", "");
            ++Closed;
        });
        resize(400, 300);
    }
    QListWidget* List;
    int Closed = 0;  // editors Insert opened that have closed
};

void SettleTyping(TTypist& Typist) {
    ASSERT_TRUE(Until([&] { return Typist.Typed(); }));
    Settle();
    ASSERT_TRUE(Until([] { return !TTypeAhead::Active(); }));
    Settle();
}

class CompanyEditorTypedAhead : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        xtest::TKeyTrace::Instance().Clear();
        ASSERT_TRUE(xtest::SetLayout("us", "intl"));
        // The screen reader listens before the first key.
        FReader.setProcessChannelMode(QProcess::SeparateChannels);
        FReader.start(MV_SYSTEM_PYTHON3, {MV_SCREEN_READER, QCoreApplication::applicationName()});
        QByteArray said;
        ASSERT_TRUE(Until([&] {
            said += FReader.readAllStandardOutput();
            return said.contains("reading") || FReader.state() == QProcess::NotRunning;
        }));
        ASSERT_TRUE(said.contains("reading"))
            << "the accessibility client did not start: " << FReader.readAllStandardError().data();
    }
    void TearDown() override {
        FReader.kill();
        FReader.waitForFinished(testsupport::kEventDeadlineMs);
        Settle();
    }
    QProcess FReader;
};

// Insert, then the company's name typed on at once, many times over: every
// name whole, and one window made and mapped for each editor. A window
// made again after it was shown took the focus, handed it back to the list
// and then mapped anew, and a key typed in between was lost.
TEST_P(CompanyEditorTypedAhead, EveryLetterReachesTheNameAndTheWindowMapsOnce) {
    const int delay = GetParam();
    struct TName {
        QString Text;
        QStringList Keys;
    };
    const TName names[] = {
        {QString::fromUtf8("élève à pâte"),
         {"dead_acute", "e", "l", "dead_grave", "e", "v", "e", "space", "dead_grave", "a", "space",
          "p", "dead_circumflex", "a", "t", "e"}},
        {"Kestrel Works",
         {"shift+k", "e", "s", "t", "r", "e", "l", "space", "shift+w", "o", "r", "k", "s"}},
        {QString::fromUtf8("Crêpe"), {"shift+c", "r", "dead_circumflex", "e", "p", "e"}},
    };
    constexpr int kTimes = 12;
    TCompanyList list;
    for (const TName& name : names)
        for (int time = 1; time <= kTimes; ++time) {
            SCOPED_TRACE(name.Text.toStdString() + ", " + std::to_string(delay) + " ms a key, " +
                         std::to_string(time) + " of " + std::to_string(kTimes));
            xtest::TKeyTrace::Instance().Clear();
            ASSERT_TRUE(xtest::ShowActive(&list)) << xtest::KeyTrace();
            list.List->setFocus();
            const int closed = list.Closed;
            TEditorWindows windows;
            QString got;
            bool read = false;
            TTypist typist(QStringList{"Insert"} + name.Keys, delay);
            // The editor runs a loop of its own: it is read from there once
            // every key has gone where it goes, and closed.
            QTimer look;
            QObject::connect(&look, &QTimer::timeout, [&] {
                TdlgProfileEditor* d = ShownEditor();
                if (!d || !typist.Typed() || TTypeAhead::Active()) return;
                look.stop();
                SettleTyping(typist);
                TfrmProfileEditor* frame = d->frmProfileEditor;
                if (QLineEdit* field = frame->OpenEditorWidget())
                    got = field->text();
                else
                    got =
                        QString::fromStdString(d->CompanyCopy->Items("Company_Info/Company_Name"));
                read = true;
                d->Cancel();
            });
            look.start(5);
            ASSERT_TRUE(Until([&] { return list.Closed == closed + 1; })) << xtest::KeyTrace();
            ASSERT_TRUE(read) << xtest::KeyTrace();
            EXPECT_EQ(got, name.Text) << xtest::KeyTrace();
            EXPECT_EQ(windows.Made, 1) << "the editor's window was made again\n"
                                       << xtest::KeyTrace();
            EXPECT_EQ(windows.Mapped, 1) << xtest::KeyTrace();
            if (HasFailure()) return;
        }
}

INSTANTIATE_TEST_SUITE_P(MsAKey, CompanyEditorTypedAhead, ::testing::Values(5, 20, 60));

}  // namespace
