// The main dialog's construction from the template, its event forwarding to the dialog
// procedure and its DialogHost services.
#include "ui/qt/main_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <span>

#include "app/jobs.h"
#include "catalogue/catalogue.h"
#include "platform/qt/qt_message_box.h"
#include "platform/qt/results_model.h"
#include "platform/system.h"
#include "ui/controls.h"
#include "ui/layout.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/dialog_widgets.h"
#include "ui/results.h"

namespace sondmark {

namespace {

// Marks the widgets that show the face colour behind their text.
constexpr char kFaceBackgroundProperty[] = "sondmarkFaceBackground";

// Read-only boxes show the dialog's face colour behind their text, as the platform's
// read-only edit controls do; their text keeps the palette's text colour, which a
// palette makes readable on its face colour as on its base colour.
void UseFaceColourBackground(QWidget* widget, const QPalette& from) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Base, from.color(QPalette::Window));
  palette.setColor(QPalette::Text, from.color(QPalette::WindowText));
  widget->setPalette(palette);
  widget->setProperty(kFaceBackgroundProperty, true);
}

}  // namespace

MainDialog::MainDialog(QtWindowOps& ops, QWidget* parent)
    : MainDialog(ops, std::make_unique<Jobs>(), nullptr, parent) {}

MainDialog::MainDialog(QtWindowOps& ops, Jobs& jobs, QWidget* parent)
    : MainDialog(ops, nullptr, &jobs, parent) {}

MainDialog::MainDialog(QtWindowOps& ops, std::unique_ptr<Jobs> ownJobs, Jobs* jobs, QWidget* parent)
    : QDialog(parent),
      ops_(ops),
      ownJobs_(std::move(ownJobs)),
      jobs_(jobs != nullptr ? *jobs : *ownJobs_) {
  setObjectName(QStringLiteral("IDD_MAIN"));
  setModal(true);
  setSizeGripEnabled(false);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  // The application's icon, drawn when the framework started; drawn here only for a
  // dialog made without one.
  const QIcon applicationIcon = QApplication::windowIcon();
  setWindowIcon(applicationIcon.isNull() ? SondmarkIcon() : applicationIcon);

  // The layout passes measure the top row in base units of the system font.
  layout_->SetDialogBaseUnitX(std::max(1, DialogUnitsOfFont(QApplication::font()).avgCharWidth));

  setFont(MainDialogFont());
  units_ = DialogUnitsOfFont(font());
  const DialogFrameTemplate& frame = MainDialogFrame();
  resize(HorizontalUnitsToPixels(frame.width, units_), VerticalUnitsToPixels(frame.height, units_));

  BuildControls();
  BuildStatusControls();
  ChainTabOrder();
  PlaceCounterRowAndMeasure();
  ColourFailureLine();
  ColourFilterPlaceholder();

  ops_.DialogStarted();
  ops_.RegisterWindow(kDialogHandle, this);
  for (const auto& [id, widget] : controls_) ops_.RegisterWindow(id, widget);
  for (const auto& [handle, widget] : counterLabels_) ops_.RegisterWindow(handle, widget);
  ops_.SetCommandHandler(
      [this](int commandId) { Dispatch(WM_COMMAND, static_cast<std::uintptr_t>(commandId)); });
  SetDialogHost(this);
  UpdateMinimumSize();

  // GO shows whether a check runs: the jobs end on their own threads, so it is looked
  // at a few times a second.
  auto* busyTimer = new QTimer(this);
  connect(busyTimer, &QTimer::timeout, this, [this] { UpdateBusyState(); });
  busyTimer->start(100);
}

void MainDialog::BuildStatusControls() {
  auto* progress = new QProgressBar(this);
  progress->setObjectName(QStringLiteral("IDC_PROGRESS"));
  progress->setFocusPolicy(Qt::NoFocus);
  progress->setTextVisible(true);
  progress->hide();
  controls_[IDC_PROGRESS] = progress;
  auto* found = new QLabel(this);
  found->setObjectName(QStringLiteral("IDC_FOUND_COUNT"));
  found->setTextFormat(Qt::PlainText);
  found->setFocusPolicy(Qt::NoFocus);
  found->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  found->setTextInteractionFlags(Qt::TextSelectableByMouse);
  controls_[IDC_FOUND_COUNT] = found;

  auto* filter = new QLineEdit(this);
  filter->setObjectName(QStringLiteral("IDC_FILTER"));
  filter->setPlaceholderText(QStringLiteral("Filter by path or name"));
  filter->setAccessibleName(QStringLiteral("Filter the list"));
  filter->setToolTip(QStringLiteral("Shows only the files whose path holds this text (any case); "
                                    "Export and Copy All take the rows shown"));
  filter->setClearButtonEnabled(true);
  filter->setAcceptDrops(false);
  filter->setMaxLength(32767);
  controls_[IDC_FILTER] = filter;
  connect(filter, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (ResultsModel* model = Model()) model->SetFilter(text);
    UpdateFoundCount();
  });
  if (ResultsModel* model = Model()) {
    // Rows arrive from the check's threads after it has ended: the count follows them.
    // Queued, since a refill runs under ResultTableLock, which the count takes.
    connect(
        model, &QAbstractItemModel::modelReset, this, [this] { UpdateFoundCount(); },
        Qt::QueuedConnection);
    connect(
        model, &QAbstractItemModel::rowsInserted, this, [this] { UpdateFoundCount(); },
        Qt::QueuedConnection);
  }
}

ResultsModel* MainDialog::Model() const {
  auto* view = qobject_cast<QAbstractItemView*>(Control(IDC_RESULTS));
  return view != nullptr ? qobject_cast<ResultsModel*>(view->model()) : nullptr;
}

std::string FoundCountText(std::size_t files, std::optional<std::size_t> shown) {
  if (files == 0) return "Every file of A has a copy in B";
  if (shown) {
    return std::to_string(*shown) + " shown of " + std::to_string(files) +
           (files == 1 ? " file of A that has" : " files of A that have") + " no copy in B";
  }
  return std::to_string(files) + (files == 1 ? " file of A has" : " files of A have") +
         " no copy in B";
}

std::string TimeLeftText(double seconds) {
  const auto whole = std::llround(seconds);
  if (whole < 60) return std::to_string(std::max(1LL, whole)) + " s left";
  const long long minutes = (whole + 30) / 60;
  if (minutes < 60) return std::to_string(minutes) + " min left";
  return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min left";
}

QString ChecksumProgressText(std::uint64_t done, std::uint64_t total, double rate) {
  const QLocale locale;
  QString text = QStringLiteral("Checksums: %1 of %2")
                     .arg(locale.formattedDataSize(static_cast<qint64>(done)),
                          locale.formattedDataSize(static_cast<qint64>(total)));
  if (rate > 0 && done < total) {
    text += QStringLiteral(", ") +
            QString::fromStdString(TimeLeftText(static_cast<double>(total - done) / rate));
  }
  return text;
}

void MainDialog::UpdateFoundCount() {
  auto* found = qobject_cast<QLabel*>(Control(IDC_FOUND_COUNT));
  if (found == nullptr || destroying_) return;
  QString count;
  if (!jobs_.JobsRunning() && jobs_.LastComparisonCompleted() && layout_->ListShowsTable()) {
    std::size_t files = 0;
    {
      std::lock_guard lock(ResultTableLock());
      files = ResultTable() ? ResultTable()->GetSize() : 0;
    }
    std::optional<std::size_t> shown;
    const ResultsModel* model = Model();
    if (model != nullptr && model->Filtering()) shown = static_cast<std::size_t>(model->rowCount());
    count = QString::fromStdString(FoundCountText(files, shown));
  }
  found->setText(count);
  found->setToolTip(count);
}

void MainDialog::UpdateBusyState() {
  auto* go = qobject_cast<OwnerDrawnButton*>(Control(IDC_GO));
  auto* progress = qobject_cast<QProgressBar*>(Control(IDC_PROGRESS));
  auto* found = qobject_cast<QLabel*>(Control(IDC_FOUND_COUNT));
  if (go == nullptr || progress == nullptr || found == nullptr || destroying_) return;
  // The failure line's whole text, should the row cut it.
  if (QWidget* line = Control(IDC_FAILURE_LINE)) {
    const auto* label = qobject_cast<QLabel*>(line);
    if (label != nullptr && line->toolTip() != label->text()) line->setToolTip(label->text());
  }
  const bool running = !jobs_.BatchMode() && jobs_.JobsRunning();
  if (running) {
    // The checksum pass: bytes hashed of the bytes both sides are to hash, with the time
    // left once the rate of the last seconds gives one; before both sides know their
    // bytes (the scans, the selection) a busy bar.
    const HashedBytes bytes = jobs_.LastRunHashedBytes();
    const double now = static_cast<double>(sinceStart_.elapsed()) / 1000;
    const double rate = hashRate_.Add(now, bytes.read);
    if (bytes.toRead && *bytes.toRead > 0) {
      const std::uint64_t total = *bytes.toRead;
      const std::uint64_t done = std::min(bytes.read, total);
      // The bar counts in an int: it counts thousandths.
      progress->setRange(0, 1000);
      progress->setValue(
          static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 1000));
      progress->setFormat(ChecksumProgressText(done, total, rate));
    } else {
      progress->setRange(0, 0);
      progress->setFormat(QStringLiteral("Scanning"));
    }
    progress->setToolTip(progress->format());
  }
  if (busyShown_ == (running ? 1 : 0)) return;
  busyShown_ = running ? 1 : 0;
  go->SetStopLook(running);
  go->setText(running ? QStringLiteral("Stop") : QStringLiteral("GO"));
  go->setToolTip(running ? QStringLiteral("Stop the check (checksums already taken are kept)")
                         : QString());
  if (running) {
    // A new check: its rate starts afresh.
    hashRate_ = RecentRate();
    sinceStart_.start();
  }
  progress->setVisible(running);
  found->setVisible(!running);
  UpdateFoundCount();
}

MainDialog::~MainDialog() {
  destroying_ = true;
  // First release every thread that waits for a window request, so that a layout pass
  // blocked on one can finish; then wait for the passes.
  ops_.DialogEnded();
  layout_->StopLayoutPasses();
  ops_.SetCommandHandler({});
  SetDialogHost(nullptr);
}

void MainDialog::BuildControls() {
  const QFont bannerFont = MakeBannerFont();
  const QFont labelFont = MakeLabelFont();
  gdi_.BannerFont = bannerFont;
  gdi_.LabelFont = labelFont;

  for (const ControlTemplate& control : MainDialogControls()) {
    QWidget* widget = MakeControl(control);
    widget->setGeometry(
        DialogUnitsToPixels(control.x, control.y, control.width, control.height, units_));
    if (control.name[0] != '\0') widget->setObjectName(QString::fromLatin1(control.name));
    if ((control.style & kTabStop) != 0) {
      if (widget->focusPolicy() == Qt::NoFocus) widget->setFocusPolicy(Qt::StrongFocus);
    } else {
      widget->setFocusPolicy(Qt::NoFocus);
    }
    if (control.id == IDC_BANNER) widget->setFont(bannerFont);
    if (control.id == IDC_LABEL_A || control.id == IDC_LABEL_B) widget->setFont(labelFont);
    inOrder_.push_back(widget);
    if (control.id != IDC_STATIC) controls_[control.id] = widget;
  }
  // The read-only counters can be clicked into (to select a number) but the Tab key
  // passes them by; it goes through the controls in the order they are used.
  for (const int id : {IDC_DIRS_A, IDC_DIRS2_A, IDC_FILES_A, IDC_CHECKSUMS_A, IDC_DIRS_B,
                       IDC_DIRS2_B, IDC_FILES_B, IDC_CHECKSUMS_B}) {
    if (QWidget* counter = Control(id)) counter->setFocusPolicy(Qt::ClickFocus);
  }
}

void MainDialog::ChainTabOrder() {
  QWidget* previous = nullptr;
  for (const int id : kTabChain) {
    QWidget* widget = Control(id);
    if (widget == nullptr) continue;
    if (previous != nullptr) QWidget::setTabOrder(previous, widget);
    previous = widget;
  }
}

void MainDialog::PlaceCounterRowAndMeasure() {
  const auto controls = MainDialogControls();
  const auto textWidth = [](const QWidget* widget, const QString& text) {
    return QFontMetrics(widget->font()).horizontalAdvance(text) + 1;
  };

  // The counter row: the labels and read-only boxes of the template's row at y 38-40.
  struct Item {
    int templateX;
    QWidget* widget;
    bool label;
  };
  std::vector<Item> sides[2];
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const ControlTemplate& control = controls[i];
    const bool counterRow =
        (control.y == 38 || control.y == 40) &&
        (control.kind == ControlKind::kStatic || control.kind == ControlKind::kEdit);
    if (!counterRow) continue;
    sides[control.x < 300 ? 0 : 1].push_back(
        {control.x, inOrder_[i], control.kind == ControlKind::kStatic});
  }
  constexpr int kAfterLabel = 3;  // pixels between a label and its box
  constexpr int kAfterBox = 7;    // pixels between a box and the next label
  constexpr int kBetweenSides = 24;
  int x = 0;
  for (int side = 0; side < 2; ++side) {
    std::sort(sides[side].begin(), sides[side].end(),
              [](const Item& a, const Item& b) { return a.templateX < b.templateX; });
    if (side == 0 && !sides[0].empty())
      x = HorizontalUnitsToPixels(sides[0].front().templateX, units_);
    for (const Item& item : sides[side]) {
      QRect at = item.widget->geometry();
      if (item.label) {
        auto* label = qobject_cast<QLabel*>(item.widget);
        at.setWidth(textWidth(label, label->text()));
        label->setWordWrap(false);
        // The label's text sits on the boxes' middle line.
        at.setHeight(std::max(at.height(), QFontMetrics(label->font()).height()));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      }
      at.moveLeft(x);
      item.widget->setGeometry(at);
      x += at.width() + (item.label ? kAfterLabel : kAfterBox);
    }
    x += kBetweenSides - kAfterBox;
  }
  // Labels share the boxes' band so that a text never reaches below it.
  int bandTop = INT_MAX, bandBottom = 0;
  for (const auto& side : sides) {
    for (const Item& item : side) {
      if (item.label) continue;
      bandTop = std::min(bandTop, item.widget->geometry().top());
      bandBottom = std::max(bandBottom, item.widget->geometry().bottom());
    }
  }
  for (const auto& side : sides) {
    for (const Item& item : side) {
      if (!item.label || bandTop > bandBottom) continue;
      QRect at = item.widget->geometry();
      at.setTop(bandTop);
      at.setBottom(bandBottom);
      item.widget->setGeometry(at);
    }
  }

  LayoutMetrics metrics;
  int counterRight = 0;
  for (const auto& side : sides) {
    for (const Item& item : side)
      counterRight = std::max(counterRight, item.widget->geometry().right() + 1);
  }
  metrics.counterRowRight = counterRight;
  metrics.counterRowBottom = bandBottom + 1;
  metrics.counterRowTop = bandTop > bandBottom ? 0 : bandTop;
  // The counter row's controls as the layout passes move them; its labels have no id and
  // are registered under handles of their own.
  std::size_t nextLabel = 0;
  for (int side = 0; side < 2; ++side) {
    CounterRowSide& row = metrics.counterRow[side];
    for (const Item& item : sides[side]) {
      if (row.count == static_cast<int>(std::size(row.items))) break;
      WindowHandle handle = kNoWindow;
      for (const auto& [id, widget] : controls_) {
        if (widget == item.widget) handle = id;
      }
      if (handle == kNoWindow && nextLabel < std::size(kCounterLabelHandles)) {
        handle = kCounterLabelHandles[nextLabel++];
        counterLabels_[handle] = item.widget;
      }
      if (handle == kNoWindow) continue;
      row.items[row.count++] = {handle, item.widget->x(), item.widget->width()};
    }
  }
  for (std::size_t i = 0; i < std::size(TopRowTable); ++i) {
    QWidget* widget = Control(TopRowTable[i].control);
    int needed = 0;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      label->setWordWrap(false);
      needed = textWidth(label, label->text());
    } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
      QStyleOptionButton option;
      option.initFrom(box);
      needed = textWidth(box, box->text()) +
               box->style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, box) +
               box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, box);
    }
    if (needed > 0) metrics.topRowSlotMinimum[i] = needed + 2;
  }
  if (auto* line = qobject_cast<QLabel*>(Control(IDC_FAILURE_LINE))) {
    metrics.failureLineHeight = QFontMetrics(line->font()).height() + 4;
  }
  if (QWidget* filter = Control(IDC_FILTER)) metrics.filterHeight = filter->sizeHint().height();
  layout_->SetLayoutMetrics(metrics);
}

void MainDialog::ColourFailureLine() {
  QWidget* line = Control(IDC_FAILURE_LINE);
  if (line == nullptr) return;
  // A dark red on a light face, a light red on a dark one: 4.5:1 or more either way.
  const bool darkFace = palette().color(QPalette::Window).lightness() < 128;
  QPalette colours = line->palette();
  colours.setColor(QPalette::WindowText, darkFace ? QColor(255, 140, 140) : QColor(176, 0, 0));
  line->setPalette(colours);
}

void MainDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) {
    // A new palette (a dark theme, say): the read-only boxes take the new face colour
    // behind their text, which follows the new palette, and the failure line its red.
    for (QWidget* widget : inOrder_) {
      if (widget->property(kFaceBackgroundProperty).toBool())
        UseFaceColourBackground(widget, palette());
    }
    ColourFailureLine();
    ColourFilterPlaceholder();
  }
}

void MainDialog::ColourFilterPlaceholder() {
  QWidget* filter = Control(IDC_FILTER);
  if (filter == nullptr) return;
  // The hint in the empty filter box: the new palette's text colour, half seen.
  QPalette colours = filter->palette();
  QColor hint = palette().color(QPalette::Text);
  hint.setAlpha(128);
  colours.setColor(QPalette::PlaceholderText, hint);
  filter->setPalette(colours);
}

void MainDialog::FitToScreen() {
  QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect available = screen->availableGeometry();
  QSize frame = frameGeometry().size() - geometry().size();
  if (frame.isEmpty()) {
    // Not framed yet: room for a window manager's borders and title bar.
    frame = QSize(16, 48);
  }
  if (restored_) {
    // The place of the last session, where it lies on this screen at a usable size.
    const QRect outer(restored_->x, restored_->y, restored_->width, restored_->height);
    const QSize client = outer.size() - frame;
    if (available.contains(outer) && client.width() >= minimumWidth() &&
        client.height() >= minimumHeight()) {
      resize(client);
      move(outer.topLeft());
      return;
    }
  }
  const DialogFrameTemplate& dialogFrame = MainDialogFrame();
  // The template's size, but tall enough that the list shows a fair number of rows
  // where the screen has the room (two thirds of its height, at most 720 pixels).
  const QSize wanted(HorizontalUnitsToPixels(dialogFrame.width, units_),
                     std::max(VerticalUnitsToPixels(dialogFrame.height, units_),
                              std::min(720, available.height() * 2 / 3)));
  const QSize size = wanted.boundedTo(available.size() - frame).expandedTo(minimumSize());
  resize(size);
  const QSize outer = size + frame;
  move(available.x() + std::max(0, (available.width() - outer.width()) / 2),
       available.y() + std::max(0, (available.height() - outer.height()) / 2));
}

QWidget* MainDialog::MakeControl(const ControlTemplate& control) {
  const QString text = QString::fromUtf8(control.text);
  switch (control.kind) {
    case ControlKind::kListView: {
      auto* view = new ResultsView(this);
      auto* model = new ResultsModel({QStringLiteral("Directory Path"), QStringLiteral("File Name"),
                                      QStringLiteral("Size"), QStringLiteral("Date Modified")},
                                     view);
      view->setModel(model);
      connect(view->header(), &QHeaderView::sectionClicked, this, [this, view](int column) {
        const ColumnClick click{column};
        Dispatch(WM_NOTIFY, static_cast<std::uintptr_t>(IDC_RESULTS), LVN_COLUMNCLICK, &click);
        // The list now shows the table in the order of the last sort, if any.
        int sorted = -1;
        bool descending = false;
        {
          std::lock_guard lock(ResultTableLock());
          if (ResultTable() && ResultTable()->GetSize() > 0) {
            sorted = sort_.column;
            descending = sort_.descending;
          }
        }
        view->ShowSortArrow(sorted, descending);
      });
      // The copy key copies what Copy Selected copies: the selected rows' full paths.
      connect(view, &ResultsView::copyRequested, this,
              [this] { Dispatch(WM_COMMAND, static_cast<std::uintptr_t>(IDC_COPY_SELECTED)); });
      // A double-click (or Enter's activation) opens the file; the context menu offers
      // the rest.
      connect(view, &QAbstractItemView::doubleClicked, this,
              [this](const QModelIndex& index) { OpenResultRow(index.row(), false); });
      view->setContextMenuPolicy(Qt::CustomContextMenu);
      connect(view, &QWidget::customContextMenuRequested, this,
              [this](const QPoint& at) { ShowResultsMenu(at); });
      auto* exportShortcut = new QShortcut(QKeySequence::Save, view);
      exportShortcut->setContext(Qt::WidgetShortcut);
      connect(exportShortcut, &QShortcut::activated, this, [this] { ExportResults(); });
      return view;
    }
    case ControlKind::kEdit: {
      if ((control.style & kMultiLine) != 0) {
        auto* edit = new QPlainTextEdit(this);
        edit->setReadOnly((control.style & kReadOnly) != 0);
        edit->setUndoRedoEnabled(false);
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        edit->setWordWrapMode(QTextOption::NoWrap);
        edit->setVerticalScrollBarPolicy(
            (control.style & kVScrollBar) != 0 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
        edit->setHorizontalScrollBarPolicy(
            (control.style & kHScrollBar) != 0 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
        edit->setFont(MakeLogFont());
        edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        if ((control.style & kReadOnly) != 0) UseFaceColourBackground(edit, edit->palette());
        return edit;
      }
      QLineEdit* edit = nullptr;
      if ((control.style & kAcceptFiles) != 0) {
        auto* box = new DirBox(this);
        const int id = control.id;
        box->SetDropHandler(
            [id](const std::vector<std::string>& paths) { AcceptDroppedFolder(id, paths); });
        edit = box;
      } else {
        edit = new QLineEdit(this);
        edit->setAcceptDrops(false);
      }
      edit->setReadOnly((control.style & kReadOnly) != 0);
      edit->setAlignment(((control.style & kRightAlign) != 0 ? Qt::AlignRight : Qt::AlignLeft) |
                         Qt::AlignVCenter);
      edit->setMaxLength(32767);
      edit->setText(text);
      if ((control.style & kReadOnly) != 0) UseFaceColourBackground(edit, edit->palette());
      return edit;
    }
    case ControlKind::kStatic: {
      auto* label = new QLabel(text, this);
      label->setTextFormat(Qt::PlainText);
      label->setTextInteractionFlags(Qt::NoTextInteraction);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      label->setWordWrap(true);
      if (control.id == IDC_FAILURE_LINE || control.id == IDC_COPY_NOTE) {
        // One line each, set by the program; the failure line may be selected and copied.
        label->setWordWrap(false);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        if (control.id == IDC_FAILURE_LINE)
          label->setTextInteractionFlags(Qt::TextSelectableByMouse);
      }
      return label;
    }
    case ControlKind::kButton: {
      const bool green =
          control.id == IDC_GO || control.id == IDC_COPY_SELECTED || control.id == IDC_COPY_ALL;
      auto* button = new OwnerDrawnButton(
          control.id, green ? OwnerDrawnButton::Look::kGreen : OwnerDrawnButton::Look::kFlat, gdi_,
          this);
      button->setText(text);
      const int id = control.id;
      connect(button, &QPushButton::clicked, this, [this, id] {
        // A check's boxes are shown once each (an unreadable directory is met by both
        // scan passes); a new check shows them again.
        if (id == IDC_GO && !jobs_.JobsRunning() && boxes_ != nullptr) boxes_->ForgetShown();
        Dispatch(WM_COMMAND, static_cast<std::uintptr_t>(id));
        if (id == IDC_GO) {
          // Whatever the check did meanwhile, GO, the progress and the count show it now.
          busyShown_ = -1;
          UpdateBusyState();
        }
      });
      return button;
    }
    case ControlKind::kCheckBox: {
      QCheckBox* box = (control.style & kLeftText) != 0 ? new LeftTextCheckBox(text, this)
                                                        : new QCheckBox(text, this);
      const int id = control.id;
      connect(box, &QCheckBox::clicked, this,
              [this, id] { Dispatch(WM_COMMAND, static_cast<std::uintptr_t>(id)); });
      return box;
    }
  }
  return new QWidget(this);
}

QWidget* MainDialog::Control(int id) const {
  if (id == kDialogHandle) return const_cast<MainDialog*>(this);
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

std::intptr_t MainDialog::Dispatch(unsigned message, std::uintptr_t wParam, std::intptr_t lParam,
                                   const ColumnClick* click) {
  if (destroying_) return 0;
  return Dlg_Proc(kDialogHandle, message, wParam, lParam, click);
}

void MainDialog::Start() {
  if (started_) return;
  started_ = true;
  Dispatch(WM_INITDIALOG);
}

int MainDialog::Run() {
  Start();
  if (ended_) return result();
  // A batch run on the offscreen platform shows its window to nobody: its widgets keep
  // their texts and states, but nothing is painted. (Painting the log pane, the counters
  // and the list took about an eighth of a warm batch check's processor time, on a core
  // that the scans need.)
  if (jobs_.BatchMode() && QGuiApplication::platformName() == QLatin1String("offscreen")) {
    setUpdatesEnabled(false);
  }
  return exec();
}

// ---- events --------------------------------------------------------------------------

void MainDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      event->accept();
      Dispatch(WM_COMMAND, IDCANCEL);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // The OK command; the dialog has no default button, so nothing is pressed.
      event->accept();
      Dispatch(WM_COMMAND, IDOK);
      return;
    default: QDialog::keyPressEvent(event);
  }
}

void MainDialog::closeEvent(QCloseEvent* event) {
  if (!ended_) {
    Dispatch(WM_CLOSE);
    // The default handling of the close turns it into the cancel command.
    if (!ended_) Dispatch(WM_COMMAND, IDCANCEL);
  }
  if (ended_) {
    event->accept();
  } else {
    event->ignore();
  }
}

void MainDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // The banner ends at the right margin instead of its template width far past it, and
  // above the top row (which starts 30 pixels down) whatever the dialog font's height.
  if (QWidget* banner = Control(IDC_BANNER)) {
    QRect at = banner->geometry();
    at.setRight(std::max(at.left(), event->size().width() - at.left() - 1));
    at.setBottom(std::min(at.bottom(), 29));
    banner->setGeometry(at);
  }
  UpdateMinimumSize();
  Dispatch(WM_SIZE, static_cast<std::uintptr_t>(event->size().width()), event->size().height());
}

void MainDialog::showEvent(QShowEvent* event) {
  if (!shownOnce_) {
    shownOnce_ = true;
    if (QWidget* first = Control(kTabChain[0])) first->setFocus(Qt::OtherFocusReason);
    UpdateMinimumSize();
    FitToScreen();
    // Once the window manager has framed the window, the real frame may be larger than
    // the guess: the window is fitted again if it then reaches past the available area.
    QTimer::singleShot(300, this, [this] {
      QScreen* screen = this->screen();
      if (screen != nullptr && isVisible() &&
          !screen->availableGeometry().contains(frameGeometry())) {
        FitToScreen();
      }
    });
  }
  QDialog::showEvent(event);
  UpdateMinimumSize();
  // One pass for the size the window really has once it is shown, whatever sizes the
  // window manager's handling brought before.
  Dispatch(WM_SIZE, static_cast<std::uintptr_t>(width()), height());
}

void MainDialog::reject() { Dispatch(WM_COMMAND, IDCANCEL); }

void MainDialog::accept() { Dispatch(WM_COMMAND, IDOK); }

void MainDialog::UpdateMinimumSize() {
  // The minimum holds for the outer window; Qt's minimum is that of the client area,
  // so the frame's extent (known once the window manager has framed the window) is
  // taken off.
  MinMaxInfo info{kMinTrackWidth, kMinTrackHeight};
  Dispatch(WM_GETMINMAXINFO, 0, reinterpret_cast<std::intptr_t>(&info));
  const QSize frame = frameGeometry().size() - geometry().size();
  // The layout needs a least client width so that no control covers another.
  const QSize minimum(
      std::max({0, info.minTrackWidth - frame.width(), layout_->MinimumClientWidth()}),
      std::max({0, info.minTrackHeight - frame.height(), layout_->MinimumClientHeight()}));
  if (minimumSize() != minimum) setMinimumSize(minimum);
}

// ---- DialogHost -----------------------------------------------------------------------

void MainDialog::EndDialog(int result) {
  if (ended_) return;
  ended_ = true;
  ops_.DialogEnded();
  QDialog::done(result);
}

std::optional<std::string> MainDialog::PickFolder(const std::string& startFolder) {
  if (picker_) return picker_(startFolder);
  const QString chosen = QFileDialog::getExistingDirectory(
      nullptr, QString(), QFile::decodeName(QByteArray::fromStdString(startFolder)));
  if (chosen.isEmpty()) return std::nullopt;
  return QFile::encodeName(chosen).toStdString();
}

void MainDialog::SetClipboardText(const std::string& text) {
  QApplication::clipboard()->setText(
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

std::vector<int> MainDialog::SelectedResultRows() {
  std::vector<int> rows;
  auto* view = qobject_cast<QAbstractItemView*>(Control(IDC_RESULTS));
  if (view == nullptr || view->selectionModel() == nullptr) return rows;
  const ResultsModel* model = Model();
  for (const QModelIndex& index : view->selectionModel()->selectedRows()) {
    const int row = model != nullptr ? model->SourceRow(index.row()) : index.row();
    if (row >= 0) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::optional<std::vector<int>> MainDialog::ShownResultRows() {
  const ResultsModel* model = Model();
  if (model == nullptr || !model->Filtering()) return std::nullopt;
  std::vector<int> rows;
  rows.reserve(static_cast<std::size_t>(model->rowCount()));
  for (int shown = 0; shown < model->rowCount(); ++shown) rows.push_back(model->SourceRow(shown));
  return rows;
}

void MainDialog::ShowResultsMenu(const QPoint& at) {
  auto* view = qobject_cast<QAbstractItemView*>(Control(IDC_RESULTS));
  if (view == nullptr) return;
  const QModelIndex index = view->indexAt(at);
  QMenu menu(this);
  if (index.isValid()) {
    const int row = index.row();
    menu.addAction(QStringLiteral("Open File"), this, [this, row] { OpenResultRow(row, false); });
    menu.addAction(QStringLiteral("Open Containing Folder"), this,
                   [this, row] { OpenResultRow(row, true); });
    menu.addAction(QStringLiteral("Copy Path"), this, [this, view, row] {
      view->selectionModel()->select(
          view->model()->index(row, 0),
          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      Dispatch(WM_COMMAND, static_cast<std::uintptr_t>(IDC_COPY_SELECTED));
    });
    menu.addSeparator();
  }
  QAction* exportAction =
      menu.addAction(QStringLiteral("Export List..."), this, [this] { ExportResults(); });
  exportAction->setShortcut(QKeySequence::Save);
  exportAction->setEnabled(view->model()->rowCount() > 0);
  menu.exec(view->viewport()->mapToGlobal(at));
}

bool ShowItemInFileManager(const QString& localPath) {
  constexpr char kService[] = "org.freedesktop.FileManager1";
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || bus.interface() == nullptr) return false;
  // A file manager that runs, or one the bus would start for the call.
  bool offered = bus.interface()->isServiceRegistered(QString::fromLatin1(kService)).value();
  if (!offered) {
    const QDBusReply<QStringList> startable =
        bus.interface()->call(QStringLiteral("ListActivatableNames"));
    offered = startable.isValid() && startable.value().contains(QString::fromLatin1(kService));
  }
  if (!offered) return false;
  QDBusInterface manager(QString::fromLatin1(kService),
                         QStringLiteral("/org/freedesktop/FileManager1"),
                         QString::fromLatin1(kService), bus);
  manager.setTimeout(5000);
  const QDBusMessage reply = manager.call(
      QStringLiteral("ShowItems"),
      QStringList{QUrl::fromLocalFile(localPath).toString(QUrl::FullyEncoded)}, QString());
  return reply.type() == QDBusMessage::ReplyMessage;
}

bool MainDialog::OpenResultRow(int row, bool folder) {
  const ResultsModel* model = Model();
  const ListRow* shown = model != nullptr ? model->Row(row) : nullptr;
  if (shown == nullptr) return false;
  const std::string filePath = JoinPath(shown->dirpath, shown->filename);
  if (folder) {
    // The file manager shows the folder with the file selected where it can.
    const QString file = QFile::decodeName(QByteArray::fromStdString(filePath));
    if (itemShower_ ? itemShower_(file) : ShowItemInFileManager(file)) return true;
  }
  const std::string path = folder ? shown->dirpath : filePath;
  const QString local = QFile::decodeName(QByteArray::fromStdString(path));
  const bool opened =
      opener_ ? opener_(local) : QDesktopServices::openUrl(QUrl::fromLocalFile(local));
  if (!opened) {
    Windows().SetText(IDC_COPY_NOTE, "Could not open " + path);
  }
  return opened;
}

void MainDialog::ExportResults() {
  if (!layout_->ListShowsTable()) {
    Windows().SetText(IDC_COPY_NOTE, "Nothing exported: the list is empty");
    return;
  }
  std::optional<ExportTarget> target;
  if (exportPicker_) {
    target = exportPicker_();
  } else {
    QString filter;
    const QString csvFilter = QStringLiteral("CSV files (*.csv)");
    const QString chosen = QFileDialog::getSaveFileName(
        this, QStringLiteral("Export List"), QString(),
        csvFilter + QStringLiteral(";;Text files, one path a line (*.txt)"), &filter);
    if (!chosen.isEmpty()) {
      target = ExportTarget{
          QFile::encodeName(chosen).toStdString(),
          filter == csvFilter || chosen.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)};
    }
  }
  if (!target) return;
  // With a filter on, the rows shown.
  std::optional<std::vector<std::size_t>> only;
  if (const std::optional<std::vector<int>> shown = ShownResultRows()) {
    only.emplace(shown->begin(), shown->end());
  }
  std::size_t rows = 0;
  if (only) {
    rows = only->size();
  } else {
    std::lock_guard lock(ResultTableLock());
    rows = ResultTable() ? ResultTable()->GetSize() : 0;
  }
  const int error =
      WriteResultsFile(target->path, target->csv,
                       only ? std::optional<std::span<const std::size_t>>(*only) : std::nullopt);
  if (error != 0) {
    Windows().SetText(IDC_COPY_NOTE,
                      "Not exported to " + target->path + ": " + std::strerror(error));
    return;
  }
  Windows().SetText(IDC_COPY_NOTE, "Exported " + std::to_string(rows) +
                                       (rows == 1 ? " file to " : " files to ") + target->path);
}

std::optional<WindowPlacement> MainDialog::Placement() {
  if (!shownOnce_) return restored_;
  // Maximised or full-screen, the size to come back to is the normal one.
  const QRect normal = (isMaximized() || isFullScreen()) ? normalGeometry() : geometry();
  const QSize frame = frameGeometry().size() - geometry().size();
  const QPoint origin =
      (isMaximized() || isFullScreen()) ? normal.topLeft() : frameGeometry().topLeft();
  return WindowPlacement{origin.x(), origin.y(), normal.width() + frame.width(),
                         normal.height() + frame.height()};
}

void MainDialog::RestorePlacement(const WindowPlacement& place) { restored_ = place; }

void MainDialog::DeleteDialogGdiObjects() {
  gdi_.ButtonBrush.reset();
  gdi_.BannerFont.reset();
  gdi_.LabelFont.reset();
}

}  // namespace sondmark
