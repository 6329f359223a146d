#include "app/box.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

namespace {

constexpr int kSpacing = 10;
constexpr int kTextColumns = 80;
constexpr int kDetailsColumns = 100;
constexpr int kDetailsLines = 24;
constexpr int kFewestLines = 3;  // what a text or the details keep when the screen is short

const QString kShowDetails = QStringLiteral("Mostrar detalhes...");
const QString kHideDetails = QStringLiteral("Ocultar detalhes...");

// A screen reader reads the box as it reads Qt's own message box: an alert
// whose value is its text, so that it speaks the whole text as the box
// opens.
class BoxAccessible : public QAccessibleWidget {
 public:
  explicit BoxAccessible(Box* box) : QAccessibleWidget(box, QAccessible::AlertMessage) {}

  QString text(QAccessible::Text kind) const override {
    const auto* box = static_cast<const Box*>(widget());
    switch (kind) {
      case QAccessible::Name: {
        const QString title = QAccessibleWidget::text(kind);
        return title.isEmpty() ? box->text() : title;
      }
      case QAccessible::Value:
        return box->text();
      default:
        return QAccessibleWidget::text(kind);
    }
  }
};

// The style's own picture for a box of this kind, at its size for boxes.
QPixmap Picture(const QStyle& style, QMessageBox::Icon icon, const QWidget* box) {
  QStyle::StandardPixmap kind;
  switch (icon) {
    case QMessageBox::Information: kind = QStyle::SP_MessageBoxInformation; break;
    case QMessageBox::Warning: kind = QStyle::SP_MessageBoxWarning; break;
    case QMessageBox::Critical: kind = QStyle::SP_MessageBoxCritical; break;
    case QMessageBox::Question: kind = QStyle::SP_MessageBoxQuestion; break;
    default: return {};
  }
  const int size = style.pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box);
  return style.standardIcon(kind, nullptr, box).pixmap(QSize(size, size), box->devicePixelRatio());
}

QAccessibleInterface* BoxInterface(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String("Box")) {
    if (auto* box = qobject_cast<Box*>(object)) return new BoxAccessible(box);
  }
  return nullptr;
}

}  // namespace

Box::Box(QMessageBox::Icon icon, const QString& title, const QString& text, const QString& details, QWidget* parent,
         QWidget* main_window)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      icon_(icon),
      main_window_(main_window),
      picture_(new QLabel(this)),
      text_(new QLabel(text)),
      scroll_(new QScrollArea(this)),
      ok_(new QPushButton(QStringLiteral("OK"), this)) {
  [[maybe_unused]] static const bool interface_installed = (QAccessible::installFactory(&BoxInterface), true);
  setWindowTitle(title);
  setModal(true);

  picture_->setPixmap(Picture(*style(), icon, this));
  picture_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  picture_->setVisible(icon != QMessageBox::NoIcon);

  text_->setTextFormat(Qt::PlainText);
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text_->setTextInteractionFlags(
      Qt::TextInteractionFlags(style()->styleHint(QStyle::SH_MessageBox_TextInteractionFlags, nullptr, this)));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setWidget(text_);

  ok_->setDefault(true);
  ok_->setIcon(QIcon());  // the style's picture on a button: the box's own is the only icon
  // Each button is its own connection's context: assistive technology
  // reports any other receiver of a click as a widget the button controls.
  connect(ok_, &QPushButton::clicked, ok_, [this] { accept(); });

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(kSpacing);
  buttons->addStretch();
  if (!details.isEmpty()) {
    details_ = new QPlainTextEdit(this);
    details_->setPlainText(details);
    details_->setReadOnly(true);
    details_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    details_->setFocusPolicy(Qt::StrongFocus);
    details_->setTabChangesFocus(true);
    details_->setAccessibleName(QStringLiteral("Detalhes"));
    details_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Each line as it came: a long one scrolls instead of wrapping.
    details_->setLineWrapMode(QPlainTextEdit::NoWrap);
    details_->hide();
    details_button_ = new QPushButton(kShowDetails, this);
    details_button_->setAutoDefault(false);
    connect(details_button_, &QPushButton::clicked, details_button_, [this] { ToggleDetails(); });
    buttons->addWidget(details_button_);
    // Tab from OK goes to the details, once they are open.
    setTabOrder(ok_, details_);
    setTabOrder(details_, details_button_);
  }
  buttons->addWidget(ok_);

  auto* grid = new QGridLayout(this);
  grid->setSpacing(kSpacing);
  grid->addWidget(picture_, 0, 0, Qt::AlignTop);
  grid->addWidget(scroll_, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);
  if (details_ != nullptr) grid->addWidget(details_, 1, 0, 1, 2);
  grid->addLayout(buttons, 2, 0, 1, 2);
  grid->setColumnStretch(1, 1);  // the icon keeps its width when the details are wider than the text
  if (icon == QMessageBox::NoIcon) grid->setHorizontalSpacing(0);  // no gap for the empty icon column
  ok_->setFocus();
}

QString Box::text() const { return text_->text(); }

QString Box::details() const { return details_ != nullptr ? details_->toPlainText() : QString(); }

Qt::TextFormat Box::textFormat() const { return text_->textFormat(); }

bool Box::textScrolls() const { return scroll_->verticalScrollBar()->isVisible(); }

void Box::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  Place();
}

void Box::ToggleDetails() {
  const bool open = !details_->isVisible();
  details_->setVisible(open);
  details_button_->setText(open ? kHideDetails : kShowDetails);
  Place();
}

QScreen* Box::Screen() const {
  QScreen* screen = main_window_ != nullptr ? main_window_->screen() : nullptr;
  return screen != nullptr ? screen : QGuiApplication::primaryScreen();
}

// What the window manager's frame adds; before the box has one, the main
// window's is the best guess.
QSize Box::FrameSize() const {
  QSize frame = frameGeometry().size() - size();
  if (frame.isEmpty() && main_window_ != nullptr) frame = main_window_->frameGeometry().size() - main_window_->size();
  return frame.expandedTo(QSize(0, 0));
}

// The size the box's layout asks for, every part at the size given to it.
QSize Box::Needed() {
  layout()->activate();
  return layout()->totalMinimumSize();
}

// Sizes every part afresh for the screen and centres the box on it; the
// same whether the details were just opened or closed.
void Box::Place() {
  QScreen* const screen = Screen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const QSize frame = FrameSize();
  const QSize room = (area.size() - frame).expandedTo(QSize(0, 0));
  const QMargins margins = layout()->contentsMargins();
  const int beside_text = margins.left() + margins.right() + (picture_->isVisible() ? picture_->sizeHint().width() + kSpacing : 0);
  const int bar = scroll_->verticalScrollBar()->sizeHint().width();

  // The text on lines as long as it has them, wrapped at some 80 characters,
  // within the room. (Qt's word-wrapped label would narrow a short text to
  // make it squarer.)
  const QFontMetrics metrics = text_->fontMetrics();
  int longest = 0;
  for (const QString& line : text_->text().split(u'\n')) longest = std::max(longest, metrics.horizontalAdvance(line));
  const int text_width =
      std::max(std::min({longest + 1, metrics.averageCharWidth() * kTextColumns, room.width() - beside_text}), 1);
  const int wrapped = text_->heightForWidth(text_width);
  const int text_height = wrapped > 0 ? wrapped : text_->sizeHint().height();
  scroll_->setFixedSize(text_width, text_height);
  // Shown only once it is needed, and then for good: a bar that comes and
  // goes as the layout settles narrows the text, which then needs it.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const bool details_open = details_ != nullptr && details_->isVisible();
  int details_height = 0;
  if (details_open) {
    const QFontMetrics metrics(details_->font());
    details_->setMinimumWidth(std::min(metrics.horizontalAdvance(u'x') * kDetailsColumns,
                                       std::max(room.width() - margins.left() - margins.right(), 0)));
    details_height = metrics.lineSpacing() * kDetailsLines;
    details_->setFixedHeight(details_height);
  }

  // Opened details give up what is too much first; then the text scrolls.
  int too_tall = Needed().height() - room.height();
  if (too_tall > 0 && details_open) {
    const int keep = details_->fontMetrics().lineSpacing() * kFewestLines;
    const int given = std::min(too_tall, std::max(0, details_height - keep));
    details_->setFixedHeight(details_height - given);
    too_tall -= given;
  }
  if (too_tall > 0) {
    const int keep = metrics.lineSpacing() * kFewestLines;
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setFixedSize(std::min(text_width + bar, std::max(room.width() - beside_text, 1)),
                          std::max(text_height - too_tall, keep));
  }
  setFixedSize(Needed().boundedTo(room));
  const QSize outer = size() + frame;
  move(area.x() + std::max(0, (area.width() - outer.width()) / 2),
       area.y() + std::max(0, (area.height() - outer.height()) / 2));
}
