#pragma once

#include <QString>
#include <string>
#include <string_view>

class QLineEdit;
class QPlainTextEdit;

// The one crossing between the window's wide text and the Windows-1252 text
// of the API client, in both directions.
QString FromCp1252(std::string_view text);
std::string ToCp1252(const QString& text);

// A field's text exactly as typed, in Windows-1252; a character that the
// set cannot hold is refused before anything is sent (an orlavent::Error of
// kind kInput), naming the field by its label (the label's text without its
// colon) or, for a field without one, its accessible name. The refusal of
// the masked secret field leaves the character out.
std::string FieldText(const QLineEdit& field);
// A memo's lines joined by CR LF, with no line break after the last line
// unless the operator typed one; no character altered. Refused like a field.
std::string MemoText(const QPlainTextEdit& memo);
// The same text as typed, before any check: what MemoText sends.
QString MemoTypedText(const QPlainTextEdit& memo);
