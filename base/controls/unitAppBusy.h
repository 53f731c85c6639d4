// The one busy window of the program: a caption, an optional progress bar
// and an optional Cancel button, shown at once or after a delay, nested by a
// counter so that inner operations do not close it early. GUI thread only.
#pragma once

#include <QDialog>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "base/controls/unitGuiThread.h"

#include "base/controls/TBYButtons.h"
#include "base/controls/TBYControls.h"

class TdlgAppBusy : public QDialog {
public:
    explicit TdlgAppBusy(QWidget* parent = nullptr);
    ~TdlgAppBusy() override;

    TTBYPanel* pnlMain;
    TTBYPanel* ProgressBar;
    TTBYButton* btnCancel;
    bool Cancelled = false;

    void BeginBusy(const std::string& Caption, bool ShowCancel, int32_t DelayMs);
    void EndBusy();
    void SetProgress(int32_t Position, int32_t Max, bool Force);
    void btnCancelClick();

    int Counter() const { return FCounter; }
    // Progress refreshes are at most this often: the system tick of the
    // original platform moved in steps of about this size, and a refresh per
    // millisecond would spend the work's time on painting.
    static constexpr uint32_t kRefreshMs = 16;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    int FCounter = 0;
    int32_t FDelay = 0;
    uint32_t FDelayStart = 0;
    uint32_t FLastUpdate = 0;
    bool FUpdated = false;
    std::vector<QPointer<QWidget>> FDisabled;
    bool FCursorSet = false;
};

// The program's busy window, made at first use and freed with the application.
TdlgAppBusy* dlgAppBusy();
