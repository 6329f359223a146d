#include "api/exchange_record.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <utility>
#include <vector>

#include "api/charset.hpp"
#include "api/error.hpp"
#include "api/form_line.hpp"

namespace orlavent {
namespace record_text {
namespace {

struct Range {
  std::size_t begin;
  std::size_t end;
};

// Each secret as the record may hold it: raw (an echo, a header) and as the
// form line sent it. An empty secret is no secret: it would match everywhere.
std::vector<std::string> Needles(std::span<const std::string_view> secrets) {
  std::vector<std::string> needles;
  for (const std::string_view secret : secrets) {
    if (secret.empty()) continue;
    needles.emplace_back(secret);
    std::string encoded = FormValue(secret);
    if (encoded != secret) needles.push_back(std::move(encoded));
  }
  return needles;
}

// Where the needles are in `text`, overlapping and adjacent stretches joined,
// in order. Found in the raw bytes, before any escaping, so that a secret
// holding "\" or a control byte is found as it was sent.
std::vector<Range> SecretRanges(std::string_view text, const std::vector<std::string>& needles, bool ends_early) {
  std::vector<Range> ranges;
  for (const std::string& needle : needles) {
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
      ranges.push_back({at, at + needle.size()});
    }
    if (!ends_early) continue;
    // A secret cut off at the end: its beginning must not stay readable.
    for (std::size_t size = std::min(needle.size() - 1, text.size()); size > 0; --size) {
      if (text.ends_with(std::string_view(needle).substr(0, size))) {
        ranges.push_back({text.size() - size, text.size()});
        break;
      }
    }
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
  std::vector<Range> joined;
  for (const Range& range : ranges) {
    if (!joined.empty() && range.begin <= joined.back().end) {
      joined.back().end = std::max(joined.back().end, range.end);
    } else {
      joined.push_back(range);
    }
  }
  return joined;
}

void AppendEscaped(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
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

void AppendMasked(std::string_view text, const std::vector<std::string>& needles, bool ends_early,
                  std::string& out) {
  std::size_t done = 0;
  for (const Range& range : SecretRanges(text, needles, ends_early)) {
    AppendEscaped(text.substr(done, range.begin - done), out);
    out.append("****");
    done = range.end;
  }
  AppendEscaped(text.substr(done), out);
}

}  // namespace

std::string Masked(std::string_view text, std::span<const std::string_view> secrets, bool ends_early) {
  std::string out;
  AppendMasked(text, Needles(secrets), ends_early, out);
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

}  // namespace record_text

namespace {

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

ExchangeRecord::ExchangeRecord(WallClock::time_point started_wall, Clock::time_point started)
    : started_wall_(started_wall), started_(started) {}

void ExchangeRecord::Connected(Clock::time_point at) { connected_ = at; }
void ExchangeRecord::HandshakeDone(Clock::time_point at) { handshake_done_ = at; }
void ExchangeRecord::Sent(Clock::time_point at) { sent_ = at; }
void ExchangeRecord::StatusLineReceived(Clock::time_point at) { status_line_ = at; }

void ExchangeRecord::CaptureBody(std::string_view body) {
  body_received_ = body.size();
  body_.assign(body.substr(0, kBodyCapture));
}

bool ExchangeRecord::BodyCut() const {
  if (body_received_ > body_.size()) return true;
  return body_.size() == kBodyCapture && content_length_ && *content_length_ > kBodyCapture;
}

void ExchangeRecord::Finished(Clock::time_point at) { ended_ = at; }

void ExchangeRecord::Stopped(ExchangeStep step, std::string reason, Clock::time_point at) {
  stopped_at_ = step;
  reason_ = std::move(reason);
  ended_ = at;
}

std::string ExchangeRecord::Render() const {
  using record_text::Duration;
  const std::vector<std::string_view> secrets(secrets_.begin(), secrets_.end());
  const std::vector<std::string> needles = record_text::Needles(secrets);

  Fields fields;
  fields.Add("Início", record_text::LocalTime(started_wall_));
  if (!address_.empty()) fields.Add("Endereço", address_);
  if (connected_) fields.Add("Resolução e conexão", Duration(*connected_ - started_));
  if (connected_ && handshake_done_) fields.Add("Handshake TLS", Duration(*handshake_done_ - *connected_));
  if (sent_ && status_line_) fields.Add("Espera pela linha de status", Duration(*status_line_ - *sent_));
  if (sent_ && status_line_ && ended_ && !stopped_at_) fields.Add("Resposta inteira", Duration(*ended_ - *sent_));
  if (stopped_at_ && ended_) {
    // The time spent in the step that stopped: since the last one that ended.
    Clock::time_point step_start = started_;
    for (const auto& mark : {connected_, handshake_done_, sent_, status_line_}) {
      if (mark && *mark <= *ended_) step_start = std::max(step_start, *mark);
    }
    fields.Add("Interrompida em", Utf8ToCp1252(std::string(StepName(*stopped_at_)) + ", após ") +
                                      Duration(*ended_ - step_start) + Utf8ToCp1252(" nesta etapa"));
    if (!reason_.empty()) {
      std::string reason;
      record_text::AppendMasked(reason_, needles, false, reason);
      fields.Add("Motivo", std::move(reason));
    }
  }
  if (ended_) fields.Add("Total", Duration(*ended_ - started_));

  std::string out;
  fields.AppendTo(out);

  if (!request_.empty()) {
    const std::string title = sent_                              ? "Requisição (" + std::to_string(request_.size()) + " bytes)"
                              : stopped_at_ == ExchangeStep::kSend ? "Requisição (envio interrompido)"
                                                                   : "Requisição (não enviada)";
    AppendHeading(title, out);
    record_text::AppendMasked(request_, needles, false, out);
    EndLine(out);
  }

  if (!head_.empty()) {
    AppendHeading("Resposta", out);
    const bool head_broke_off =
        stopped_at_ == ExchangeStep::kStatusLine || stopped_at_ == ExchangeStep::kHeaders;
    record_text::AppendMasked(head_, needles, head_broke_off, out);
    const bool cut = BodyCut();
    record_text::AppendMasked(body_, needles, cut || stopped_at_ == ExchangeStep::kBody, out);
    EndLine(out);
    if (cut) {
      out.append(Utf8ToCp1252("---- corpo cortado em 64 KiB; "));
      out.append(content_length_ ? "tamanho anunciado: " + std::to_string(*content_length_) + " bytes"
                                 : std::string("tamanho: mais de 64 KiB"));
      out.append(" ----\n");
    }
  } else if (sent_ && stopped_at_ == ExchangeStep::kStatusLine) {
    AppendHeading("Resposta", out);
    out.append("(nenhum byte recebido)\n");
  }
  return out;
}

void AttachRecord(Error& error, const ExchangeRecord& record) { error.SetDetails(record.Render()); }

std::vector<std::string> FormSecrets(std::string_view form_line) {
  std::vector<std::string> secrets;
  while (!form_line.empty()) {
    const std::string_view pair = form_line.substr(0, form_line.find('&'));
    form_line.remove_prefix(std::min(form_line.size(), pair.size() + 1));
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = pair.substr(0, equals);
    if (name == "client_secret" || name == "access_token") secrets.push_back(FormDecoded(pair.substr(equals + 1)));
  }
  return secrets;
}

}  // namespace orlavent
