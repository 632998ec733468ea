#include "ui/qt/qt_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QScreen>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>

namespace ui::qt {

namespace {

QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Every row of the log is exactly this high, whatever the font asks for.
class FixedHeightDelegate : public QStyledItemDelegate {
 public:
  FixedHeightDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(height_);
    return size;
  }

 private:
  int height_;
};

// Qt places a box over its parent with a guess at the frame, and over a
// parent not yet shown that means the screen's corner; this one is centred
// over the shown window, or over the screen, once its own size is known.
class CentredBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);  // settles the box's size
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    QRect over;
    if (owner && owner->isVisible()) {
      over = owner->frameGeometry();
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      over = screen->availableGeometry();
    } else {
      return;
    }
    QRect placed = frameGeometry();
    placed.moveCenter(over.center());
    move(placed.topLeft());
  }
};

// A message box with its text taken as plain text, never as markup.
int RunCentredBox(QWidget* parent, QMessageBox::Icon icon, const std::string& caption, const std::string& text,
                  QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button,
                  const FormStyle& style) {
  CentredBox box(icon, Q(caption), Q(text), buttons, parent);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(default_button);
  // The buttons as the form names them; like the system's own, without icons.
  auto* yes = box.button(QMessageBox::Yes);
  if (yes && !style.yes_caption.empty()) yes->setText(Q(style.yes_caption));
  auto* no = box.button(QMessageBox::No);
  if (no && !style.no_caption.empty()) no->setText(Q(style.no_caption));
  for (QAbstractButton* button : box.buttons()) button->setIcon(QIcon());
  return box.exec();
}

}  // namespace

// The top-level widget; its close box goes through Form::CloseRequested so
// that a close during a handler waits for the handler to return.
class QtForm::Window : public QWidget {
 public:
  explicit Window(QtForm& owner) : owner_(owner) {}
  bool closing_for_good = false;

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (closing_for_good || owner_.CloseRequested()) {
      owner_.closed_ = true;
      event->accept();
    } else {
      event->ignore();
    }
  }

 private:
  QtForm& owner_;
};

class QtForm::QtListBox : public ListBox {
 public:
  explicit QtListBox(QListWidget* list) : list_(list) {}
  void Add(const std::string& text) override { list_->addItem(Q(text)); }
  void SelectLast() override {
    if (list_->count() == 0) return;
    list_->setCurrentRow(list_->count() - 1);
    list_->scrollToItem(list_->item(list_->count() - 1));
  }
  int Count() const override { return list_->count(); }
  std::string Item(int index) const override {
    const QListWidgetItem* item = list_->item(index);
    return item ? item->text().toStdString() : std::string();
  }

 private:
  QListWidget* list_;
};

class QtForm::QtButton : public Button {
 public:
  explicit QtButton(QPushButton* button) : button_(button) {}
  void SetEnabled(bool enabled) override { button_->setEnabled(enabled); }
  bool Enabled() const override { return button_->isEnabled(); }

 private:
  QPushButton* button_;
};

// Counts in steps of 1/10000, as the widget's range is an int.
class QtForm::QtProgressBar : public ProgressBar {
 public:
  static constexpr int kSteps = 10000;
  explicit QtProgressBar(QProgressBar* bar) : bar_(bar) {}
  void SetProgress(std::uint64_t done, std::uint64_t total) override {
    bar_->setValue(ProgressSteps(done, total, kSteps));
    bar_->show();
  }
  void Hide() override {
    bar_->hide();
    bar_->reset();
  }
  bool Visible() const override { return !bar_->isHidden(); }

 private:
  QProgressBar* bar_;
};

QtForm::QtForm() : window_(std::make_unique<Window>(*this)) {}

QtForm::~QtForm() = default;

QWidget& QtForm::Widget() { return *window_; }

void QtForm::ApplyStyle() {
  const FormStyle& style = Style();
  window_->setWindowTitle(Q(style.caption));
  window_->setFixedSize(style.client_width, style.client_height);
  Qt::WindowFlags flags = Qt::Window;
  if (style.dialog_frame) {
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
             Qt::MSWindowsFixedSizeDialogHint;
  }
  if (style.stay_on_top) flags |= Qt::WindowStaysOnTopHint;
  window_->setWindowFlags(flags);
  if (style.font.families.empty() || style.font.pixel_size <= 0) return;
  QFont font;
  QStringList families;
  for (const auto& family : style.font.families) families << Q(family);
  font.setFamilies(families);
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(style.font.pixel_size);
  window_->setFont(font);
}

ListBox& QtForm::AddListBox(const Rect& rect, int item_height) {
  auto* list = new QListWidget(window_.get());  // owned by the window
  list->setGeometry(rect.left, rect.top, rect.width, rect.height);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setUniformItemSizes(true);
  list->setItemDelegate(new FixedHeightDelegate(item_height, list));
  list->setFocusPolicy(Qt::StrongFocus);
  if (last_in_tab_order_) QWidget::setTabOrder(last_in_tab_order_, list);
  last_in_tab_order_ = list;
  list_boxes_.push_back(std::make_unique<QtListBox>(list));
  return *list_boxes_.back();
}

Button& QtForm::AddButton(const Rect& rect, const std::string& caption, Handler on_click) {
  // "&" stays a plain character: no caption carries an accelerator.
  QString text = Q(caption);
  text.replace(QLatin1Char('&'), QLatin1String("&&"));
  auto* button = new QPushButton(text, window_.get());  // owned by the window
  button->setGeometry(rect.left, rect.top, rect.width, rect.height);
  button->setAutoDefault(false);
  button->setDefault(false);
  button->setFocusPolicy(Qt::StrongFocus);
  QObject::connect(button, &QPushButton::clicked, [this, handler = std::move(on_click)] { RunHandler(handler); });
  if (last_in_tab_order_) QWidget::setTabOrder(last_in_tab_order_, button);
  last_in_tab_order_ = button;
  buttons_.push_back(std::make_unique<QtButton>(button));
  return *buttons_.back();
}

ProgressBar& QtForm::AddProgressBar(const Rect& rect) {
  auto* bar = new QProgressBar(window_.get());  // owned by the window
  bar->setGeometry(rect.left, rect.top, rect.width, rect.height);
  bar->setRange(0, QtProgressBar::kSteps);
  bar->setTextVisible(false);  // as the system's own bars: no figures
  bar->setFocusPolicy(Qt::NoFocus);
  bar->hide();
  progress_bars_.push_back(std::make_unique<QtProgressBar>(bar));
  return *progress_bars_.back();
}

void QtForm::BringToFront() {
  if (!window_->isVisible()) return;
  window_->raise();
  window_->activateWindow();
}

void QtForm::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

std::string QtForm::Caption() const { return window_->windowTitle().toStdString(); }

bool QtForm::RunBox(BoxKind kind, const std::string& text, const std::string& caption) {
  const bool ask = kind == BoxKind::YesNo;
  const QMessageBox::StandardButton yes = ask ? QMessageBox::Yes : QMessageBox::Ok;
  return RunCentredBox(window_.get(), kind == BoxKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon, caption,
                       text, ask ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, yes, Style()) == yes;
}

std::optional<std::string> QtForm::ChooseFolder(const std::string& caption) {
  const QString folder = QFileDialog::getExistingDirectory(window_.get(), Q(caption), QDir::homePath());
  if (folder.isEmpty()) return std::nullopt;
  // The name as the file system has it, which need not be UTF-8.
  return QFile::encodeName(folder).toStdString();
}

void QtForm::Reveal() {
  Centre();
  window_->show();
  // The frame is known only once the window is shown; centre it with it.
  if (window_->frameGeometry().size() != window_->size()) Centre();
}

void QtForm::Centre() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!Style().centred || !screen) return;
  const QRect area = screen->availableGeometry();
  const QSize outer = window_->frameGeometry().size();
  window_->move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
}

int QtForm::Run() {
  Show();
  if (closed_) return 0;
  return QApplication::exec();
}

void QtForm::CloseNow() {
  window_->closing_for_good = true;
  window_->close();
  closed_ = true;
  QCoreApplication::quit();
}

}  // namespace ui::qt
