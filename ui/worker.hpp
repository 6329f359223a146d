#pragma once

#include <QObject>
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>

class QWidget;

// Runs one blocking call at a time on a thread of its own, so that the
// window's thread goes on painting and answering the window manager, and
// hands the outcome back to the window's thread.
//
// While the call runs, the busy cursor shows and the window takes no input:
// clicks and keys on it are dropped, not queued, so no second action starts
// and no field changes. The window is not greyed out for it. The filter that
// drops them is installed on the application once, when the worker is made:
// application filters installed later run before it, so the accessibility
// bridge (installed once assistive technology connects) still hears every
// key, and a screen reader can tell where the focus is while the window
// waits.
//
// The thread is detached: when the window closes while an exchange still
// waits (up to its 10 s + 30 s), the program ends at once. A task on Qt's
// global thread pool would keep it alive until the exchange ended, since the
// application waits for the pool when it is destroyed. Once the call is
// abandoned or the worker is gone, an outcome that arrives is dropped.
class Worker : public QObject {
  Q_OBJECT

 signals:
  // `waiting()` has changed.
  void waitingChanged();

 public:
  explicit Worker(QWidget* window);
  ~Worker() override;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // From Start until `done` has returned.
  bool busy() const { return busy_; }
  // From Start until the call has ended: the window takes no input.
  bool waiting() const { return blocking_; }

  // Runs `work` on a new thread; once it has ended, runs `done` on this
  // object's thread with what `work` raised (null when it returned).
  void Start(std::function<void()> work, std::function<void(std::exception_ptr)> done);

  // Gives up on the running call: its outcome, whenever it comes, is
  // dropped, and the window takes input again. For a window that closes
  // while it waits.
  void Abandon();

  // Calls whose thread has not ended yet, abandoned ones included.
  static int Running();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Mailbox;
  void Finish(const std::function<void(std::exception_ptr)>& done, const std::exception_ptr& failure);
  void BlockInput();
  void UnblockInput();

  QPointer<QWidget> window_;
  std::shared_ptr<Mailbox> mailbox_;
  bool busy_ = false;
  bool blocking_ = false;
};
