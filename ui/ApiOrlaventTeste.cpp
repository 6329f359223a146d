#include "ui/ApiOrlaventTeste.hpp"

#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>

#include "api/actions.hpp"
#include "api/charset.hpp"
#include "api/sms_segments.hpp"
#include "ui/accessibility.hpp"
#include "ui/text.hpp"
#include "ui_ApiOrlaventTeste.h"

namespace {

// The form's fonts are in points on the 96 dpi screen it was designed on.
constexpr double kDesignDpi = 96;

// What a token request shows: converted on the worker, since a reply can
// hold tens of megabytes of text.
struct TokenShown {
  QString information;
  QString token;
};

}  // namespace

TForm1::TForm1(orlavent::Service service, Boxes& boxes, QWidget* parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                  Qt::MSWindowsFixedSizeDialogHint),
      service_(std::move(service)),
      boxes_(boxes),
      ui_(std::make_unique<Ui::TForm1>()),
      worker_(new Worker(this)) {
  InstallAccessibility();
  ui_->setupUi(this);
  ApplyDesignFonts();
  setFixedSize(size());
  move(property("designedPosition").toPoint());
  setBackgroundRole(QPalette::Button);

  // Labels size themselves to their text from their designed position.
  for (QLabel* label : findChildren<QLabel*>()) label->adjustSize();
  // The memo is the connection's context, so that nothing else is reported
  // as a widget it controls.
  connect(ui_->sms, &QPlainTextEdit::textChanged, ui_->sms, [this] { ShowSmsEstimate(); });
  ShowSmsEstimate();

  Connect(ui_->request_token, &TForm1::request_tokenClick);
  Connect(ui_->enviar_sms, &TForm1::enviar_smsClick);
  Connect(ui_->enviar_voz, &TForm1::enviar_vozClick);
  Connect(ui_->chamar, &TForm1::chamarClick);
  connect(worker_, &Worker::waitingChanged, this, [this] { AnnounceBusyChanged(this); });
  ui_->client_id->setFocus();
}

TForm1::~TForm1() = default;

void TForm1::closeEvent(QCloseEvent* event) {
  // The program ends with its window: an exchange still waiting is left to
  // itself, and nothing it brings back is shown.
  worker_->Abandon();
  QWidget::closeEvent(event);
}

// The layout was designed in MS Sans Serif, which Linux does not have: the
// family name stays (a Windows build then matches) and resolves to the
// installed font whose widths come closest to the design. Sizes become
// pixels, so the designed geometry fits its text at any dpi.
void TForm1::ApplyDesignFonts() {
  QFont::insertSubstitutions(font().family(), {QStringLiteral("FreeSans"), QStringLiteral("Liberation Sans")});
  QList<QWidget*> styled{this};
  for (QWidget* child : findChildren<QWidget*>()) {
    if (child->testAttribute(Qt::WA_SetFont)) styled.append(child);
  }
  for (QWidget* widget : styled) {
    QFont font = widget->font();
    if (font.pointSizeF() <= 0) continue;  // already in pixels, from the window
    font.setPixelSize(qRound(font.pointSizeF() * kDesignDpi / 72));
    widget->setFont(font);
  }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat()) {
      if (auto* button = qobject_cast<QPushButton*>(watched)) {
        button->click();
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TForm1::Connect(QPushButton* button, void (TForm1::*handler)()) {
  button->installEventFilter(this);
  // The button itself is the connection's context: assistive technology
  // reports every other receiver of a click as a widget the button controls.
  connect(button, &QPushButton::clicked, button,
          [this, handler] { boxes_.Guard([this, handler] { (this->*handler)(); }); });
}

void TForm1::request_tokenClick() {
  Run([service = service_, id = FieldText(*ui_->client_id), secret = FieldText(*ui_->client_secret)] {
        const auto result = orlavent::RequestToken(service, id, secret);
        return TokenShown{FromCp1252(result.information), FromCp1252(result.token)};
      },
      [this](const TokenShown& shown) {
        boxes_.Information(shown.information);
        // Only once the operator has read the box does the token replace the field.
        ui_->access_token->setText(shown.token);
      });
}

void TForm1::ShowSmsEstimate() {
  const std::string typed = MemoTypedText(*ui_->sms).toStdString();
  QString estimate;
  if (const auto found = orlavent::FirstUnrepresentable(typed)) {
    // Sending it is refused, with the character's place.
    const QString code = QString::number(static_cast<uint>(found->code_point), 16).toUpper();
    estimate = QStringLiteral("Estimativa: nenhuma, a mensagem tem um caractere que não pode ser enviado: %1 (U+%2)")
                   .arg(QString::fromStdString(found->utf8), code.rightJustified(4, u'0'));
  } else {
    estimate = FromCp1252(orlavent::SegmentEstimateText(orlavent::SmsSegments(orlavent::Utf8ToCp1252(typed))));
  }
  ui_->sms->setToolTip(estimate);
  ui_->sms->setAccessibleDescription(estimate);
}

void TForm1::enviar_smsClick() { SendMemo(orlavent::SendSms); }

void TForm1::enviar_vozClick() { SendMemo(orlavent::SendVoice); }

void TForm1::SendMemo(MemoAction action) {
  Run([action, service = service_, token = FieldText(*ui_->access_token), text = MemoText(*ui_->sms),
       sender = FieldText(*ui_->de_sms), recipient = FieldText(*ui_->para_sms)] {
        return FromCp1252(action(service, token, text, sender, recipient));
      },
      [this](const QString& information) { boxes_.Information(information); });
}

void TForm1::chamarClick() {
  Run([service = service_, token = FieldText(*ui_->access_token), caller = FieldText(*ui_->origem),
       callee = FieldText(*ui_->destino)] { return FromCp1252(orlavent::PlaceCall(service, token, caller, callee)); },
      [this](const QString& information) { boxes_.Information(information); });
}
