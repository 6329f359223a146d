#include "ui/worker.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QSignalBlocker>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <mutex>
#include <thread>

// Where a finished call leaves its outcome. The call's thread may outlive
// the Worker (and the whole application), so it posts only while the
// receiver is known to exist, under the lock that Abandon takes (and the
// destructor, through it).
struct Worker::Mailbox {
  std::mutex mutex;
  Worker* receiver = nullptr;
};

namespace {

// What the operator does to a window; closing it is not among them.
bool IsInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

}  // namespace

Worker::Worker(QWidget* window) : QObject(window), window_(window), mailbox_(std::make_shared<Mailbox>()) {
  mailbox_->receiver = this;
  QCoreApplication::instance()->installEventFilter(this);
}

Worker::~Worker() {
  const QSignalBlocker quiet(this);  // the window is being destroyed around it
  Abandon();
  if (QCoreApplication* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

void Worker::Abandon() {
  {
    const std::lock_guard lock(mailbox_->mutex);
    mailbox_->receiver = nullptr;
  }
  // The abandoned thread keeps the old mailbox; a later call gets a new one.
  mailbox_ = std::make_shared<Mailbox>();
  mailbox_->receiver = this;
  busy_ = false;
  UnblockInput();
}

namespace {
std::atomic<int> running_calls{0};
}  // namespace

int Worker::Running() { return running_calls.load(); }

void Worker::Start(std::function<void()> work, std::function<void(std::exception_ptr)> done) {
  ++running_calls;
  try {
    std::thread([mailbox = mailbox_, work = std::move(work), done = std::move(done)]() mutable {
      std::exception_ptr failure;
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
      {
        const std::lock_guard lock(mailbox->mutex);
        if (Worker* receiver = mailbox->receiver) {
          // Checked again on arrival: the call may have been abandoned while
          // its outcome was on its way.
          QMetaObject::invokeMethod(
              receiver,
              [receiver, mailbox, done = std::move(done), failure] {
                if (receiver->mailbox_ == mailbox) receiver->Finish(done, failure);
              },
              Qt::QueuedConnection);
        }
      }
      --running_calls;
    }).detach();
  } catch (...) {
    --running_calls;
    throw;
  }
  busy_ = true;
  BlockInput();
}

void Worker::Finish(const std::function<void(std::exception_ptr)>& done, const std::exception_ptr& failure) {
  UnblockInput();
  struct Idle {
    bool& busy;
    ~Idle() { busy = false; }
  } idle{busy_};
  done(failure);
}

void Worker::BlockInput() {
  if (blocking_) return;
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  blocking_ = true;
  emit waitingChanged();
}

void Worker::UnblockInput() {
  if (!blocking_) return;
  QGuiApplication::restoreOverrideCursor();
  blocking_ = false;
  emit waitingChanged();
}

bool Worker::eventFilter(QObject* watched, QEvent* event) {
  if (!blocking_ || window_ == nullptr || !IsInput(event->type())) return false;
  // Input from the window system reaches the window's QWindow first, which
  // would move the focus on a click before any widget sees it; input sent
  // straight to a widget of the window is caught there.
  if (watched->isWindowType()) return watched == window_->windowHandle();
  return watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == window_;
}
