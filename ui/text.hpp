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

// A field's text exactly as typed.
std::string FieldText(const QLineEdit& field);
// A memo's lines joined by CR LF, with no line break after the last line
// unless the operator typed one; no character altered.
std::string MemoText(const QPlainTextEdit& memo);
