#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "api/error.hpp"
#include "api/exchange_record.hpp"

// What the operator reads of a failure, built from its Report in one fixed
// order: the error box's period rule on the message as the server or the
// client wrote it, then masking (api/masking.hpp), then escaping, then the
// consequence line. Nothing else masks or escapes: the window's shell and the
// command line only show what comes from here.
//
// Escaping, one rule for every medium, on what the server sent: "\" as "\\";
// C0 controls other than TAB and the line breaks of a body or a head (LF and
// CR LF), a bare CR anywhere, DEL, and the five bytes Windows-1252 leaves
// undefined (C1 controls once decoded) as \xNN. In a message, which is one
// line, every line break is shown as \xNN too. So what a server sends can
// neither forge a line of the box nor reach a terminal as a control
// sequence.
//
// Every text here is UTF-8: the refusal of a character that Windows-1252
// cannot hold shows that character.
namespace orlavent {

struct ShownFailure {
  std::string message;
  std::string details;  // the record of the exchange; empty when there is none
};

// For the error box: the period rule on every message.
ShownFailure ForErrorBox(const Error& failure);

// For the terminal: the same message, except that a text refused before
// anything was sent reads as a diagnostic, without the box's period (the
// command line puts its own name before it).
ShownFailure ForTerminal(const Error& failure);

// What the service answered, as a terminal shows it: escaped as a body is.
std::string ServerTextShown(std::string_view cp1252);

// The pieces of the texts, exposed for their own tests.
namespace presented {

// `text`, which the server sent, escaped as above; `lines`: its LF and
// CR LF are line breaks (a head, a body), else shown as \xNN (a message).
// Windows-1252 in and out.
std::string Escaped(std::string_view text, bool lines);

// The wall-clock time in the local time zone: "24/12/2026 06:44:42,123 (UTC-03:00)".
std::string LocalTime(std::chrono::system_clock::time_point time);

// "0,4 ms", "812,0 ms", "10,00 s".
std::string Duration(std::chrono::steady_clock::duration duration);

}  // namespace presented

}  // namespace orlavent
