// The main dialog's construction from the template, its event forwarding to the dialog
// procedure and its DialogHost services.
#include "ui/qt/main_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QShowEvent>
#include <algorithm>

#include "platform/qt/results_model.h"
#include "ui/controls.h"
#include "ui/layout.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/dialog_widgets.h"

namespace sondmark {

namespace {

// Read-only boxes show the dialog's face colour behind their text, as the platform's
// read-only edit controls do.
void UseFaceColourBackground(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  widget->setPalette(palette);
}

}  // namespace

MainDialog::MainDialog(QtWindowOps& ops, QWidget* parent) : QDialog(parent), ops_(ops) {
  setObjectName(QStringLiteral("IDD_MAIN"));
  setModal(true);
  setSizeGripEnabled(false);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setWindowIcon(SondmarkIcon());

  // The layout passes measure the top row in base units of the system font.
  DialogBaseUnitX.store(std::max(1, DialogUnitsOfFont(QApplication::font()).avgCharWidth));

  setFont(MainDialogFont());
  units_ = DialogUnitsOfFont(font());
  const DialogFrameTemplate& frame = MainDialogFrame();
  resize(HorizontalUnitsToPixels(frame.width, units_), VerticalUnitsToPixels(frame.height, units_));

  BuildControls();

  ops_.DialogStarted();
  ops_.RegisterWindow(kDialogHandle, this);
  for (const auto& [id, widget] : controls_) ops_.RegisterWindow(id, widget);
  ops_.SetCommandHandler([this](int commandId) {
    Dispatch(WM_COMMAND, static_cast<std::uintptr_t>(commandId));
  });
  SetDialogHost(this);
  UpdateMinimumSize();
}

MainDialog::~MainDialog() {
  destroying_ = true;
  // First release every thread that waits for a window request, so that a layout pass
  // blocked on one can finish; then wait for the passes.
  ops_.DialogEnded();
  StopLayoutPasses();
  ops_.SetCommandHandler({});
  SetDialogHost(nullptr);
}

void MainDialog::BuildControls() {
  const QFont bannerFont = MakeBannerFont();
  const QFont labelFont = MakeLabelFont();
  gdi_.BannerFont = bannerFont;
  gdi_.LabelFont = labelFont;

  QWidget* previousTabStop = nullptr;
  for (const ControlTemplate& control : MainDialogControls()) {
    QWidget* widget = MakeControl(control);
    widget->setGeometry(DialogUnitsToPixels(control.x, control.y, control.width,
                                            control.height, units_));
    if (control.name[0] != '\0') widget->setObjectName(QString::fromLatin1(control.name));
    if ((control.style & kTabStop) != 0) {
      if (widget->focusPolicy() == Qt::NoFocus) widget->setFocusPolicy(Qt::StrongFocus);
      if (previousTabStop != nullptr) QWidget::setTabOrder(previousTabStop, widget);
      previousTabStop = widget;
    } else {
      widget->setFocusPolicy(Qt::NoFocus);
    }
    if (control.id == IDC_BANNER) widget->setFont(bannerFont);
    if (control.id == IDC_LABEL_A || control.id == IDC_LABEL_B) widget->setFont(labelFont);
    inOrder_.push_back(widget);
    if (control.id != IDC_STATIC) controls_[control.id] = widget;
  }
}

QWidget* MainDialog::MakeControl(const ControlTemplate& control) {
  const QString text = QString::fromUtf8(control.text);
  switch (control.kind) {
    case ControlKind::kListView: {
      auto* view = new ResultsView(this);
      auto* model = new ResultsModel(
          {QStringLiteral("Directory Path"), QStringLiteral("File Name"), QStringLiteral("Size")},
          view);
      view->setModel(model);
      for (int column = 0; column < 3; ++column) view->header()->resizeSection(column, 120);
      connect(view->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        const ColumnClick click{column};
        Dispatch(WM_NOTIFY, static_cast<std::uintptr_t>(IDC_RESULTS), LVN_COLUMNCLICK, &click);
      });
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
        if ((control.style & kReadOnly) != 0) UseFaceColourBackground(edit);
        return edit;
      }
      QLineEdit* edit = nullptr;
      if ((control.style & kAcceptFiles) != 0) {
        auto* box = new DirBox(this);
        const int id = control.id;
        box->SetDropHandler([id](const std::vector<std::string>& paths) {
          AcceptDroppedFolder(id, paths);
        });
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
      if ((control.style & kReadOnly) != 0) UseFaceColourBackground(edit);
      return edit;
    }
    case ControlKind::kStatic: {
      auto* label = new QLabel(text, this);
      label->setTextFormat(Qt::PlainText);
      label->setTextInteractionFlags(Qt::NoTextInteraction);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      label->setWordWrap(true);
      return label;
    }
    case ControlKind::kButton: {
      const bool green = control.id == IDC_GO || control.id == IDC_COPY_SELECTED ||
                         control.id == IDC_COPY_ALL;
      auto* button = new OwnerDrawnButton(
          control.id, green ? OwnerDrawnButton::Look::kGreen : OwnerDrawnButton::Look::kFlat,
          gdi_, this);
      button->setText(text);
      const int id = control.id;
      connect(button, &QPushButton::clicked, this,
              [this, id] { Dispatch(WM_COMMAND, static_cast<std::uintptr_t>(id)); });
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
    default:
      QDialog::keyPressEvent(event);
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
  UpdateMinimumSize();
  Dispatch(WM_SIZE, static_cast<std::uintptr_t>(event->size().width()), event->size().height());
}

void MainDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  UpdateMinimumSize();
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
  const QSize minimum(std::max(0, info.minTrackWidth - frame.width()),
                      std::max(0, info.minTrackHeight - frame.height()));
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
  for (const QModelIndex& index : view->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

void MainDialog::DeleteDialogGdiObjects() {
  gdi_.ButtonBrush.reset();
  gdi_.BannerFont.reset();
  gdi_.LabelFont.reset();
}

}  // namespace sondmark
