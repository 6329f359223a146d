#include "ui/text.hpp"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>

#include "api/charset.hpp"

QString FromCp1252(std::string_view text) { return QString::fromStdString(orlavent::Cp1252ToUtf8(text)); }

std::string ToCp1252(const QString& text) { return orlavent::Utf8ToCp1252(text.toStdString()); }

std::string FieldText(const QLineEdit& field) { return ToCp1252(field.text()); }

std::string MemoText(const QPlainTextEdit& memo) {
  // toPlainText() would turn a no-break space into a space; the raw text keeps
  // every character and marks line breaks with the Unicode separators.
  QString text = memo.document()->toRawText();
  text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
  text.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
  return ToCp1252(text);
}
