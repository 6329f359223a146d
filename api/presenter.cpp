#include "api/presenter.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <utility>
#include <vector>

#include "api/bounds.hpp"
#include "api/charset.hpp"
#include "api/masking.hpp"

namespace orlavent {
namespace presented {
namespace {

// The bytes shown as \xNN: they would act on a terminal or a widget instead
// of being read. A CR and an LF are decided by the caller.
bool Unshowable(unsigned char byte) {
  return (byte < 0x20 && byte != '\t') || byte == 0x7F || byte == 0x81 || byte == 0x8D || byte == 0x8F ||
         byte == 0x90 || byte == 0x9D;
}

void AppendHex(unsigned char byte, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.append("\\x").push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0x0F]);
}

void AppendEscaped(std::string_view text, bool lines, std::string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool line_break = lines && (byte == '\n' || (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n'));
    if (byte == '\\') {
      out.append("\\\\");
    } else if (Unshowable(byte) && !line_break) {
      AppendHex(byte, out);
    } else {
      out.push_back(text[i]);
    }
  }
}

}  // namespace

std::string Escaped(std::string_view text, bool lines) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(text, lines, out);
  return out;
}

std::string LocalTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return "?";
  std::array<char, 32> text{};
  const std::size_t size = std::strftime(text.data(), text.size(), "%d/%m/%Y %H:%M:%S", &local);
  const auto since_second = time - std::chrono::system_clock::from_time_t(seconds);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_second).count();

  std::string out(text.data(), size);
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
  const long long tenths_of_ms = (micros + 50) / 100;
  if (tenths_of_ms < 10'000) {
    return std::to_string(tenths_of_ms / 10) + "," + std::to_string(tenths_of_ms % 10) + " ms";
  }
  const long long hundredths_of_s = (micros + 5'000) / 10'000;
  const std::string fraction = std::to_string(100 + hundredths_of_s % 100);
  return std::to_string(hundredths_of_s / 100) + "," + fraction.substr(1) + " s";
}

}  // namespace presented

namespace {

using presented::AppendEscaped;
using presented::Duration;

// [begin, end) of `text` with the part of each stretch that lies in it as
// one "****" and the rest escaped: masking ran on the whole text, and only
// then is a part taken out of it.
void AppendMasked(std::string_view text, std::size_t begin, std::size_t end, const std::vector<Stretch>& stretches,
                  bool lines, std::string& out) {
  std::size_t done = begin;
  for (const Stretch& stretch : stretches) {
    if (stretch.end <= begin || stretch.begin >= end) continue;
    const std::size_t from = std::max(stretch.begin, begin);
    AppendEscaped(text.substr(done, from - done), lines, out);
    out.append("****");
    done = std::min(stretch.end, end);
  }
  AppendEscaped(text.substr(done, end - done), lines, out);
}

void AppendMasked(std::string_view text, const std::vector<Stretch>& stretches, bool lines, std::string& out) {
  AppendMasked(text, 0, text.size(), stretches, lines, out);
}

// The secrets of a failure: the request's, and a token its reply issued.
Secrets SecretsOf(const Report& report) {
  Secrets secrets = report.record ? report.record->secrets() : Secrets{};
  secrets.Add(report.found_token);
  return secrets;
}

// The error box's rule: a "." after a message whose last character's code
// is above that of "." (a letter or a digit, not "!", ")", "," or a space).
// Byte by byte, so it reads Windows-1252 and UTF-8 alike: every byte of a
// character outside ASCII is above ".".
bool NeedsPeriod(std::string_view message) {
  return !message.empty() && static_cast<unsigned char>(message.back()) > '.';
}

// The message from the status line, masked as a whole and then cut: the
// code, one space and the reason phrase, or the code quoted. Windows-1252.
std::string StatusMessage(const StatusLine& status, const Secrets& secrets) {
  const std::string_view line = status.line;
  const std::vector<Stretch> stretches = SecretStretches(line, secrets);
  std::string out;
  if (!status.code) {
    out.append("'");
    AppendMasked(line, status.code_begin, status.code_end, stretches, false, out);
    out.append("' is not a valid integer value");
    return out;
  }
  AppendMasked(line, status.code_begin, status.code_end, stretches, false, out);
  // The space between the code and the reason phrase is the line's own
  // frame: a secret of spaces masks neither.
  if (status.code_end < line.size()) {
    out.push_back(' ');
    AppendMasked(line, status.code_end + 1, line.size(), stretches, false, out);
  }
  return out;
}

ShownFailure Present(const Error& failure, bool period_on_refused_input) {
  const Report& report = failure.report();
  ShownFailure shown;
  const bool period = report.kind != FailureKind::kInput || period_on_refused_input;
  if (report.refused) {
    const RefusedCharacter& refused = *report.refused;
    shown.message = UnrepresentableRefusal(refused.utf8_label, refused.found, refused.show_character);
    if (period && NeedsPeriod(shown.message)) shown.message += '.';
  } else {
    const std::string written = report.Message();
    std::string cp1252 = report.sentence.empty() && report.status ? StatusMessage(*report.status, SecretsOf(report))
                                                                  : written;
    if (period && NeedsPeriod(written)) cp1252 += '.';
    shown.message = Cp1252ToUtf8(cp1252);
  }
  if (!report.consequence.empty()) shown.message.append("\n").append(Cp1252ToUtf8(report.consequence));
  if (report.record) shown.details = RecordText(*report.record, report.found_token);
  return shown;
}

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
  void Add(std::string_view utf8_label, std::string cp1252_value) {
    fields_.emplace_back(Utf8ToCp1252(utf8_label) + ":", std::move(cp1252_value));
  }

  void AppendTo(std::string& out) const {
    std::size_t width = 0;
    for (const auto& field : fields_) width = std::max(width, field.first.size());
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

void EndLine(std::string& out) {
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
}

}  // namespace

// The client's own lines (labels, times, addresses, its sentences) as they
// are; what the server sent masked and escaped; the request masked by the
// place of its secret values alone.
std::string RecordText(const ExchangeRecord& record, std::string_view found_token) {
  Secrets secrets = record.secrets_;
  secrets.Add(found_token);
  const auto& r = record;

  Fields fields;
  fields.Add("Início", presented::LocalTime(r.started_wall_));
  if (!r.address_.empty()) fields.Add("Endereço", r.address_);
  if (r.connected_) fields.Add("Resolução e conexão", Duration(*r.connected_ - r.started_));
  if (r.connected_ && r.handshake_done_) fields.Add("Handshake TLS", Duration(*r.handshake_done_ - *r.connected_));
  if (r.sent_ && r.status_line_) fields.Add("Espera pela linha de status", Duration(*r.status_line_ - *r.sent_));
  if (r.sent_ && r.status_line_ && r.ended_ && !r.stopped_at_) {
    fields.Add("Resposta inteira", Duration(*r.ended_ - *r.sent_));
  }
  if (r.stopped_at_ && r.ended_) {
    // The time spent in the step that stopped: since the last one that ended.
    ExchangeRecord::Clock::time_point step_start = r.started_;
    for (const auto& mark : {r.connected_, r.handshake_done_, r.sent_, r.status_line_}) {
      if (mark && *mark <= *r.ended_) step_start = std::max(step_start, *mark);
    }
    fields.Add("Interrompida em", Utf8ToCp1252(std::string(StepName(*r.stopped_at_)) + ", após ") +
                                      Duration(*r.ended_ - step_start) + Utf8ToCp1252(" nesta etapa"));
    if (!r.reason_.empty()) fields.Add("Motivo", r.reason_);
  }
  if (r.ended_) fields.Add("Total", Duration(*r.ended_ - r.started_));
  if (!r.reading_failure_.empty()) fields.Add("Leitura do XML", r.reading_failure_);
  if (r.sms_estimate_) fields.Add("Estimativa", SegmentEstimateFigures(*r.sms_estimate_));

  std::string out;
  fields.AppendTo(out);

  if (!r.request_.empty()) {
    const std::string title = r.sent_ ? "Requisição (" + std::to_string(r.request_size_) + " bytes)"
                              : r.stopped_at_ == ExchangeStep::kSend ? "Requisição (envio interrompido)"
                                                                     : "Requisição (não enviada)";
    AppendHeading(title, out);
    AppendMasked(r.request_, RequestSecretStretches(r.request_), true, out);
    EndLine(out);
    if (r.request_body_size_ > kBodyCapture) {
      out.append("---- corpo cortado em " + BoundText(kBodyCapture) + "; tamanho: " +
                 std::to_string(r.request_body_size_) + " bytes, mais " +
                 std::to_string(r.request_body_size_ - kBodyCapture) + Utf8ToCp1252(" não mostrados ----\n"));
    }
  }

  if (!r.head_.empty()) {
    AppendHeading("Resposta", out);
    const bool head_broke_off =
        r.stopped_at_ == ExchangeStep::kStatusLine || r.stopped_at_ == ExchangeStep::kHeaders;
    AppendMasked(r.head_, SecretStretches(r.head_, secrets, head_broke_off), true, out);
    const bool cut = r.BodyCut();
    AppendMasked(r.body_, SecretStretches(r.body_, secrets, cut || r.stopped_at_ == ExchangeStep::kBody), true, out);
    EndLine(out);
    if (cut) {
      out.append("---- corpo cortado em " + BoundText(kBodyCapture) + "; ");
      out.append(r.content_length_ ? "tamanho anunciado: " + std::to_string(*r.content_length_) + " bytes"
                                   : "tamanho: mais de " + BoundText(kBodyCapture));
      out.append(" ----\n");
    }
  } else if (r.sent_ && r.stopped_at_ == ExchangeStep::kStatusLine) {
    AppendHeading("Resposta", out);
    out.append("(nenhum byte recebido)\n");
  }
  return Cp1252ToUtf8(out);
}

ShownFailure ForErrorBox(const Error& failure) { return Present(failure, true); }

ShownFailure ForTerminal(const Error& failure) { return Present(failure, false); }

std::string ServerTextShown(std::string_view cp1252) { return Cp1252ToUtf8(presented::Escaped(cp1252, true)); }

}  // namespace orlavent
