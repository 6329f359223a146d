#include "ui/accessibility.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLineEdit>
#include <QStyle>

#include "ui/ApiOrlaventTeste.hpp"

namespace {

// The window as assistive technology sees it: a dialog (a plain top-level
// widget is a "filler", whose headings no screen reader speaks), named by
// its caption, busy while an exchange waits.
class WindowAccessible : public QAccessibleWidget {
 public:
  explicit WindowAccessible(TForm1* form) : QAccessibleWidget(form, QAccessible::Dialog) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.busy = static_cast<const TForm1*>(widget())->waiting();
    return state;
  }
};

QAccessibleInterface* Interfaces(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String("TForm1")) {
    if (auto* form = qobject_cast<TForm1*>(object)) return new WindowAccessible(form);
  }
  return nullptr;
}

// Where events go after the masking: a handler installed before it, or,
// when there is none, the platform's accessibility bridge.
QAccessible::UpdateHandler next_handler = nullptr;
void MaskSecretText(QAccessibleEvent* event);

void Forward(QAccessibleEvent* event) {
  // Qt gives an event to the platform's bridge only when no handler is
  // installed; it calls handlers on the GUI thread alone.
  QAccessible::installUpdateHandler(next_handler);
  QAccessible::updateAccessibility(event);
  QAccessible::installUpdateHandler(&MaskSecretText);
}

const QLineEdit* MaskedField(QObject* object) {
  const auto* field = qobject_cast<const QLineEdit*>(object);
  return field != nullptr && field->echoMode() != QLineEdit::Normal ? field : nullptr;
}

// One mask character for each UTF-16 unit, as the field itself shows them.
QString Masked(const QLineEdit& field, const QString& text) {
  const QChar mask(field.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, &field));
  return QString(text.size(), mask);
}

template <class Event>
void ForwardWithCursor(Event& masked, const QAccessibleTextCursorEvent& original) {
  masked.setCursorPosition(original.cursorPosition());
  Forward(&masked);
}

void MaskSecretText(QAccessibleEvent* event) {
  QObject* const object = event->object();
  const QLineEdit* const field = MaskedField(object);
  if (field == nullptr) return Forward(event);
  switch (event->type()) {
    case QAccessible::TextInserted: {
      const auto& inserted = *static_cast<QAccessibleTextInsertEvent*>(event);
      QAccessibleTextInsertEvent masked(object, inserted.changePosition(), Masked(*field, inserted.textInserted()));
      return ForwardWithCursor(masked, inserted);
    }
    case QAccessible::TextRemoved: {
      const auto& removed = *static_cast<QAccessibleTextRemoveEvent*>(event);
      QAccessibleTextRemoveEvent masked(object, removed.changePosition(), Masked(*field, removed.textRemoved()));
      return ForwardWithCursor(masked, removed);
    }
    case QAccessible::TextUpdated: {
      const auto& updated = *static_cast<QAccessibleTextUpdateEvent*>(event);
      QAccessibleTextUpdateEvent masked(object, updated.changePosition(), Masked(*field, updated.textRemoved()),
                                        Masked(*field, updated.textInserted()));
      return ForwardWithCursor(masked, updated);
    }
    default:
      return Forward(event);  // caret, selection and state events carry no text
  }
}

}  // namespace

void InstallAccessibility() {
  [[maybe_unused]] static const bool factory_installed = (QAccessible::installFactory(&Interfaces), true);
  const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(&MaskSecretText);
  if (previous != &MaskSecretText) next_handler = previous;
}

void AnnounceBusyChanged(QWidget* window) {
  QAccessible::State changed;
  changed.busy = true;
  QAccessibleStateChangeEvent event(window, changed);
  QAccessible::updateAccessibility(&event);
}
