#pragma once

#include <QString>
#include <functional>

// How the window speaks to the operator. The application shell provides the
// real boxes; tests provide their own.
class Boxes {
 public:
  virtual ~Boxes() = default;

  // Shows an action's result; returns once the operator has closed the box.
  virtual void Information(const QString& text) = 0;
  // Shows the failure that ended an action, its texts as the presenter
  // (api/presenter.hpp) made them: the message, and, when there are any, the
  // details (the record of the exchange that failed) behind the box's
  // details button. Nothing here masks, escapes or adds a period.
  virtual void Error(const QString& message, const QString& details) = 0;

  // Runs an event handler so that no failure leaves it: whatever it raises
  // goes to the error box, and the window carries on.
  void Guard(const std::function<void()>& handler) noexcept;
};
