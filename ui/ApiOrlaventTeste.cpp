#include "ui/ApiOrlaventTeste.hpp"

#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QStringList>

#include "api/actions.hpp"
#include "ui/text.hpp"
#include "ui_ApiOrlaventTeste.h"

namespace {

// The layout was designed in MS Sans Serif, which Linux does not have: the
// family name stays (a Windows build then matches) and resolves to the
// installed font whose widths come closest to the design.
constexpr const char* kDesignFamily = "MS Sans Serif";
constexpr int kTextPixels = 11;     // 8 points at 96 dpi
constexpr int kHeadingPixels = 24;  // 18 points, bold

// The busy cursor for as long as an exchange blocks the window.
class BusyCursor {
 public:
  BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

template <class Action>
auto WhileBusy(Action action) {
  const BusyCursor busy;
  return action();
}

}  // namespace

TForm1::TForm1(orlavent::Service service, Boxes& boxes, QWidget* parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                  Qt::MSWindowsFixedSizeDialogHint),
      service_(std::move(service)),
      boxes_(boxes),
      ui_(std::make_unique<Ui::TForm1>()) {
  ui_->setupUi(this);
  ApplyDesignFonts();
  setFixedSize(size());
  move(192, 107);
  setBackgroundRole(QPalette::Button);

  // Labels size themselves to their text from their designed position.
  for (QLabel* label : findChildren<QLabel*>()) label->adjustSize();

  Connect(ui_->request_token, &TForm1::request_tokenClick);
  Connect(ui_->enviar_sms, &TForm1::enviar_smsClick);
  Connect(ui_->enviar_voz, &TForm1::enviar_vozClick);
  Connect(ui_->chamar, &TForm1::chamarClick);
  ui_->client_id->setFocus();
}

TForm1::~TForm1() = default;

void TForm1::ApplyDesignFonts() {
  QFont::insertSubstitutions(kDesignFamily, {QStringLiteral("FreeSans"), QStringLiteral("Liberation Sans")});
  QFont text(kDesignFamily);
  text.setPixelSize(kTextPixels);
  setFont(text);
  for (QLabel* heading : {ui_->Label4, ui_->Label5}) {
    QFont font = heading->font();
    font.setPixelSize(kHeadingPixels);
    font.setBold(true);
    heading->setFont(font);
  }
}

void TForm1::Connect(QPushButton* button, void (TForm1::*handler)()) {
  connect(button, &QPushButton::clicked, this, [this, handler] { boxes_.Guard([this, handler] { (this->*handler)(); }); });
}

void TForm1::request_tokenClick() {
  const auto result =
      WhileBusy([&] { return orlavent::RequestToken(service_, FieldText(*ui_->client_id), FieldText(*ui_->client_secret)); });
  boxes_.Information(FromCp1252(result.information));
  // Only once the operator has read the box does the token replace the field.
  ui_->access_token->setText(FromCp1252(result.token));
}

void TForm1::enviar_smsClick() { SendMemo(orlavent::SendSms); }

void TForm1::enviar_vozClick() { SendMemo(orlavent::SendVoice); }

void TForm1::SendMemo(MemoAction action) {
  const auto information = WhileBusy([&] {
    return action(service_, FieldText(*ui_->access_token), MemoText(*ui_->sms), FieldText(*ui_->de_sms),
                  FieldText(*ui_->para_sms));
  });
  boxes_.Information(FromCp1252(information));
}

void TForm1::chamarClick() {
  const auto information = WhileBusy([&] {
    return orlavent::PlaceCall(service_, FieldText(*ui_->access_token), FieldText(*ui_->origem), FieldText(*ui_->destino));
  });
  boxes_.Information(FromCp1252(information));
}
