/*
 * Shows a panel that starts a check of a submission profile and lists the issues it reports, with
 * a log below. The check runs in a worker made by a replaceable factory; its callbacks pass from
 * preparation through progress and issue rows to the end, and feed one issue list. That list
 * notifies the panel of each change, the model rebuilds and sorts its row pointers, and the
 * delegate paints them in colours by kind. One running flag, set at the start and cleared at the
 * end, decides which actions are enabled. Sort order, columns, list height and the placement of
 * the diff window travel as one encoded text.
 */
#include "desktop/engine/widgets/unitCheckPADFrame.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTextFrame>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>

#include "base/controls/TBYControls.h"
#include "base/controls/unitQtText.h"
#include "base/unitInet.h"
#include "base/unitStrUtils.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitWindowLayouts.h"
#include "desktop/engine/unitCheckPADThread.h"
#include "desktop/engine/widgets/unitLayoutTargets.h"
#include "desktop/engine/widgets/unitRichEditRoutines.h"
#include "desktop/engine/widgets/unitVirtualTreeHTMLRenderer.h"
#include "platform/rtl/SysUtils.h"

namespace {

// The panel's worker: the engine's check thread. Its callbacks run on the GUI
// thread; they reach the panel only through this adapter's own callbacks,
// which the panel empties when it goes.
class TCheckPADThreadWorker : public TCheckPADWorker {
public:
    // Each handler tests the panel's callback at the moment of the call, not when it is wired. The
    // panel can therefore empty its callbacks at any time, and calls that arrive later end here.
    TCheckPADThreadWorker() {
        FThread.OnPrepare = [this](TCheckPADThread*, TDataList* d, TOptionsList* p,
                                   TStringList* f) {
            // Stored before the panel is told, so that ProfileValue already works inside its
            // prepare handler.
            FProfile = p;
            if (OnPrepare) OnPrepare(d, p, f);
        };
        FThread.OnProgress = [this](TCheckPADThread*, int32_t pos, int32_t max) {
            if (OnProgress) OnProgress(pos, max);
        };
        FThread.OnIssues = [this](TCheckPADThread*, TMultiOptions* rows) {
            if (!OnIssues || !rows) return;
            std::vector<std::unique_ptr<TOptionsList>> list;
            // Each row is copied, so the panel gets lists of its own and the worker's rows stay as
            // they were. Null entries are skipped.
            for (int i = 0; i < rows->Count(); ++i)
                if (TOptionsList* r = rows->Items(i))
                    list.push_back(std::make_unique<TOptionsList>(*r));
            OnIssues(list);
        };
        FThread.OnDone = [this](TCheckPADThread*) {
            if (OnDone) OnDone();
            // Cleared after OnDone, so the panel's closing work can still ask for profile values.
            // From here until the next prepare ProfileValue answers with an empty string.
            FProfile = nullptr;
        };
        FThread.OnLog = [this](const std::u16string& s, int32_t kind, bool newLine) {
            if (OnLog) OnLog(s, kind, newLine);
        };
    }
    void SetCheckTemplate(TDataList* Tree) override { FThread.SetCheckTemplate(Tree); }
    int Start(TStringList* Fields) override { return FThread.Start(Fields); }
    void Cancel() override { FThread.Cancel(); }
    void SetVariable(const std::string& Name, const std::string& Value) override {
        FThread.SetVariable(Name, Value);
    }
    std::string RunVariable(const std::string& Name) override {
        TOptionsList* vars = FThread.GetVariables();
        return vars ? vars->Items(Name) : std::string();
    }
    // A secret field's value never reaches the log.
    std::string ProfileValue(const std::string& Name) override {
        // Only a filled secret is masked: an empty one stays empty, so the log still tells that
        // the field has no value.
        const std::string value = FProfile ? FProfile->Items(Name) : std::string();
        return !value.empty() && IsSecretField(Name) ? "***" : value;
    }
    std::string Language() override { return FThread.Language; }
    void SetLanguage(const std::string& Value) override { FThread.Language = Value; }
    bool IsIdle() override { return FThread.IsIdle(); }
    bool IsCanceled() override { return FThread.Cancelled(); }
    bool IsCompleted() override { return FThread.Completed(); }
    TMultiOptions& FieldAliases() override { return *FThread.FieldAlternatives(); }
    void SetCaptionList(TOptionsList* List) override { FThread.CaptionList = List; }
    // The thread's own ending cancels, wakes and joins it, serving the
    // synchronised calls it still makes meanwhile.
    void Shutdown() override { FThread.Cancel(); }

private:
    TCheckPADThread FThread;
    TOptionsList* FProfile = nullptr;  // the run's variable list, during a run
};

// The factory is a local static, built on first use, so it exists however early a caller asks for
// it. It is returned by reference because SetCheckPADWorkerFactory assigns through it.
TCheckPADWorkerFactory& WorkerFactory() {
    static TCheckPADWorkerFactory factory = [] {
        return std::make_unique<TCheckPADThreadWorker>();
    };
    return factory;
}

QString Q16(const std::u16string& s) {
    return QString::fromUtf16(s.data(), qsizetype(s.size()));
}

// Logical column numbers. The sort column uses them as they are, and the layout text stores them
// plus one, so renumbering would change the meaning of saved layouts.
constexpr int kColumnKind = 0, kColumnCaption = 1, kColumnIcon = 2, kColumnDescription = 3;
constexpr int kColumnCount = 4;
// Used both for painting a cell and for measuring its row; if the two differed, text would be cut
// off or leave a gap.
const TCellMargins kCellMargins{1, 5, 1, 5};

// The log colours by kind: navy, maroon, olive.
TColor LogColor(int kind) {
    switch (kind) {
        case 0:
            return RGBColor(0, 0, 128);
        case 1:
            return RGBColor(128, 0, 0);
        case 2:
            return RGBColor(128, 128, 0);
        default:
            return clWindowText;
    }
}

const char* KindName(int kind) {
    switch (kind) {
        case 0:
            return "Info";
        case 1:
            return "Warning";
        case 2:
            return "Error";
        default:
            return "None";
    }
}

// "RRGGBB" read as one hexadecimal number; black when unreadable.
TColor OptionColor(TOptionsList* options, const char* key, const char* fallback) {
    std::string v = options ? Trim(options->Items(key)) : std::string();
    // The fallback serves for a missing list, a missing key and a blank value alike. A value that
    // is present but unreadable does not use it and gives 0.
    if (v.empty()) v = fallback;
    int64_t n = 0;
    if (!TryStrToInt64("$" + v, n) || n < 0) return 0;
    // The parts are handed over unmasked, so this counts on RGBColor using the low byte of each.
    // For "DBFBFF" the green argument arrives as 0xDBFB, whose low byte is FB.
    return RGBColor(int(n >> 16), int(n >> 8), int(n));
}

// ---- pictures of the image lists -----------------------------------------------

QPixmap KindPicture(int kind) {
    // Kinds 0, 1 and 2 give "i", the "!" triangle and "x". Another number, such as the -1 that
    // MakeImages passes, gives a grey "?".
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f("DejaVu Sans");
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    if (kind == 1) {
        QPainterPath tri;
        tri.moveTo(8, 1);
        tri.lineTo(15, 14);
        tri.lineTo(1, 14);
        tri.closeSubpath();
        p.fillPath(tri, QColor(240, 190, 20));
        p.setPen(QColor(60, 40, 0));
        p.drawText(QRect(0, 3, 16, 12), Qt::AlignCenter, "!");
    } else {
        p.setBrush(kind == 0   ? QColor(40, 110, 210)
                   : kind == 2 ? QColor(210, 40, 40)
                               : QColor(120, 120, 120));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRect(1, 1, 14, 14));
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, kind == 0 ? "i" : kind == 2 ? "x" : "?");
    }
    return pm;
}

QPixmap LetterPicture(const QString& letter, QColor colour) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour);
    p.setPen(colour.darker(140));
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 3, 3);
    QFont f("DejaVu Sans");
    f.setPixelSize(9);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, letter);
    return pm;
}

// The pictures of the actions: open in editor, validate, stop, fix.
QPixmap ActionPicture(int image) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    switch (image) {
        case 4:  // a pencil
            p.setPen(QPen(QColor(70, 70, 70), 1));
            p.setBrush(QColor(240, 190, 60));
            p.drawPolygon(QPolygonF(
                {QPointF(3, 13), QPointF(4, 10), QPointF(11, 3), QPointF(13, 5), QPointF(6, 12)}));
            break;
        case 5:  // a tick
            p.setPen(QPen(QColor(30, 140, 50), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
            break;
        case 6:  // a stop square
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(200, 50, 40));
            p.drawRoundedRect(QRectF(3, 3, 10, 10), 2, 2);
            break;
        default:  // a wrench-like cross
            p.setPen(QPen(QColor(90, 90, 160), 2.5, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(4, 12), QPointF(11, 5));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(9, 2, 5, 5));
            break;
    }
    return pm;
}

QPixmap ProgressPicture(int frame) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 140, 60), 2.5));
    // Qt counts arc angles in sixteenths of a degree, anticlockwise. Frame 1 starts at -90
    // degrees, a quarter turn clockwise from frame 0, so four frames make a full turn of the 270
    // degree arc.
    p.drawArc(QRectF(2, 2, 12, 12), -frame * 90 * 16, 270 * 16);
    return pm;
}

}  // namespace

// Affects panels built afterwards, since a panel asks the factory once, in its constructor. With
// an empty factory such a panel has no worker and cannot validate.
void SetCheckPADWorkerFactory(TCheckPADWorkerFactory Factory) {
    WorkerFactory() = std::move(Factory);
}

// ---- texts --------------------------------------------------------------------------

std::u16string CheckPADSummaryText(const std::string& Language, int Index) {
    // Both tables must keep the same order, because ThreadDone picks texts by number. The warning
    // sentence is spread over 5, 6, 8 and 9, with the separate text about critical issues in
    // between at 7.
    static const char16_t* const kEnglish[] = {
        u"All Done!",
        u"Validation failed!",
        u"Critical issues found: ",
        u"Warnings: ",
        u"Hints: ",
        u"There are ",
        u" non-critical issues. While you can ignore them and start the",
        u"There are critical issues. You need to fix them before starting the submission process.",
        u" submission process, we strongly suggest that you review and fix them. Each of",
        u" these issues may cost you from one to a about a hundred of publications.",
        u"You can double-click the issue reports in the above list to edit appropriate PAD fields.",
    };
    static const char16_t* const kRussian[] = {
        u"Задачи завершены!",
        u"Валидация завершилась неуспешно!",
        u"Критических ошибок найдено: ",
        u"Предупреждений: ",
        u"Уведомлений: ",
        u"Имеется ",
        u" некритических предупреждений. Вы можете их проигнорировать и запустить",
        u"Критические ошибки. Вы должны устранить их перед запуском процесса сабмита.",
        u" процесс сабмита, но мы рекомендуем проверить и устранить их. Все",
        u" эти ошибки могут стоить вам сотен публикаций.",
        u"Вы можете двойным кликом на сообщении о ошибке перейти к её редактированию.",
    };
    // The bound is the last index of the two tables of eleven texts, so it has to grow with them.
    if (Index < 0 || Index > 10) return std::u16string();
    // The match is exact: an empty or unknown language, or "russian" in lower case, gives English.
    return Language == "Russian" ? kRussian[Index] : kEnglish[Index];
}

// Tries four sources and takes the first that is not empty: the issue's own caption, the caption
// list, the field aliases, and last the bare field name. Painting and sorting both call it, so
// rows are ordered by the caption they show.
std::string IssueCaptionText(const TPADIssue& Issue, const TOptionsList& Captions,
                             TMultiOptions& Aliases) {
    std::string caption = Issue.IssueCaption;
    if (caption.empty())
        caption = Captions.Items("PADFields~" + Issue.FieldName + "~ProfileEditor~Caption");
    if (caption.empty()) {
        for (int s = 0; s < Aliases.Count() && caption.empty(); ++s) {
            TOptionsList* section = Aliases.Items(s);
            for (int l = 0; section && l < section->Count(); ++l) {
                const std::string name = section->Names(l);
                // An alias entry's name holds the field and its caption with a bar between: "A|B"
                // gives caption B for field A, in any letter case. The break leaves only this
                // section; if the caption found was empty, the outer loop goes on to the next
                // section.
                if (SameText(GetField(name, 0, '|'), Issue.FieldName)) {
                    caption = GetField(name, 1, '|');
                    break;
                }
            }
        }
    }
    if (caption.empty()) caption = Issue.FieldName;
    return caption;
}

// ---- the list's model and delegate ---------------------------------------------------

class TIssueListModel : public QAbstractItemModel {
public:
    explicit TIssueListModel(TfraCheckPAD* Panel) : QAbstractItemModel(Panel), FPanel(Panel) {}
    // Borrowed pointers in display order; the panel's issue list holds the issues. Reset has to
    // run whenever that list changes, or the pointers here and in the model's indexes go stale.
    std::vector<TPADIssue*> Rows;

    QModelIndex index(int row, int column, const QModelIndex& parent) const override {
        if (parent.isValid() || row < 0 || row >= int(Rows.size()) || column < 0 ||
            column >= kColumnCount)
            return QModelIndex();
        // The index carries the issue pointer itself, so Issue() can answer without looking up the
        // row.
        return createIndex(row, column, Rows[size_t(row)]);
    }
    QModelIndex parent(const QModelIndex&) const override { return QModelIndex(); }
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : int(Rows.size());
    }
    int columnCount(const QModelIndex&) const override { return kColumnCount; }

    TPADIssue* Issue(const QModelIndex& i) const {
        return i.isValid() ? static_cast<TPADIssue*>(i.internalPointer()) : nullptr;
    }

    QString CellHTML(const TPADIssue& issue, int column) const {
        if (column == kColumnCaption) {
            // The caption is looked up on each call and not stored, so a changed caption or alias
            // list shows at the next repaint.
            std::string caption =
                IssueCaptionText(issue, FPanel->FCaptionList, FPanel->FieldAliasesList());
            const char* prefix = issue.IssueKind == 2   ? "Critical error in "
                                 : issue.IssueKind == 1 ? "Warning in "
                                 : issue.IssueKind == 0 ? "Info in "
                                                        : "";
            QString text = Q(prefix + caption);
            // Spaces give long field names places to wrap: "Info/Support_Email" becomes "Info /
            // Support Email".
            text.replace("/", " / ").replace("_", " ");
            return text;
        }
        // The description is shown as plain text.
        QString text = Q16(issue.Description);
        // The ampersand has to be replaced first. Done last, it would also hit the new entities
        // and turn "&lt;" into "&amp;lt;".
        text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;");
        return text;
    }

    QVariant data(const QModelIndex& i, int role) const override {
        const TPADIssue* issue = Issue(i);
        if (!issue) return QVariant();
        if (role == HTMLTextRole &&
            (i.column() == kColumnCaption || i.column() == kColumnDescription))
            return CellHTML(*issue, i.column());
        // The cells are painted from HTML; a screen reader gets their text.
        if (role == Qt::AccessibleTextRole) {
            if (i.column() == kColumnKind)
                return QString(issue->IssueKind >= 0 && issue->IssueKind <= 2
                                   ? KindName(issue->IssueKind)
                                   : "");
            if (i.column() == kColumnCaption) return CellHTML(*issue, kColumnCaption);
            if (i.column() == kColumnDescription) return Q16(issue->Description);
            return QVariant();
        }
        if (role == Qt::ToolTipRole) {
            std::u16string hint;
            switch (i.column()) {
                case kColumnKind:
                    hint = UTF8ToWideString(issue->IssueKind >= 0 && issue->IssueKind <= 2
                                                ? KindName(issue->IssueKind)
                                                : "");
                    break;
                case kColumnCaption:
                    hint = UTF8ToWideString(issue->FieldName);
                    break;
                case kColumnDescription:
                    hint = issue->Hint;
                    break;
                default:
                    break;
            }
            // An invalid value rather than an empty text tells Qt that the cell has no tooltip.
            if (hint.empty()) return QVariant();
            // Lines as wide as the screen takes "W"s of the list's font.
            const QFontMetrics fm(FPanel->vtIssues->font());
            const QScreen* screen = QGuiApplication::primaryScreen();
            // A screen 1920 pixels wide and a "W" of 12 pixels give 160 characters a line. The
            // inner maximum prevents a division by zero, the outer one a line length of zero, and
            // 1024 stands in when there is no screen.
            const int perLine = std::max(1, (screen ? screen->size().width() : 1024) /
                                                std::max(1, fm.horizontalAdvance('W')));
            return Q16(WideWrapText(hint, perLine));
        }
        return QVariant();
    }

    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (o != Qt::Horizontal) return QVariant();
        if (role == Qt::DisplayRole) {
            if (section == kColumnCaption) return QString("Error message");
            if (section == kColumnDescription) return QString("Description");
        }
        if (role == Qt::DecorationRole) {
            // These numbers are positions in the list that MakeImages fills: 3 is the grey "?" and
            // 37 the "#". The value -1 leaves a heading without a picture.
            const int image = section == kColumnKind ? 3 : section == kColumnIcon ? 37 : -1;
            if (image >= 0 && image < FPanel->ilMain.Count())
                return FPanel->ilMain.Images[size_t(image)];
        }
        return QVariant();
    }

    // Rebuilds the rows from the issue list, already sorted before the view is told to read them.
    // A model reset makes the view forget its current row and selection; Sort is the way to
    // reorder without that loss.
    void Reset() {
        beginResetModel();
        Rows.clear();
        for (int i = 0; i < FPanel->FIssueList.GetCount(); ++i)
            Rows.push_back(FPanel->FIssueList.GetIssue(i));
        SortRows();
        endResetModel();
    }

    // Column 0 by kind and 2 by icon, the larger number first when ascending;
    // 1 by caption and 3 by description, as case-sensitive text.
    int Compare(const TPADIssue* a, const TPADIssue* b, int column) const {
        switch (column) {
            case kColumnKind:
                // The operands are swapped to put the larger number first: an error (2) against a
                // warning (1) gives 1 - 2 = -1, so the error comes first in ascending order.
                return b->IssueKind - a->IssueKind;
            case kColumnIcon:
                return b->IssueIcon - a->IssueIcon;
            case kColumnCaption: {
                const std::string ca =
                    IssueCaptionText(*a, FPanel->FCaptionList, FPanel->FieldAliasesList());
                const std::string cb =
                    IssueCaptionText(*b, FPanel->FCaptionList, FPanel->FieldAliasesList());
                return ca.compare(cb);
            }
            default:
                return a->Description.compare(b->Description);
        }
    }
    void SortRows() {
        const int column = FPanel->FSortColumn;
        const bool asc = FPanel->FSortAscending;
        // The sort is stable, so rows that compare equal keep their former order: sorting by
        // caption and then by kind leaves captions in order within each kind. Descending tests c >
        // 0 instead of negating c < 0, because a comparison that is true for equal rows breaks the
        // sort's contract.
        std::stable_sort(Rows.begin(), Rows.end(), [&](const TPADIssue* a, const TPADIssue* b) {
            const int c = Compare(a, b, column);
            return asc ? c < 0 : c > 0;
        });
    }
    // Reorders the rows while the selection and the current row stay on their issues. The views'
    // persistent indexes are noted with their issues, the rows are sorted, and each index is moved
    // to the row where its issue now stands.
    void Sort() {
        Q_EMIT layoutAboutToBeChanged();
        // Read only after the signal above, since selection models may create persistent indexes
        // in answer to it and those have to be moved too.
        const QModelIndexList before = persistentIndexList();
        std::vector<TPADIssue*> issues;
        for (const auto& i : before) issues.push_back(Issue(i));
        SortRows();
        QModelIndexList after;
        for (size_t k = 0; k < issues.size(); ++k) {
            const auto it = std::find(Rows.begin(), Rows.end(), issues[k]);
            // One entry is added for each old index, invalid if its issue is gone, because the two
            // lists are matched by position.
            after.push_back(it == Rows.end()
                                ? QModelIndex()
                                : index(int(it - Rows.begin()), before[int(k)].column(), {}));
        }
        changePersistentIndexList(before, after);
        Q_EMIT layoutChanged();
    }

private:
    TfraCheckPAD* FPanel;
};

class TIssueDelegate : public QStyledItemDelegate {
public:
    explicit TIssueDelegate(TfraCheckPAD* Panel) : QStyledItemDelegate(Panel), FPanel(Panel) {}

    TDefaultFontSettings ListStyle(TColor colour) const {
        TDefaultFontSettings s;
        const QFont f = FPanel->vtIssues->font();
        s.Name = f.family().toStdString();
        // A font set in pixels has no point size, so it is converted at 96 dots per inch: 13
        // pixels give 13 * 72 / 96 = 9 points, rounded down.
        s.Size = f.pointSize() > 0 ? f.pointSize() : std::max(1, f.pixelSize() * 72 / 96);
        s.Color = colour;
        return s;
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const TPADIssue* issue = FPanel->FModel->Issue(index);
        if (!issue) return;
        // An issue without a kind keeps the colours of the row painted before it.
        if (issue->IssueKind >= 0 && issue->IssueKind <= 2)
            FLast = FPanel->KindColors(issue->IssueKind);
        const bool selected = option.state & QStyle::State_Selected;
        p->save();
        if (selected)
            p->fillRect(option.rect, option.palette.highlight());
        else
            p->fillRect(option.rect, TColorToQColor(FLast.second));
        const int column = index.column();
        if (column == kColumnCaption || column == kColumnDescription) {
            const bool focusedRow = selected && FPanel->vtIssues->hasFocus();
            const TColor colour =
                selected ? (focusedRow ? ColorToRGB(clSystemColor | 14) : ColorToRGB(clWindowText))
                         : FLast.first;
            TDefaultFontSettings style = ListStyle(colour);
            if (selected) {
                const QColor c = focusedRow ? option.palette.highlightedText().color()
                                            : option.palette.text().color();
                style.Color = RGBColor(c.red(), c.green(), c.blue());
            }
            HTMLPaintCell(FPanel->vtIssues, index, &kCellMargins, &style, option.rect, p);
        } else {
            const int image = column == kColumnKind ? issue->IssueKind : issue->IssueIcon;
            if (image >= 0 && image < FPanel->ilMain.Count()) {
                // Centres the picture in a low row but keeps it near the top of a tall one. A row
                // 18 high gives 9, so the picture starts 1 pixel down; a row 400 high is capped at
                // 100, so it starts 92 pixels down.
                const int half = std::min(100, std::max(1, option.rect.height() / 2));
                const int x = column == kColumnKind
                                  ? option.rect.left() + 4
                                  : option.rect.left() + (option.rect.width() - 16) / 2;
                p->drawPixmap(x, option.rect.top() + half - 8,
                              FPanel->ilMain.Images[size_t(image)]);
            }
        }
        p->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        // The height comes from the whole row, not from this cell, so every column asks for the
        // same height.
        return QSize(FPanel->vtIssues->header()->sectionSize(index.column()),
                     FPanel->MeasureRow(index.row()));
    }

private:
    TfraCheckPAD* FPanel;
    // Text colour first, background second, black on white until a row with a kind is painted. It
    // is mutable because paint is const yet has to pass the colours on to the next row.
    mutable std::pair<TColor, TColor> FLast{0, 0xFFFFFF};
};

// ---- the panel ------------------------------------------------------------------------

TfraCheckPAD::TfraCheckPAD(QWidget* Owner) : QWidget(Owner) {
    setObjectName("fraCheckPAD");
    // The pictures come first because the toolbar takes its icons from them. The list and the log
    // need the splitter as parent, and ConnectActions needs the actions and the model.
    MakeImages();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    MakeToolBar();
    layout->addWidget(tbMain);
    tbyspltrlog = new TTBYSplitter(Qt::Vertical, this);
    MakeIssueList();
    MakeLog();
    layout->addWidget(tbyspltrlog, 1);
    ConnectActions();

    // The pairs stand in order of kind, text colour then background. With no options each call
    // returns its fallback, the same defaults that SetColorOptions uses.
    FColors = {{{OptionColor(nullptr, "", "000000"), OptionColor(nullptr, "", "DBFBFF")},
                {OptionColor(nullptr, "", "000000"), OptionColor(nullptr, "", "FFFFDF")},
                {OptionColor(nullptr, "", "000000"), OptionColor(nullptr, "", "FDE6E6")}}};

    FIssueList.Subscribe(
        this, [this](void*, TNamedObject* item, int32_t a) { return IssueListNotify(item, a); });
    // Comes before UpdateActions, which asks whether there is an idle worker to decide if Validate
    // is enabled.
    ConnectWorker();
    SetVisibleLog(false);
    UpdateActions();
}

void TfraCheckPAD::MakeImages() {
    // A picture's position is its meaning: 0 to 2 are the issue kinds, 3 the grey "?", 4 to 7 the
    // actions, 37 the "#" heading. The others show their own number, so that an issue's icon
    // number below 48 has a picture. Inserting one in the middle would shift the rest.
    for (int i = 0; i < 48; ++i) {
        if (i <= 2)
            ilMain.Images.push_back(KindPicture(i));
        else if (i == 3)
            ilMain.Images.push_back(KindPicture(-1));
        else if (i >= 4 && i <= 7)
            ilMain.Images.push_back(ActionPicture(i));
        else if (i == 37)
            ilMain.Images.push_back(LetterPicture("#", QColor(90, 90, 160)));
        else
            ilMain.Images.push_back(
                LetterPicture(QString::number(i), QColor::fromHsv((i * 37) % 360, 140, 190)));
    }
    for (int i = 0; i < 4; ++i) ilProgress.Images.push_back(ProgressPicture(i));
}

void TfraCheckPAD::MakeToolBar() {
    tbMain = new TTBYToolBar("Validation", this);
    tbMain->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tbMain->setIconSize(QSize(16, 16));
    // A null hint leaves the tooltip Qt derives from the caption, and a negative image leaves the
    // action without an icon.
    const auto action = [&](const char* caption, const char* hint, int image) {
        auto* a = new QAction(QString::fromUtf8(caption), this);
        if (hint) a->setToolTip(hint);
        if (image >= 0) a->setIcon(QIcon(ilMain.Images[size_t(image)]));
        return a;
    };
    actOpenInEditor = action("&Open in Editor", "Edit this field in the Profile Editor", 4);
    actValidate = action("&Validate PAD", "Start Validation", 5);
    actCancel = action("&Stop", "Cancel Validation", 6);
    acteditissue = action("Edit associated PAD field ", nullptr, 4);
    actFixThisIssue = action("Fix This Issue", nullptr, 7);
    actToEmail = action("Add to E-Mail", nullptr, -1);
    actToEmail->setEnabled(false);
    tbMain->addAction(actOpenInEditor);
    tbMain->addAction(actValidate);
    tbMain->addAction(actCancel);
    tbMain->addAction(actFixThisIssue);
    pnlProgress = new TTBYPanel(tbMain);
    pnlProgress->SetProgressMode(TTBYProgressMode::prHorizontal);
    pnlProgress->setFixedSize(120, 18);
    tbMain->addWidget(pnlProgress);
}

void TfraCheckPAD::MakeIssueList() {
    vtIssues = new QTreeView(tbyspltrlog);
    vtIssues->setObjectName("vtIssues");
    vtIssues->setAccessibleName("Issues");
    vtIssues->setHeader(new TTBYHeaderView(Qt::Horizontal, vtIssues));
    vtIssues->setRootIsDecorated(false);
    // Wrapped text gives rows of different heights, so the view has to measure each row instead of
    // using the first one's height for all.
    vtIssues->setUniformRowHeights(false);
    vtIssues->setSelectionBehavior(QAbstractItemView::SelectRows);
    vtIssues->setSelectionMode(QAbstractItemView::SingleSelection);
    vtIssues->setEditTriggers(QAbstractItemView::NoEditTriggers);
    vtIssues->setContextMenuPolicy(Qt::CustomContextMenu);
    vtIssues->setMinimumHeight(60);
    // Model and delegate belong to the panel, not to the view, so they are still there when the
    // destructor deletes the view.
    FModel = new TIssueListModel(this);
    FDelegate = new TIssueDelegate(this);
    // Has to come before the header set-up and the selection connection below: the header has no
    // sections until a model gives it columns, and setting a model also creates the selection
    // model that is connected to.
    vtIssues->setModel(FModel);
    vtIssues->setItemDelegate(FDelegate);
    QHeaderView* header = vtIssues->header();
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(13);
    header->setSectionResizeMode(kColumnKind, QHeaderView::Fixed);
    header->resizeSection(kColumnKind, 24);
    header->resizeSection(kColumnCaption, 250);
    header->resizeSection(kColumnIcon, 24);
    header->setSectionResizeMode(kColumnIcon, QHeaderView::Fixed);
    header->resizeSection(kColumnDescription, 643);
    header->setSectionResizeMode(kColumnDescription, QHeaderView::Stretch);
    header->setSortIndicator(FSortColumn, Qt::AscendingOrder);
    vtIssues->setColumnHidden(kColumnIcon, true);
    // A click on the sorted column turns its direction round; a click on another column starts it
    // ascending.
    connect(header, &QHeaderView::sectionClicked, this,
            [this](int column) { SortBy(column, column == FSortColumn ? !FSortAscending : true); });
    // Only the two text columns wrap, so only their width can change the height of rows.
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int) {
        if (column == kColumnCaption || column == kColumnDescription) HTMLColumnResized(vtIssues);
    });
    connect(vtIssues->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { FocusChanged(); });
    connect(vtIssues, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& i) { OpenIssue(FModel->Issue(i)); });
    // The filter sees the list's key presses before the view does, which lets Enter and typed
    // letters reach OpenIssue and TypeSearch.
    vtIssues->installEventFilter(this);
    vtIssues->viewport()->installEventFilter(this);

    pmIssues = new QMenu(this);
    pmIssues->addAction(acteditissue);
    connect(vtIssues, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex i = vtIssues->indexAt(pos);
        // The row under the pointer becomes current before the menu opens, because the menu's
        // action works on the current row. A click below the last row keeps the current row as it
        // was.
        if (i.isValid()) vtIssues->setCurrentIndex(i);
        pmIssues->setDefaultAction(vtIssues->currentIndex().isValid() ? acteditissue : nullptr);
        pmIssues->popup(vtIssues->viewport()->mapToGlobal(pos));
    });
}

void TfraCheckPAD::MakeLog() {
    tbyrchedtlog = new TTBYTntRichEdit(tbyspltrlog);
    tbyrchedtlog->setAccessibleName("Validation log");
    tbyrchedtlog->setReadOnly(true);
    QFont logFont("Lucida Console");
    logFont.setStyleHint(QFont::Monospace);
    logFont.setPixelSize(13);
    logFont.setBold(true);
    tbyrchedtlog->setFont(logFont);
    tbyrchedtlog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tbyrchedtlog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tbyrchedtlog->setLineWrapMode(QTextEdit::NoWrap);
    tbyspltrlog->setChildrenCollapsible(false);
    tbyspltrlog->setStretchFactor(0, 1);
    connect(tbyspltrlog, &QSplitter::splitterMoved, this, [this] {
        // FShare is the list's height in per cent of the panel's, rounded to the nearest: 150 of
        // 400 gives (15000 + 200) / 400 = 38. With the log shown it stops at 80 to leave the log
        // some room. Qt sends this signal for a dragged handle and not for setSizes, so Relayout
        // does not feed back into it.
        if (height() > 0)
            FShare = std::min(FVisibleLog ? 80 : 100,
                              (vtIssues->height() * 100 + height() / 2) / height());
    });
}

void TfraCheckPAD::ConnectActions() {
    Timer.setInterval(200);
    connect(&Timer, &QTimer::timeout, this, [this] {
        // Four pictures at 200 ms each make a turn in 0.8 seconds. The picture list must not be
        // empty, since its count is the divisor.
        FProgressFrame = (FProgressFrame + 1) % ilProgress.Count();
        actValidate->setIcon(QIcon(ilProgress.Images[size_t(FProgressFrame)]));
    });

    connect(actValidate, &QAction::triggered, this, [this] { actValidateExecute(); });
    connect(actCancel, &QAction::triggered, this, [this] {
        // Only passes the request on. The panel goes on counting as running until ThreadDone
        // clears FRunning.
        if (FThread) FThread->Cancel();
    });
    // These four actions do the same thing. Without a current row the issue is null, which
    // OpenIssue ignores.
    for (QAction* a : {actOpenInEditor, acteditissue, actFixThisIssue, actToEmail})
        connect(a, &QAction::triggered, this,
                [this] { OpenIssue(FModel->Issue(vtIssues->currentIndex())); });
}

void TfraCheckPAD::ConnectWorker() {
    // An empty factory, or one that returns null, leaves the panel without a worker. It still
    // shows and sorts issues, which is why uses of FThread elsewhere test it first.
    if (WorkerFactory()) FThread = WorkerFactory()();
    if (FThread) {
        // The worker gets a pointer to the panel's own list, so it must be gone before the panel's
        // members are; the destructor resets it for that reason.
        FThread->SetCaptionList(&FCaptionList);
        FThread->OnPrepare = [this](TDataList* d, TOptionsList* p, TStringList* f) {
            ThreadPrepare(d, p, f);
        };
        FThread->OnProgress = [this](int pos, int max) { ThreadProgress(pos, max); };
        FThread->OnIssues = [this](std::vector<std::unique_ptr<TOptionsList>>& rows) {
            ThreadIssues(rows);
        };
        FThread->OnDone = [this] { ThreadDone(); };
    }
}

TfraCheckPAD::~TfraCheckPAD() {
    // Calls the worker still has queued run while it is waited for; they
    // find the panel going and do nothing.
    FDestroying = true;
    Timer.stop();
    if (FThread) {
        // The callbacks are emptied before Shutdown, which may still serve calls from the worker
        // while it waits. The object itself is released only after that wait.
        FThread->OnPrepare = nullptr;
        FThread->OnProgress = nullptr;
        FThread->OnIssues = nullptr;
        FThread->OnDone = nullptr;
        FThread->OnLog = nullptr;
        FThread->Shutdown();
        FThread.reset();
    }
    // Done before the view goes, so that the issue list's own destruction cannot call back into
    // the model.
    FIssueList.ClearSubscribers();
    // The layers are looked up by view, so they have to be dropped while the pointer still belongs
    // to this view.
    HTMLLayerCache().Forget(vtIssues);
    // The list reads the image lists and the model while it goes; it goes
    // before them.
    vtIssues->removeEventFilter(this);
    vtIssues->viewport()->removeEventFilter(this);
    // Deleting the splitter takes the list and the log with it. Left to Qt, they would go in the
    // base class destructor, after the panel's members have already been destroyed.
    delete tbyspltrlog;
}

bool TfraCheckPAD::IsReady() const {
    // Both tests are needed: the worker may be idle again while ThreadDone is still writing the
    // summary, and FRunning stays set until that is done.
    return FThread && FThread->IsIdle() && !FRunning;
}
bool TfraCheckPAD::IsCanceled() const {
    return FThread && FThread->IsCanceled();
}

void TfraCheckPAD::SetAllowOpenInEditor(bool v) {
    FAllowOpenInEditor = v;
    actOpenInEditor->setVisible(v);
}

std::string TfraCheckPAD::Language() const {
    return FThread ? FThread->Language() : std::string();
}
void TfraCheckPAD::SetLanguage(const std::string& v) {
    if (FThread) FThread->SetLanguage(v);
}

TMultiOptions& TfraCheckPAD::FieldAliasesList() {
    // An empty list shared by all panels that have no worker. Treat it as read-only;
    // SetFieldAliasesList keeps to this by writing only when there is a worker.
    static TMultiOptions none;
    return FThread ? FThread->FieldAliases() : none;
}

void TfraCheckPAD::SetCheckTemplate(TDataList* Tree) {
    if (FThread && Tree) FThread->SetCheckTemplate(Tree);
}

void TfraCheckPAD::SetColorOptions(TOptionsList* Options) {
    // Null keeps the present colours. With a list, a missing key goes back to the default for its
    // kind, not to the colour set before.
    if (!Options) return;
    FColors[0] = {OptionColor(Options, "Color NF", "000000"),
                  OptionColor(Options, "BgColor NF", "DBFBFF")};
    FColors[1] = {OptionColor(Options, "Color NS", "000000"),
                  OptionColor(Options, "BgColor NS", "FFFFDF")};
    FColors[2] = {OptionColor(Options, "Color ER", "000000"),
                  OptionColor(Options, "BgColor ER", "FDE6E6")};
    FColorOptions = Options;
    // A repaint is enough, since colours do not change the height of rows.
    vtIssues->viewport()->update();
}

std::pair<TColor, TColor> TfraCheckPAD::KindColors(int Kind) const {
    return Kind >= 0 && Kind <= 2 ? FColors[size_t(Kind)] : std::pair<TColor, TColor>{0, 0xFFFFFF};
}

void TfraCheckPAD::SetFieldAliasesList(TMultiOptions& Alternatives) {
    if (FThread) FThread->FieldAliases().Assign(Alternatives);
}

TPADIssue* TfraCheckPAD::IssueAtRow(int Row) const {
    return Row >= 0 && Row < int(FModel->Rows.size()) ? FModel->Rows[size_t(Row)] : nullptr;
}

// Gives the height for a whole row from its two text columns, using the margins and font style
// that paint uses. The colour passed is 0 because it has no effect on size. A row that does not
// exist counts as 18 high.
int TfraCheckPAD::MeasureRow(int Row) const {
    const QModelIndex index = FModel->index(Row, 0, {});
    if (!index.isValid()) return 18;
    const int defaultHeight = std::max(18, vtIssues->fontMetrics().height() + 4);
    TDefaultFontSettings style = FDelegate->ListStyle(0);
    return HTMLMeasureRow(vtIssues, index, &kCellMargins, &style,
                          {kColumnCaption, kColumnDescription}, defaultHeight);
}

void TfraCheckPAD::SortBy(int Column, bool Ascending) {
    if (Column < 0 || Column >= kColumnCount) return;
    // Both fields are set before the model sorts, because SortRows reads the order from them and
    // takes no arguments.
    FSortColumn = Column;
    FSortAscending = Ascending;
    // Set explicitly because SetLayout sorts without a click, and so that the arrow agrees with
    // FSortAscending after a click as well.
    vtIssues->header()->setSortIndicator(Column,
                                         Ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    FModel->Sort();
}

// Has to be called after whatever changes the run state or the current row. Validate and Stop
// follow the run, while the editing actions follow the current row and stay usable during a run.
void TfraCheckPAD::UpdateActions() {
    const bool idle = IsReady();
    const bool focused = vtIssues->currentIndex().isValid();
    actValidate->setEnabled(idle);
    actCancel->setEnabled(!idle && FThread);
    actOpenInEditor->setEnabled(focused);
    actOpenInEditor->setVisible(FAllowOpenInEditor);
    acteditissue->setEnabled(focused);
    actFixThisIssue->setEnabled(focused);
}

// ---- runs -------------------------------------------------------------------------------

void TfraCheckPAD::actValidateExecute() {
    // Checked again here because the method can be called without going through the disabled
    // action.
    if (!FThread || !IsReady()) return;
    FThread->OnLog = [this](const std::u16string& s, int kind, bool newLine) {
        LogWriter(s, kind, newLine);
    };
    // The run's variables have to be in place before Start.
    FThread->SetVariable("intAppName", AppName);
    FThread->SetVariable("intIsMervantis", AppName == "Mervantis" ? "TRUE" : "FALSE");
    FThread->SetVariable("intAppBuild", IntToStr(AppBuild));
    // A result of 0 counts as started. FRunning is set at once, without waiting for ThreadPrepare,
    // so a second click in between finds the panel busy. Any other result leaves it ready.
    if (FThread->Start(nullptr) == 0) FRunning = true;
    UpdateActions();
}

void TfraCheckPAD::ThreadPrepare(TDataList* DataList, TOptionsList* Profile,
                                 TStringList* FieldsList) {
    if (FDestroying) return;
    FRunning = true;
    UpdateActions();
    tbyrchedtlog->clear();
    // Clearing notifies the panel through IssueListNotify, which empties the model and updates the
    // actions.
    FIssueList.Clear();
    // An exception from the owner's handler is swallowed, so it cannot pass into the worker's call
    // and the steps below still run.
    if (OnValidationStarted) try {
            OnValidationStarted(this, DataList, Profile, FieldsList);
        } catch (...) {}
    // Read after OnValidationStarted, so a handler can still change the proxy fields for this run.
    SetInetProxySettings(ProxyHost, ProxyUser, ProxyPort, ProxyPass, OnProxyAuthorization2,
                         nullptr);
    FProgressFrame = 0;
    Timer.start();
}

void TfraCheckPAD::ThreadProgress(int Position, int Max) {
    if (FDestroying) return;
    // Reports closer than 200 ms apart are dropped, but never the last one.
    if (Position < Max && FLastProgress.isValid() && FLastProgress.elapsed() < 200) return;
    pnlProgress->SetProgressMax(Max);
    pnlProgress->SetProgressPos(Position);
    FLastProgress.start();
}

void TfraCheckPAD::ThreadIssues(std::vector<std::unique_ptr<TOptionsList>>& Rows) {
    if (FDestroying) return;
    // Each Add below rebuilds the model through IssueListNotify; with updates off the list is
    // painted once for the whole batch instead of once a row.
    vtIssues->setUpdatesEnabled(false);
    for (auto& row : Rows) {
        try {
            auto issue = std::make_unique<TPADIssue>();
            issue->LoadFromOptions(row.get(), false);
            // Written with kind 3, which LogWriter offers to OnGetLog but does not put in the
            // visible log. The worker's ProfileValue masks secret fields before the value gets
            // here.
            LogWriter(
                UTF8ToWideString(
                    "Issue type=" + std::string(KindName(issue->IssueKind)) +
                    "\r\nIssue FieldName=" + issue->FieldName + "\r\nIssue Description=" +
                    EncodeOptionValue(WideStringToUTF8(issue->Description)) + "\r\nValue=" +
                    EncodeOptionValue(FThread ? FThread->ProfileValue(issue->FieldName) : "") +
                    "\r\n============"),
                3, true);
            // The issue moves into a pointer of the base type that the list takes. The log text
            // has to be built before this, as the issue pointer is empty afterwards.
            std::unique_ptr<TNamedObject> item = std::move(issue);
            FIssueList.Add(item);
        } catch (...) {
            // A row that cannot become an issue is dropped.
        }
    }
    vtIssues->setUpdatesEnabled(true);
}

void TfraCheckPAD::ThreadDone() {
    if (FDestroying) return;
    Timer.stop();
    int e = 0, w = 0, i = 0;
    for (int k = 0; k < FIssueList.GetCount(); ++k) {
        const int kind = FIssueList.GetIssue(k)->IssueKind;
        // A comparison adds 1 or 0. An issue whose kind is not 0, 1 or 2 is listed but counted
        // nowhere.
        e += kind == 2;
        w += kind == 1;
        i += kind == 0;
    }
    pnlProgress->SetProgressPos(0);
    const bool completed = FThread && FThread->IsCompleted();
    // The language is the one the run itself used, not the panel's setting. If the run has no such
    // variable the summary is in English.
    const std::string language = FThread ? FThread->RunVariable("intLanguage") : std::string();
    const auto T = [&](int n) { return CheckPADSummaryText(language, n); };
    const std::u16string crlf = u"\r\n";
    std::u16string s;
    // A completed run puts its heading into the summary text. Otherwise the failure text is logged
    // as a line of its own in the warning colour, and the same counts follow in the colour of kind
    // 0.
    if (completed)
        s = crlf + T(0);
    else
        LogWriter(crlf + T(1), 1, true);
    s += crlf + T(2) + UTF8ToWideString(IntToStr(e)) + crlf + T(3) + UTF8ToWideString(IntToStr(w)) +
         crlf + T(4) + UTF8ToWideString(IntToStr(i));
    if (e > 0) s += crlf + crlf + T(7);
    // With 3 warnings this reads "There are 3 non-critical issues. While you can ignore them and
    // start the submission process, ...". Text 7 is left out because it belongs to the critical
    // errors above.
    if (w > 0) s += crlf + crlf + T(5) + UTF8ToWideString(IntToStr(w)) + T(6) + T(8) + T(9);
    s += crlf + crlf + T(10);
    LogWriter(s, 0, true);
    // Cleared before UpdateActions, so that Validate can come back, and before the events below,
    // so that their handlers no longer find FRunning set.
    FRunning = false;
    if (FModel->rowCount({}) > 0) {
        // Going to the last row first makes the next call scroll upwards in a long list, which
        // brings the selected row, or else the first, to the top edge unless it is already in
        // sight.
        vtIssues->scrollTo(FModel->index(FModel->rowCount({}) - 1, 0, {}));
        const QModelIndexList sel = vtIssues->selectionModel()->selectedRows();
        vtIssues->scrollTo(sel.isEmpty() ? FModel->index(0, 0, {}) : sel.first());
    }
    UpdateActions();
    if (OnValidationFinished) try {
            OnValidationFinished(this);
        } catch (...) {}
    // A run that did not complete raises both events, first the finished one and then this one.
    if (!completed && OnError) try {
            OnError(this);
        } catch (...) {}
    // Focus moves only when the list can be seen and used, so a run that ends on a hidden page
    // does not take it away.
    if (vtIssues->isVisible() && vtIssues->isEnabled()) vtIssues->setFocus();
}

uint8_t TfraCheckPAD::IssueListNotify(TNamedObject*, int32_t Action) {
    if (FDestroying) return 0;
    switch (Action) {
        case naAdded:
        case naRemoved:
        case naClear:
        case naRefresh:
            // One added issue rebuilds and sorts all rows, which also drops the current row. A
            // changed issue, further down, only causes a repaint: it is not sorted again.
            FModel->Reset();
            UpdateActions();
            break;
        case naClearing:
            FModel->Reset();
            break;
        case naChanged:
            vtIssues->viewport()->update();
            break;
        default:
            break;
    }
    return 0;
}

// ---- the log --------------------------------------------------------------------------------

void TfraCheckPAD::LogWriter(const std::u16string& Str, int Kind, bool NewLine) {
    if (FDestroying) return;
    QTextFrame* root = tbyrchedtlog->document()->rootFrame();
    QTextFrameFormat margins = root->frameFormat();
    // The format is written only when a margin differs, to spare the document a change for each
    // log line.
    if (margins.leftMargin() != LeftMargin || margins.rightMargin() != RightMargin) {
        margins.setLeftMargin(LeftMargin);
        margins.setRightMargin(RightMargin);
        root->setFrameFormat(margins);
    }
    // A handler can set this to false to keep a text out of the visible log. It is also asked
    // about kind 3, which is never shown, so the details of issues reach the owner only this way.
    bool logged = true;
    if (OnGetLog) OnGetLog(Str, Kind, NewLine, logged);
    if (!logged || Kind == 3) return;
    if (NewLine)
        AddRichEditLogLine(tbyrchedtlog, Str, LogColor(Kind), true);
    else
        AppendRichEditLogText(tbyrchedtlog, Str, LogColor(Kind), true);
}

// ---- the user and the list -----------------------------------------------------------------

TfrmHTMLView* TfraCheckPAD::DiffWindow() {
    // Made at first use and then kept. It has no parent widget, so the unique_ptr is its only
    // owner. A placement that SetLayout stored earlier is applied here.
    if (!FDiffWindow) {
        FDiffWindow = std::make_unique<TfrmHTMLView>(nullptr, "Close", "Close");
        FDiffWindow->setObjectName("frmDiffList");
        TQtFormTarget window(FDiffWindow.get());
        SetFormPlacement(window, FDiffPlacement);
    }
    return FDiffWindow.get();
}

void TfraCheckPAD::OpenIssue(TPADIssue* Issue) {
    if (!Issue) return;
    // An issue with action 1 shows its own HTML in a modal window and raises no event. Others go
    // to the owner's handler. Double click, Enter, the menu and the toolbar all end up here.
    if (Issue->DblClickAction == 1) {
        TfrmHTMLView* window = DiffWindow();
        window->lDescription->setText(Q16(Issue->Description));
        window->setWindowTitle("Diff list");
        // Loaded before exec, which returns only when the window is closed.
        LoadHTMLIntoBrowser(Issue->HTML, window->embdwbmain);
        window->exec();
        return;
    }
    if (OnIssueDblClick) try {
            OnIssueDblClick(this, Issue);
        } catch (...) {}
}

void TfraCheckPAD::FocusChanged() {
    if (FDestroying) return;
    const QModelIndex current = vtIssues->currentIndex();
    if (current.isValid()) {
        // Makes the selection follow the current row, as the actions work on the one and the user
        // sees the other.
        vtIssues->selectionModel()->select(
            current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        vtIssues->scrollTo(current);
    }
    UpdateActions();
    pmIssues->setDefaultAction(current.isValid() ? acteditissue : nullptr);
    if (OnIssueFocused) try {
            // The handler gets null when no row is current, for example after the list was
            // emptied.
            OnIssueFocused(this, FModel->Issue(current));
        } catch (...) {}
}

void TfraCheckPAD::FocusIssue(TPADIssue* Issue) {
    // The pointer is only compared, never followed, so an issue that has left the list is simply
    // not found.
    const auto it = std::find(FModel->Rows.begin(), FModel->Rows.end(), Issue);
    if (!Issue || it == FModel->Rows.end()) return;
    const QModelIndex index = FModel->index(int(it - FModel->Rows.begin()), 0, {});
    vtIssues->setCurrentIndex(index);
    vtIssues->selectionModel()->select(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    vtIssues->viewport()->update();
    // Comes last because setCurrentIndex runs FocusChanged, whose own scrolling only brings the
    // row into sight; this one centres it.
    vtIssues->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void TfraCheckPAD::TypeSearch(const QString& Key) {
    // Keys less than a second apart build one search text; a longer pause starts a new one. Typing
    // "u", "r", "l" quickly looks for "url", while slow typing looks for each letter alone.
    if (!FLastKey.isValid() || FLastKey.elapsed() > 1000) FSearch.clear();
    FLastKey.start();
    FSearch += Key.toLower();
    const auto find = [&](auto text) -> int {
        for (int r = 0; r < int(FModel->Rows.size()); ++r)
            if (text(*FModel->Rows[size_t(r)]).toLower().contains(FSearch)) return r;
        return -1;
    };
    // Looks for the text anywhere in the field name, from the top row in display order, and turns
    // to descriptions only when no name has it. If neither matches, the current row stays, and
    // adding letters cannot help until a pause clears the text.
    int row = find([](const TPADIssue& i) { return Q(i.FieldName); });
    if (row < 0) row = find([](const TPADIssue& i) { return Q16(i.Description); });
    if (row >= 0) {
        const QModelIndex index = FModel->index(row, 0, {});
        vtIssues->setCurrentIndex(index);
        vtIssues->scrollTo(index);
    }
}

bool TfraCheckPAD::eventFilter(QObject* watched, QEvent* event) {
    if (watched == vtIssues && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            OpenIssue(FModel->Issue(vtIssues->currentIndex()));
            // The key counts as handled, so the view does not act on it a second time.
            return true;
        }
        const QString text = key->text();
        // Keys without printable text, such as the arrows, and combinations with Ctrl go on to the
        // view, which keeps its own navigation and shortcuts.
        if (!text.isEmpty() && text[0].isPrint() && !(key->modifiers() & Qt::ControlModifier)) {
            TypeSearch(text);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- visible log and splitting ------------------------------------------------------------

void TfraCheckPAD::SetVisibleLog(bool v) {
    FVisibleLog = v;
    tbyrchedtlog->setVisible(v);
    // If the list leaves too little room below it for the log, both start with half. The share is
    // left alone when the log is hidden.
    if (v && height() - vtIssues->height() < tbyrchedtlog->minimumHeight() + 32) FShare = 50;
    Relayout();
}

void TfraCheckPAD::Relayout() {
    if (!FVisibleLog || height() <= 0) return;
    // A share saved while the log was hidden can be as high as 100; it is brought down only once
    // the log needs room.
    if (FShare > 80) FShare = 80;
    const int listMin = 60;
    // The splitter gets what the toolbar leaves (its own height may not be
    // laid out yet while the panel is being resized).
    const int available = height() - tbMain->sizeHint().height() - tbyspltrlog->handleWidth();
    // With no more room than the list's own minimum there is nothing to divide, and the sizes stay
    // as they are.
    if (available <= listMin) return;
    // The share counts from the panel's full height, as it does where FShare is worked out. A
    // panel of 500 with a toolbar of 26 and a handle of 4 has 470 to divide; a share of 50 gives
    // the list 250 and the log 220. A share of 0 gives the list half of the 470.
    const int list = std::min(
        available - 30, std::max(listMin, FShare > 0 ? FShare * height() / 100 : available / 2));
    // The log's minimum gives way in a low panel, or the splitter could not keep to the sizes
    // below. With a height of 130 and a list of 65 it is 130 - 65 - 62 = 3 instead of 30.
    tbyrchedtlog->setMinimumHeight(std::max(0, std::min(30, height() - list - 62)));
    tbyspltrlog->setSizes({list, std::max(0, available - list)});
}

void TfraCheckPAD::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The log shown before the panel had a height gets half of it.
    if (FVisibleLog && FShare == 0) FShare = 50;
    // The share is applied again at each resize, so the list and the log grow and shrink together.
    if (FShare > 0) Relayout();
}

// ---- layout text -------------------------------------------------------------------------

std::string TfraCheckPAD::Layout() const {
    TOptionsList list;
    const QHeaderView* header = vtIssues->header();
    TStringList order, widths;
    for (int p = 0; p < header->count(); ++p) {
        const int column = header->logicalIndex(p);
        // Columns are written in the order shown, counted from 1 so that a minus sign can mark a
        // hidden one; 0 could not carry it. The first layout gives 1, 2, -3, 4. The widths follow
        // in the same order.
        order.Add(IntToStr(header->isSectionHidden(column) ? -(column + 1) : column + 1));
        widths.Add(IntToStr(header->sectionSize(column)));
    }
    list.SetItems("vtOrder", order.CommaText());
    list.SetItems("vtWidth", widths.CommaText());
    // The same numbering, with the sign for the direction: caption descending is -2.
    list.SetItems("vtSort", IntToStr(FSortAscending ? FSortColumn + 1 : -(FSortColumn + 1)));
    list.SetItems("TBYHeight", IntToStr(vtIssues->height()));
    if (FDiffWindow) {
        TQtFormTarget window(FDiffWindow.get());
        list.SetItems("HTMLForm", GetFormPlacement(window));
    } else {
        // If the window was never opened, the placement from SetLayout is written back unchanged,
        // so saving does not lose it.
        list.SetItems("HTMLForm", FDiffPlacement);
    }
    return Base64EncodeString(list.Text());
}

void TfraCheckPAD::SetLayout(const std::string& Text) {
    TOptionsList list;
    list.SetText(Base64DecodeString(Text));
    // Descending when the value is 0 or less (empty counts as -1).
    int32_t sort = -1;
    const std::string sortText = Trim(list.Items("vtSort"));
    // A text that is no number keeps the present order, written in the same signed form so that
    // the lines below need no special case.
    if (!sortText.empty() && !TryStrToInt(sortText, sort))
        sort = FSortAscending ? FSortColumn + 1 : -(FSortColumn + 1);
    // "-2" gives column 1, descending. "0" gives column -1, which the range test rejects, so the
    // order stays.
    const int column = std::abs(sort) - 1;
    if (column >= 0 && column < kColumnCount) SortBy(column, sort > 0);
    // Entries that name no column (a damaged text, an older layout) are
    // skipped by the shared reader.
    TQtColumnTarget columns(vtIssues->header());
    LoadTreeColumns(list, columns, "vtOrder", "vtWidth");
    int32_t height = 0;
    if (TryStrToInt(Trim(list.Items("TBYHeight")), height) && height > 0) {
        height = std::max(60, height);
        // The saved pixels become a share of the present height: 300 in a panel of 600 gives
        // (30000 + 300) / 600 = 50. A panel without a height yet keeps the share it has.
        if (this->height() > 0)
            FShare = std::min(100, (height * 100 + this->height() / 2) / this->height());
        // Relayout does nothing while the log is hidden, so the list is given its height directly
        // as well.
        vtIssues->resize(vtIssues->width(), height);
        Relayout();
    }
    // Kept for a window opened later; one that already exists is moved at once below.
    FDiffPlacement = list.Items("HTMLForm");
    if (FDiffWindow) {
        TQtFormTarget window(FDiffWindow.get());
        SetFormPlacement(window, FDiffPlacement);
    }
}
