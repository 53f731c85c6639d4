// The validation panel: starts and stops runs of its PAD check thread, turns
// the issue rows the thread reports into TPADIssue records, lists them in a
// sortable list whose message columns the small HTML renderer draws, writes
// a coloured log and tells the host when a run starts and ends and which
// issue the user focuses or opens.
#pragma once

#include <QAbstractItemModel>
#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/browser/unitHTMLView.h"
#include "base/controls/TBYControls.h"
#include "base/unitDataList.h"
#include "base/unitHTTP.h"
#include "base/unitOptionsList.h"
#include "desktop/engine/unitPADIssue.h"

// ---- the check thread as the panel drives it ----------------------------------

// What the panel needs of its check thread. Callbacks run on the GUI thread
// while the worker waits; each may be unset.
class TCheckPADWorker {
public:
    virtual ~TCheckPADWorker() = default;
    virtual void SetCheckTemplate(TDataList* Tree) = 0;
    // 1 when a run is under way (nothing else happens), 0 when started.
    virtual int Start(TStringList* Fields) = 0;
    virtual void Cancel() = 0;
    virtual void SetVariable(const std::string& Name, const std::string& Value) = 0;
    // A variable of the last run ("intLanguage").
    virtual std::string RunVariable(const std::string& Name) = 0;
    // A value of the run's variable list (only from within a callback).
    virtual std::string ProfileValue(const std::string& Name) = 0;
    virtual std::string Language() = 0;
    virtual void SetLanguage(const std::string& Value) = 0;
    virtual bool IsIdle() = 0;
    virtual bool IsCanceled() = 0;
    virtual bool IsCompleted() = 0;
    virtual TMultiOptions& FieldAliases() = 0;
    // The list that receives field captions (not owned; outlives the worker).
    virtual void SetCaptionList(TOptionsList* List) = 0;
    // Cancels, ends the thread and waits for it; synchronised calls keep
    // being served meanwhile, so a worker waiting in a callback finishes.
    virtual void Shutdown() = 0;

    std::function<void(TDataList* DataList, TOptionsList* Profile, TStringList* FieldsList)>
        OnPrepare;
    std::function<void(int Position, int Max)> OnProgress;
    std::function<void(std::vector<std::unique_ptr<TOptionsList>>& Rows)> OnIssues;
    std::function<void()> OnDone;
    std::function<void(const std::u16string& Str, int Kind, bool NewLine)> OnLog;
};
// Makes the thread of every new panel (the program installs the real one).
using TCheckPADWorkerFactory = std::function<std::unique_ptr<TCheckPADWorker>()>;
void SetCheckPADWorkerFactory(TCheckPADWorkerFactory Factory);

// ---- events ---------------------------------------------------------------------

class TfraCheckPAD;
using TCheckPADFrameStartEvent = std::function<void(
    TfraCheckPAD* Sender, TDataList* DataList, TOptionsList* Profile, TStringList* FieldsList)>;
using TPADIssueEvent = std::function<void(TfraCheckPAD* Sender, TPADIssue* PADIssue)>;
using TOnGetLogMessage =
    std::function<void(const std::u16string& Str, int Kind, bool NewLine, bool& Logged)>;
using TNotifyEvent = std::function<void(TfraCheckPAD* Sender)>;

// The summary texts, by the run's language ("Russian" or any other).
std::u16string CheckPADSummaryText(const std::string& Language, int Index);
// The caption column's text of an issue (before HTML escaping).
std::string IssueCaptionText(const TPADIssue& Issue, const TOptionsList& Captions,
                             TMultiOptions& Aliases);

class TIssueListModel;
class TIssueDelegate;

class TfraCheckPAD : public QWidget {
public:
    explicit TfraCheckPAD(QWidget* Owner = nullptr);
    ~TfraCheckPAD() override;

    // Controls.
    QToolBar* tbMain;
    TTBYPanel* pnlProgress;
    QTreeView* vtIssues;
    TTBYSplitter* tbyspltrlog;
    TTBYTntRichEdit* tbyrchedtlog;
    QMenu* pmIssues;
    QAction *actValidate, *actCancel, *actOpenInEditor, *acteditissue, *actFixThisIssue,
        *actToEmail;
    TImageList ilMain, ilProgress;
    QTimer Timer;

    bool IsReady() const;
    bool IsCanceled() const;
    bool AllowOpenInEditor() const { return FAllowOpenInEditor; }
    void SetAllowOpenInEditor(bool v);
    std::string Layout() const;
    void SetLayout(const std::string& Text);
    TPADIssueList& IssueList() { return FIssueList; }
    bool VisibleLog() const { return FVisibleLog; }
    void SetVisibleLog(bool v);
    std::string Language() const;
    void SetLanguage(const std::string& v);
    TMultiOptions& FieldAliasesList();
    TOptionsList& CaptionList() { return FCaptionList; }
    // The "Diff list" window, made at its first use (the web engine is heavy).
    TfrmHTMLView* DiffWindow();

    TCheckPADFrameStartEvent OnValidationStarted;
    TNotifyEvent OnValidationFinished;
    TPADIssueEvent OnIssueFocused;
    TPADIssueEvent OnIssueDblClick;
    TOnGetLogMessage OnGetLog;
    TNotifyEvent OnError;
    std::string ProxyHost, ProxyPort, ProxyUser, ProxyPass;
    THTTPAuthorizationFunc OnProxyAuthorization2;
    std::string AppName = "Velocast";
    int AppBuild = 0;
    int RightMargin = 8, LeftMargin = 8;

    void SetCheckTemplate(TDataList* Tree);
    void SetColorOptions(TOptionsList* Options);
    void SetFieldAliasesList(TMultiOptions& Alternatives);
    void FocusIssue(TPADIssue* Issue);
    int GetWheelTarget() const { return 1; }

    // The issue of a view row (in sorted order), null when none.
    TPADIssue* IssueAtRow(int Row) const;
    int SortColumn() const { return FSortColumn; }
    bool SortAscending() const { return FSortAscending; }
    void SortBy(int Column, bool Ascending);
    // The text and background colour of a kind (0 Info, 1 Warning, 2 Error).
    std::pair<TColor, TColor> KindColors(int Kind) const;
    // Writes a log line as the thread's log does.
    void LogWriter(const std::u16string& Str, int Kind, bool NewLine);
    // Opens the focused issue (double-click, Enter and the open actions).
    void OpenIssue(TPADIssue* Issue);
    // The row height of an issue's row.
    int MeasureRow(int Row) const;

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The steps of building the panel.
    void MakeImages();
    void MakeToolBar();
    void MakeIssueList();
    void MakeLog();
    void ConnectActions();
    void ConnectWorker();
    void actValidateExecute();
    void ThreadPrepare(TDataList* DataList, TOptionsList* Profile, TStringList* FieldsList);
    void ThreadProgress(int Position, int Max);
    void ThreadIssues(std::vector<std::unique_ptr<TOptionsList>>& Rows);
    void ThreadDone();
    void UpdateActions();
    void FocusChanged();
    void TypeSearch(const QString& Key);
    uint8_t IssueListNotify(TNamedObject* Item, int32_t Action);
    void Relayout();

    TPADIssueList FIssueList;
    TOptionsList FCaptionList;
    std::unique_ptr<TfrmHTMLView> FDiffWindow;
    std::string FDiffPlacement;  // applied when the window is made
    std::unique_ptr<TCheckPADWorker> FThread;
    TIssueListModel* FModel;
    TIssueDelegate* FDelegate;
    bool FAllowOpenInEditor = false;
    bool FVisibleLog = false;
    bool FDestroying = false;
    bool FRunning = false;
    int FSortColumn = 0;
    bool FSortAscending = true;
    int FProgressFrame = 0;
    int FShare = 0;  // the list's share of the panel height in percent, 0 for none
    QElapsedTimer FLastProgress;
    QElapsedTimer FLastKey;
    QString FSearch;
    std::array<std::pair<TColor, TColor>, 3> FColors;
    TOptionsList* FColorOptions = nullptr;  // not owned
    friend class TIssueListModel;
    friend class TIssueDelegate;
};
