#include "app/shell.hpp"

#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QIcon>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <algorithm>
#include <cstdio>

namespace {

// A box where the operator looks for it: centred on the screen that holds
// the main window, measured on the size it opens with (Qt sizes a box only
// as it shows it), and never larger than that screen's available area.
// Opened details that would run past it give up the height (and width) that
// is too much and scroll inside; the box is centred again on its new size.
class PlacedBox : public QMessageBox {
 public:
  // `parent`: the window it is modal over, if any; `main_window`: the one
  // whose screen it opens on.
  PlacedBox(Icon icon, const QString& title, const QString& text, QWidget* parent, QWidget* main_window)
      : QMessageBox(icon, title, text, QMessageBox::Ok, parent), main_window_(main_window) {}

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    Place();
  }
  void resizeEvent(QResizeEvent* event) override {
    QMessageBox::resizeEvent(event);
    if (isVisible() && !placing_) Place();  // the details were opened or closed
  }

 private:
  QScreen* Screen() const {
    QScreen* screen = main_window_ != nullptr ? main_window_->screen() : nullptr;
    return screen != nullptr ? screen : QGuiApplication::primaryScreen();
  }

  // What the window manager's frame adds; before the box has one, the main
  // window's is the best guess.
  QSize FrameSize() const {
    QSize frame = frameGeometry().size() - size();
    if (frame.isEmpty() && main_window_ != nullptr) frame = main_window_->frameGeometry().size() - main_window_->size();
    return frame.expandedTo(QSize(0, 0));
  }

  // The height the box's layout asks for at its present width.
  int Needed() {
    layout()->activate();
    return layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                         : layout()->totalMinimumSize().height();
  }

  void Place() {
    QScreen* const screen = Screen();
    if (screen == nullptr) return;
    placing_ = true;
    const QRect area = screen->availableGeometry();
    const QSize frame = FrameSize();
    const QSize room = area.size() - frame;
    auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (label != nullptr) label->setWordWrap(true);
    if (width() > room.width()) {
      if (auto* details = findChild<QTextEdit*>()) {
        details->setMinimumWidth(std::max(details->minimumWidth() - (width() - room.width()), 0));
      }
      setFixedWidth(room.width());
    }
    // Opened details give up what is too much first, down to a few lines;
    // then a text too long for the screen scrolls.
    int too_tall = Needed() - room.height();
    auto* details = findChild<QTextEdit*>();
    if (too_tall > 0 && details != nullptr && details->isVisible()) {
      const int keep = details->fontMetrics().lineSpacing() * 3;
      const int given = std::min(too_tall, std::max(0, details->height() - keep));
      details->setFixedHeight(details->height() - given);
      too_tall -= given;
    }
    if (too_tall > 0 && label != nullptr) ScrollText(*label, too_tall);
    setFixedSize(width(), std::min(Needed(), room.height()));
    const QSize outer = size() + frame;
    const int x = area.x() + std::max(0, (area.width() - outer.width()) / 2);
    const int y = area.y() + std::max(0, (area.height() - outer.height()) / 2);
    move(x, y);
    placing_ = false;
  }

  // Puts the box's text in a scroll area (once), `too_tall` pixels shorter
  // than it was, but never under three lines.
  void ScrollText(QLabel& label, int too_tall) {
    auto* grid = qobject_cast<QGridLayout*>(layout());
    if (grid == nullptr) return;
    if (scroll_ == nullptr) {
      const int index = grid->indexOf(&label);
      if (index < 0) return;
      int row = 0, column = 0, rows = 0, columns = 0;
      grid->getItemPosition(index, &row, &column, &rows, &columns);
      const QSize text = label.size();
      grid->removeWidget(&label);
      scroll_ = new QScrollArea(this);
      scroll_->setFrameShape(QFrame::NoFrame);
      scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      scroll_->setWidgetResizable(true);
      scroll_->setWidget(&label);
      grid->addWidget(scroll_, row, column, rows, columns);
      scroll_->setFixedSize(text.width() + scroll_->verticalScrollBar()->sizeHint().width(), text.height());
      scroll_->show();
    }
    const int keep = label.fontMetrics().lineSpacing() * 3;
    scroll_->setFixedHeight(std::max(scroll_->height() - too_tall, keep));
  }

  QPointer<QWidget> main_window_;
  QScrollArea* scroll_ = nullptr;  // a child of the box, once its text scrolls
  bool placing_ = false;
};

// A box with the text and one OK button; the style's picture on the button
// is dropped, so the only icon a box can have is its own. The text is plain:
// what a server sends must not be able to format, hide or link anything.
void ShowBox(QMessageBox& box) {
  box.setTextFormat(Qt::PlainText);
  box.button(QMessageBox::Ok)->setIcon(QIcon());
  box.exec();
}

constexpr int kDetailsColumns = 100;
constexpr int kDetailsLines = 24;

// The record of the failed exchange behind Qt's details button: plain text
// (Qt's details are never read as markup), whole, since the exchange has
// bounded it already, and in the fixed-width font, so that its columns and
// the bytes shown as \xNN line up as they were sent.
void ShowDetails(QMessageBox& box, const QString& details) {
  box.setDetailedText(details);
  auto* text = box.findChild<QTextEdit*>();
  if (text == nullptr) return;
  text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Each line as it came: a long one scrolls instead of wrapping, and the
  // box opens its details wide enough for the request and header lines.
  text->setLineWrapMode(QTextEdit::NoWrap);
  const QFontMetrics metrics(text->font());
  text->setMinimumWidth(metrics.horizontalAdvance(u'x') * kDetailsColumns);
  text->setFixedHeight(metrics.lineSpacing() * kDetailsLines);  // Qt's own is 100 pixels
}

// Characters, not UTF-16 units: a pair of surrogates is one character.
// Branch-free, so that the compiler can count many units a step: the text
// can be 64 MiB long, and this runs on the window's thread.
qsizetype CharacterCount(QStringView text) {
  const char16_t* units = text.utf16();
  qsizetype pairs = 0;
  for (qsizetype i = 1; i < text.size(); ++i) {
    pairs += QChar::isHighSurrogate(units[i - 1]) & QChar::isLowSurrogate(units[i]);
  }
  return text.size() - pairs;
}

// Where the first `characters` characters end, in UTF-16 units.
qsizetype UnitsOf(QStringView text, qsizetype characters) {
  qsizetype units = 0;
  for (; characters > 0 && units < text.size(); --characters) {
    const bool pair = text[units].isHighSurrogate() && units + 1 < text.size() && text[units + 1].isLowSurrogate();
    units += pair ? 2 : 1;
  }
  return units;
}

}  // namespace

QString ApplicationTitle(const QString& program_path) {
  const QString name = QFileInfo(program_path).fileName();
  return name.left(name.indexOf(u'.'));
}

QString BoxText(const QString& text) {
  // A box laid out around millions of characters takes minutes and gigabytes
  // to appear; no real reply comes near this length.
  if (text.size() <= kBoxCharacters) return text;  // never more characters than units
  const qsizetype characters = CharacterCount(text);
  if (characters <= kBoxCharacters) return text;
  return text.left(UnitsOf(text, kBoxCharacters)) + u'\n' +
         QStringLiteral("(texto cortado: %1 caracteres ao todo)").arg(characters);
}

void Shell::Information(const QString& text) {
  // No parent: exec() keeps the main window from taking input until the box
  // is closed; the box is placed on the main window's screen all the same.
  PlacedBox box(QMessageBox::NoIcon, title_, BoxText(text), nullptr, main_window_);
  ShowBox(box);
}

void Shell::Error(const QString& message, const QString& details) {
  // The texts come as the presenter made them: shown as they are.
  PlacedBox box(QMessageBox::Critical, title_, BoxText(message), main_window_, main_window_);
  box.setWindowModality(Qt::WindowModal);
  if (!details.isEmpty()) ShowDetails(box, details);
  ShowBox(box);
}

bool InstallQtTranslation(QTranslator& translator, const QString& folder) {
  // The exact file: QTranslator::load would fall back to "qtbase_pt" and then
  // to "qtbase" on its own.
  const QString file = folder + QStringLiteral("/qtbase_pt_BR.qm");
  if (QFileInfo::exists(file) && translator.load(file) && QCoreApplication::installTranslator(&translator)) return true;
  std::fprintf(stderr, "%s: sem %s, os textos do próprio Qt ficam em inglês\n",
               qPrintable(QCoreApplication::applicationName()), qPrintable(file));
  return false;
}

Application::Application(int& argc, char** argv, Boxes& boxes) : QApplication(argc, argv), boxes_(boxes) {
  InstallQtTranslation(qt_texts_, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

bool Application::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  boxes_.Guard([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}
