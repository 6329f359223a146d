#include "ui/text.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <array>

#include "api/charset.hpp"
#include "api/error.hpp"

namespace {

// Each Windows-1252 byte is one character of the Basic Multilingual Plane:
// a table built once from the client's own decoding turns a text into wide
// text in one pass, with no UTF-8 copy in between (a reply can hold 64 MiB
// of accented text, and the UTF-8 round trip cost seconds there).
const std::array<char16_t, 256>& WideOfByte() {
  static const std::array<char16_t, 256> table = [] {
    std::array<char16_t, 256> wide{};
    for (std::size_t byte = 0; byte < wide.size(); ++byte) {
      const char narrow = static_cast<char>(byte);
      wide[byte] = QString::fromStdString(orlavent::Cp1252ToUtf8(std::string_view(&narrow, 1))).at(0).unicode();
    }
    return wide;
  }();
  return table;
}

}  // namespace

QString FromCp1252(std::string_view text) {
  const auto& wide = WideOfByte();
  QString result(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
  char16_t* out = reinterpret_cast<char16_t*>(result.data());
  for (const char byte : text) *out++ = wide[static_cast<unsigned char>(byte)];
  return result;
}

std::string ToCp1252(const QString& text) { return orlavent::Utf8ToCp1252(text.toStdString()); }

namespace {

// What the operator reads beside the field.
QString FieldLabel(const QWidget& field) {
  if (field.parentWidget() != nullptr) {
    for (const QLabel* label : field.parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
      if (label->buddy() == &field) {
        QString text = label->text();
        if (text.endsWith(u':')) text.chop(1);
        return text;
      }
    }
  }
  return field.accessibleName();
}

std::string Sendable(const QWidget& field, const QString& text, bool secret) {
  return orlavent::SendableText(FieldLabel(field).toStdString(), text.toStdString(), secret);
}

}  // namespace

std::string FieldText(const QLineEdit& field) {
  return Sendable(field, field.text(), field.echoMode() != QLineEdit::Normal);
}

QString MemoTypedText(const QPlainTextEdit& memo) {
  // toPlainText() would turn a no-break space into a space; the raw text keeps
  // every character and marks line breaks with the Unicode separators.
  QString text = memo.document()->toRawText();
  text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
  text.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
  return text;
}

std::string MemoText(const QPlainTextEdit& memo) { return Sendable(memo, MemoTypedText(memo), false); }
