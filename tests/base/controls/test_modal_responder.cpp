// The responder and the modal watchdog every widget test stands on: a test
// whose dialog handler fails, or whose dialog nobody answers, fails naming
// the window and ends, instead of hanging in the dialog's exec() until ctest
// kills it. Such faulty tests exist only in a child run of this program
// (asked for by an environment variable); the test here reads its report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/support/Deadline.h"
#include "tests/support/EndWithParent.h"
#include "tests/support/QtTestSupport.h"

namespace {

constexpr const char* kFaultsVariable = "MV_MODAL_RESPONDER_FAULTS";

void Ask(const QString& Title, const QString& Text) {
    QMessageBox box(QMessageBox::Question, Title, Text, QMessageBox::Yes | QMessageBox::No);
    box.exec();
}

// A window that refuses every close, as one busy with its page does.
class TRefusingDialog : public QDialog {
public:
    TRefusingDialog() {
        setWindowTitle("Busy page");
        new QLabel("Loading the page", this);
    }
    void done(int) override {}
};

// ---- the child's faulty tests ----------------------------------------------------

void HandlerFails() {
    qtsupport::ModalResponder r;
    r.Then([](QWidget* w) { ASSERT_EQ(w->windowTitle().toStdString(), "Open file"); });
    r.Then([](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
    Ask("Delete company", "Delete the company and its products?");
    // What the product asks next, after the answer it did not get.
    Ask("Keep a backup", "Keep a copy of the deleted company?");
}

void NobodyAnswers() {
    qtsupport::ModalWatchdog::Install().SetDeadline(std::chrono::milliseconds(0));
    TRefusingDialog d;
    d.exec();
}

void HandlerLeavesItOpen() {
    qtsupport::ModalResponder r;
    r.Then([](QWidget*) {
        // Only now may the watchdog's deadline pass: the handler ran first.
        qtsupport::ModalWatchdog::Install().SetDeadline(std::chrono::milliseconds(0));
    });
    Ask("Replace file", "Replace the existing file?");
}

class TFaultCase : public ::testing::Test {
public:
    explicit TFaultCase(void (*Body)()) : FBody(Body) {}
    void TestBody() override {
        FBody();
        qtsupport::ModalWatchdog::Install().SetDeadline(testsupport::kEventDeadline);
    }

private:
    void (*FBody)();
};

struct TFault {
    const char* Name;
    void (*Body)();
};
constexpr TFault kFaults[] = {
    {"HandlerFails", HandlerFails},
    {"NobodyAnswers", NobodyAnswers},
    {"HandlerLeavesItOpen", HandlerLeavesItOpen},
};

[[maybe_unused]] const bool kFaultsRegistered = [] {
    if (!std::getenv(kFaultsVariable)) return false;
    for (const TFault& f : kFaults)
        ::testing::RegisterTest(
            "ModalResponderFaults", f.Name, nullptr, nullptr, __FILE__, __LINE__,
            [body = f.Body]() -> ::testing::Test* { return new TFaultCase(body); });
    return true;
}();

// ---- the test ---------------------------------------------------------------------

TEST(ModalResponder, AFailedOrUnansweredDialogFailsItsTestNamingTheWindowAndEnds) {
    if (std::getenv(kFaultsVariable)) GTEST_SKIP() << "the child run";
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({"--gtest_filter=ModalResponderFaults.*"});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kFaultsVariable, "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setChildProcessModifier([parent = ::getpid()] { testsupport::EndWithParent(parent); });
    child.start();
    ASSERT_TRUE(child.waitForStarted(testsupport::kEventDeadlineMs));
    ASSERT_TRUE(child.waitForFinished(testsupport::kEventDeadlineMs))
        << "the faulty tests still wait for their dialogs:\n"
        << child.readAll().toStdString();
    const std::string report = child.readAll().toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << report;
    EXPECT_EQ(child.exitCode(), 1) << report;
    const char* const expected[] = {
        // The failed handler's window is named and closed; the question the
        // product asks next is closed at once, not after a deadline.
        "failed on the modal window QMessageBox \"Delete company\": Delete the company and its "
        "products?; closed, and the test gives up",
        "the modal window QMessageBox \"Keep a backup\": Keep a copy of the deleted company? "
        "opened after the test gave up; closed",
        // A window nobody answers, even one that refuses to close.
        "the modal window QDialog \"Busy page\": Loading the page was still open after 0 "
        "ms: no answer closed it",
        // A window its handler left open.
        "the modal window QMessageBox \"Replace file\": Replace the existing file? was still open",
        "[  FAILED  ] ModalResponderFaults.HandlerFails",
        "[  FAILED  ] ModalResponderFaults.NobodyAnswers",
        "[  FAILED  ] ModalResponderFaults.HandlerLeavesItOpen",
    };
    for (const char* e : expected)
        EXPECT_NE(report.find(e), std::string::npos) << e << "\n" << report;
    // The handler's answer for the second question was never given: the
    // test gave up, so that is not reported as one more fault.
    EXPECT_EQ(report.find("no dialog took the answer"), std::string::npos) << report;
}

}  // namespace
