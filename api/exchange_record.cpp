/*
 * Turns the stamps and bytes gathered during one exchange into the text an operator reads. The
 * recording calls only store what they are given; all formatting waits for Render, which writes
 * the aligned header block, then the request, then the reply. The optional stamps decide which
 * lines appear, so an exchange that stopped early gives a shorter text. Wire bytes and failure
 * reasons pass through AppendMasked, which hides secrets before it escapes the rest, and accented
 * labels are converted so that the result stays in Windows-1252.
 */
#include "api/exchange_record.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <utility>
#include <vector>

#include "api/bounds.hpp"
#include "api/charset.hpp"
#include "api/error.hpp"
#include "api/form_line.hpp"

namespace orlavent {
namespace record_text {
namespace {

// Doubling the backslash keeps the output unambiguous: the byte 0x1B becomes \x1B, while those
// four characters, if received as text, become \\x1B.
void AppendEscaped(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    // Where char is signed, accented bytes are negative and would pass the test for control bytes
    // below; the cast prevents that.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out.append("\\\\");
    } else if (byte < 0x20 && c != '\r' && c != '\n' && c != '\t') {
      out.append("\\x").push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
}

// Found in the raw bytes, before any escaping, so that a secret holding "\"
// or a control byte is found as it was sent.
void AppendMasked(std::string_view text, const std::vector<Stretch>& stretches, std::string& out) {
  std::size_t done = 0;
  // The stretches must be in ascending order and not overlap. If one began before `done`, the
  // unsigned difference would wrap and substr would return the whole rest, secrets included.
  for (const Stretch& stretch : stretches) {
    AppendEscaped(text.substr(done, stretch.begin - done), out);
    // The same four asterisks for any length, so the mask does not tell how long the secret is.
    out.append("****");
    done = stretch.end;
  }
  AppendEscaped(text.substr(done), out);
}

}  // namespace

std::string Masked(std::string_view text, const Secrets& secrets, bool ends_early) {
  std::string out;
  AppendMasked(text, SecretStretches(text, secrets, ends_early), out);
  return out;
}

std::string LocalTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  // A time that cannot be broken down shows as "?", so the rest of the record can still be
  // rendered.
  if (::localtime_r(&seconds, &local) == nullptr) return "?";
  std::array<char, 32> text{};
  const std::size_t size = std::strftime(text.data(), text.size(), "%d/%m/%Y %H:%M:%S", &local);
  const auto since_second = time - std::chrono::system_clock::from_time_t(seconds);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_second).count();

  std::string out(text.data(), size);
  // Adding 1000 keeps the leading zeros: 7 gives "1007", of which the last three digits are used.
  // The clamp covers a to_time_t that rounds up, which would make the remainder negative.
  const std::string digits = std::to_string(1000 + std::clamp<long long>(millis, 0, 999));
  out.append(",").append(digits, 1, 3);

#ifdef _WIN32
  // Windows' struct tm has no offset: the local time read as UTC, less the time.
  std::tm as_utc = local;
  const long offset = static_cast<long>(::_mkgmtime(&as_utc) - seconds) / 60;
#else
  const long offset = local.tm_gmtoff / 60;  // minutes east of UTC
#endif
  out.append(" (UTC");
  if (offset != 0) {
    // The sign is taken off first, since / and % of a negative offset would give negative parts.
    // For -180 minutes, 103 and 100 give "-03:00"; a zero offset leaves just "(UTC)".
    const long magnitude = offset < 0 ? -offset : offset;
    const std::string hours = std::to_string(100 + magnitude / 60);
    const std::string minutes = std::to_string(100 + magnitude % 60);
    out.append(offset < 0 ? "-" : "+").append(hours, 1, 2).append(":").append(minutes, 1, 2);
  }
  out.append(")");
  return out;
}

std::string Duration(std::chrono::steady_clock::duration duration) {
  const long long micros = std::max<long long>(
      0, std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
  // Rounds to the nearest tenth: 449 microseconds give 4, shown as "0,4 ms".
  const long long tenths_of_ms = (micros + 50) / 100;
  // The rounded value picks the unit, so 999,950 microseconds become 10,000 tenths and show as
  // "1,00 s" rather than "1000,0 ms".
  if (tenths_of_ms < 10'000) {
    return std::to_string(tenths_of_ms / 10) + "," + std::to_string(tenths_of_ms % 10) + " ms";
  }
  const long long hundredths_of_s = (micros + 5'000) / 10'000;
  const std::string fraction = std::to_string(100 + hundredths_of_s % 100);
  return std::to_string(hundredths_of_s / 100) + "," + fraction.substr(1) + " s";
}

}  // namespace record_text

namespace {

// The names are UTF-8 and must be converted before they join the record.
std::string_view StepName(ExchangeStep step) {
  switch (step) {
    case ExchangeStep::kPrepare: return "preparação";
    case ExchangeStep::kLookup: return "resolução do nome";
    case ExchangeStep::kConnect: return "conexão";
    case ExchangeStep::kHandshake: return "handshake TLS";
    case ExchangeStep::kSend: return "envio da requisição";
    case ExchangeStep::kStatusLine: return "linha de status";
    case ExchangeStep::kHeaders: return "cabeçalhos";
    case ExchangeStep::kBody: return "corpo";
  }
  return "?";
}

// The header block: labels (UTF-8 literals) padded to one column, values in
// Windows-1252; a value's further lines start at the same column.
class Fields {
 public:
  // Converted on entry, so that size() counts one byte per character: "Início" is seven bytes in
  // UTF-8 but six here, and the padding depends on it.
  void Add(std::string_view utf8_label, std::string cp1252_value) {
    fields_.emplace_back(Utf8ToCp1252(utf8_label) + ":", std::move(cp1252_value));
  }

  void AppendTo(std::string& out) const {
    std::size_t width = 0;
    for (const auto& field : fields_) width = std::max(width, field.first.size());
    // One space follows the longest label. With "Endereço:" (9) as the longest, "Total:" (6) gets
    // four spaces and both values start after ten characters.
    const std::string indent(width + 1, ' ');
    for (const auto& [label, value] : fields_) {
      out.append(label).append(width + 1 - label.size(), ' ');
      for (const char c : value) {
        out.push_back(c);
        if (c == '\n') out.append(indent);
      }
      out.push_back('\n');
    }
  }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

void AppendHeading(std::string_view utf8_title, std::string& out) {
  out.append("\n---- ").append(Utf8ToCp1252(utf8_title)).append(" ----\n");
}

// Headings begin with their own line break, so text ending in a line break must not get a second
// one here.
void EndLine(std::string& out) {
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
}

}  // namespace

ExchangeRecord::ExchangeRecord(WallClock::time_point started_wall, Clock::time_point started)
    : started_wall_(started_wall), started_(started) {}

void ExchangeRecord::Connected(Clock::time_point at) { connected_ = at; }
void ExchangeRecord::HandshakeDone(Clock::time_point at) { handshake_done_ = at; }
void ExchangeRecord::Sent(Clock::time_point at) { sent_ = at; }
void ExchangeRecord::StatusLineReceived(Clock::time_point at) { status_line_ = at; }

// Replaces what was kept before, so it needs the body in one call, not in pieces. The full size is
// noted before the bytes are cut, for BodyCut.
void ExchangeRecord::CaptureBody(std::string_view body) {
  body_received_ = body.size();
  body_.assign(body.substr(0, kBodyCapture));
}

bool ExchangeRecord::BodyCut() const {
  if (body_received_ > body_.size()) return true;
  // A reader that itself stops at the limit hands over exactly kBodyCapture bytes, so only the
  // announced length can show that more was to come.
  return body_.size() == kBodyCapture && content_length_ && *content_length_ > kBodyCapture;
}

void ExchangeRecord::Finished(Clock::time_point at) { ended_ = at; }

// Render takes the presence of stopped_at_ as the sign of failure; a later Finished would move the
// end time but not clear it.
void ExchangeRecord::Stopped(ExchangeStep step, std::string reason, Clock::time_point at) {
  stopped_at_ = step;
  reason_ = std::move(reason);
  ended_ = at;
}

std::string ExchangeRecord::Render() const {
  using record_text::Duration;
  const auto append_masked = [this](std::string_view text, bool ends_early, std::string& out) {
    record_text::AppendMasked(text, SecretStretches(text, secrets_, ends_early), out);
  };

  Fields fields;
  fields.Add("Início", record_text::LocalTime(started_wall_));
  if (!address_.empty()) fields.Add("Endereço", address_);
  if (connected_) fields.Add("Resolução e conexão", Duration(*connected_ - started_));
  if (connected_ && handshake_done_) fields.Add("Handshake TLS", Duration(*handshake_done_ - *connected_));
  if (sent_ && status_line_) fields.Add("Espera pela linha de status", Duration(*status_line_ - *sent_));
  // Counted from the end of sending, so it includes the wait for the status line. After a stop,
  // ended_ marks the failure and not the end of the reply, hence the last condition.
  if (sent_ && status_line_ && ended_ && !stopped_at_) fields.Add("Resposta inteira", Duration(*ended_ - *sent_));
  if (stopped_at_ && ended_) {
    // The time spent in the step that stopped: since the last one that ended.
    Clock::time_point step_start = started_;
    // Takes the latest stamp not after the end; unset ones, such as the handshake on plain http,
    // are skipped. Connected at 40 ms, sent at 45 ms and stopped at 2045 ms gives "2,00 s" for the
    // step.
    for (const auto& mark : {connected_, handshake_done_, sent_, status_line_}) {
      if (mark && *mark <= *ended_) step_start = std::max(step_start, *mark);
    }
    fields.Add("Interrompida em", Utf8ToCp1252(std::string(StepName(*stopped_at_)) + ", após ") +
                                      Duration(*ended_ - step_start) + Utf8ToCp1252(" nesta etapa"));
    if (!reason_.empty()) {
      std::string reason;
      append_masked(reason_, false, reason);
      fields.Add("Motivo", std::move(reason));
    }
  }
  if (ended_) fields.Add("Total", Duration(*ended_ - started_));
  if (!reading_failure_.empty()) {
    std::string reason;
    append_masked(reading_failure_, false, reason);
    fields.Add("Leitura do XML", std::move(reason));
  }

  std::string out;
  fields.AppendTo(out);

  if (!request_.empty()) {
    // A stop during sending has its own title because part of the request may already have gone
    // out. The size is that of the raw bytes, not of the masked text.
    const std::string title = sent_                              ? "Requisição (" + std::to_string(request_.size()) + " bytes)"
                              : stopped_at_ == ExchangeStep::kSend ? "Requisição (envio interrompido)"
                                                                   : "Requisição (não enviada)";
    AppendHeading(title, out);
    record_text::AppendMasked(request_, RequestSecretStretches(request_, secrets_), out);
    EndLine(out);
  }

  if (!head_.empty()) {
    AppendHeading("Resposta", out);
    // Only a head that broke off can end in the middle of a secret; one that came whole is
    // searched for complete secrets.
    const bool head_broke_off =
        stopped_at_ == ExchangeStep::kStatusLine || stopped_at_ == ExchangeStep::kHeaders;
    append_masked(head_, head_broke_off, out);
    const bool cut = BodyCut();
    // Follows the head directly, since a whole head already ends with the empty line. After a
    // success nothing is printed here unless CaptureBody was called.
    append_masked(body_, cut || stopped_at_ == ExchangeStep::kBody, out);
    EndLine(out);
    if (cut) {
      out.append("---- corpo cortado em " + BoundText(kBodyCapture) + "; ");
      out.append(content_length_ ? "tamanho anunciado: " + std::to_string(*content_length_) + " bytes"
                                 : "tamanho: mais de " + BoundText(kBodyCapture));
      out.append(" ----\n");
    }
  } else if (sent_ && stopped_at_ == ExchangeStep::kStatusLine) {
    // Tells a service that stayed silent after the request from one whose reply broke off.
    AppendHeading("Resposta", out);
    out.append("(nenhum byte recebido)\n");
  }
  return out;
}

// The error gets the text as it is now; secrets or body bytes added to the record later do not
// reach it.
void AttachRecord(Error& error, const ExchangeRecord& record) { error.SetDetails(record.Render()); }

}  // namespace orlavent
