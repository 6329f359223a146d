#pragma once

#include <QWidget>

#include "api/exchange.hpp"
#include "ui/boxes.hpp"
#include "ui/worker.hpp"
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QPushButton;
namespace Ui {
class TForm1;
}

// The program's one window: the client credentials and the token request at
// the top, the SMS, voice and call actions below. Its fields are all the
// state the program has.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  TForm1(orlavent::Service service, Boxes& boxes, QWidget* parent = nullptr);
  ~TForm1() override;

  void request_tokenClick();
  void enviar_smsClick();
  void enviar_vozClick();
  void chamarClick();

  // True from a click until its action has ended, box closed and token in
  // its field.
  bool busy() const { return worker_->busy(); }
  // True while an exchange waits and the window takes no input; assistive
  // technology reads it as the window's busy state.
  bool waiting() const { return worker_->waiting(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Enter and the keypad's Enter on a focused button click it, as the
  // form's toolkit does; edits and the memo keep them.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The memo sent as SMS or as voice: the same fields, another "tipo".
  using MemoAction = std::string (*)(const orlavent::Service&, std::string_view access_token, std::string_view text,
                                     std::string_view sender, std::string_view recipient);
  void SendMemo(MemoAction action);
  // What the memo's text would cost as SMS, in its tooltip and its
  // accessible description, kept up as the operator types.
  void ShowSmsEstimate();
  void ApplyDesignFonts();
  void Connect(QPushButton* button, void (TForm1::*handler)());

  // Runs `exchange` (which gets copies of the fields, never the window) on
  // the worker, then `show` with its result on the window's thread; a
  // failure of either goes to the error box.
  template <class Exchange, class Show>
  void Run(Exchange exchange, Show show) {
    if (busy()) return;  // a click that came some other way than input
    auto result = std::make_shared<std::optional<decltype(exchange())>>();
    worker_->Start([exchange = std::move(exchange), result] { result->emplace(exchange()); },
                   [this, result, show = std::move(show)](const std::exception_ptr& failure) {
                     boxes_.Guard([&] {
                       if (failure) std::rethrow_exception(failure);
                       show(**result);
                     });
                   });
  }

  const orlavent::Service service_;
  Boxes& boxes_;
  std::unique_ptr<Ui::TForm1> ui_;  // the controls, as the form lays them out
  Worker* worker_;                  // a child of the window
};
