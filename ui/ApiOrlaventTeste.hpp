#pragma once

#include <QWidget>

#include "api/exchange.hpp"
#include "ui/boxes.hpp"
#include <memory>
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

 private:
  // The memo sent as SMS or as voice: the same fields, another "tipo".
  using MemoAction = std::string (*)(const orlavent::Service&, std::string_view access_token, std::string_view text,
                                     std::string_view sender, std::string_view recipient);
  void SendMemo(MemoAction action);
  void ApplyDesignFonts();
  void Connect(QPushButton* button, void (TForm1::*handler)());

  const orlavent::Service service_;
  Boxes& boxes_;
  std::unique_ptr<Ui::TForm1> ui_;  // the controls, as the form lays them out
};
