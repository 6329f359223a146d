#include "api/reply_reader.hpp"

#include <algorithm>
#include <charconv>
#include <new>

#include "api/bounds.hpp"
#include "api/error.hpp"

namespace orlavent {
namespace {

constexpr std::size_t kReadSize = 16 * 1024;
constexpr auto npos = std::string_view::npos;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool ContainsChunked(std::string_view value) {
  constexpr std::string_view kChunked = "chunked";
  for (std::size_t at = 0; at + kChunked.size() <= value.size(); ++at) {
    if (SameName(value.substr(at, kChunked.size()), kChunked)) return true;
  }
  return false;
}

std::string_view Trimmed(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
}

// A line without its end, CR LF or a bare LF.
std::string_view WithoutLineEnd(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Digits in `base`, saturating: a number too large for 64 bits is simply
// larger than any bound. Returns how many digits were read.
std::size_t ReadNumber(std::string_view text, int base, std::uint64_t& value) {
  value = 0;
  std::size_t used = 0;
  for (; used < text.size(); ++used) {
    const char c = Lower(text[used]);
    const int digit = c >= '0' && c <= '9' ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) break;
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    value = value > (kMax - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)
                ? kMax
                : value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  return used;
}

}  // namespace

ReplyReader::ReplyReader(std::string peer) : peer_(std::move(peer)) {}

// The read buffer is taken at the first read, where running out of memory
// becomes this reply's failure.
boost::asio::mutable_buffer ReplyReader::Prepare() {
  try {
    if (!read_buffer_) read_buffer_.reset(new char[kReadSize]);
  } catch (const std::bad_alloc&) {
    Fail("Memória insuficiente para receber a resposta de " + peer_);
  }
  return {read_buffer_.get(), kReadSize};
}

void ReplyReader::Commit(std::size_t size) {
  try {
    pending_.append(read_buffer_.get(), size);
    std::string_view in = pending_;
    try {
      while (step_ != Step::kDone && ReadStep(in)) {
      }
    } catch (const Error&) {
      // The bytes not read stay, for the record of the failure.
      pending_.erase(0, pending_.size() - in.size());
      throw;
    }
    // What is left is the start of a line, which a bound keeps short.
    pending_.erase(0, Done() ? pending_.size() : pending_.size() - in.size());
  } catch (const std::bad_alloc&) {
    Fail("Memória insuficiente para receber a resposta de " + peer_);
  }
}

void ReplyReader::CommitEof() {
  if (step_ == Step::kUntilClose) {
    step_ = Step::kDone;
    return;
  }
  Fail("Falha ao receber a resposta de " + peer_ + "\nA conexão foi encerrada antes do fim da resposta");
}

std::string ReplyReader::TakeBody() {
  if (!refusal_.empty()) throw Error(RefusalReport());
  return std::move(body_);
}

Report ReplyReader::RefusalReport() const {
  return Report{.kind = status_->code ? FailureKind::kRefused : FailureKind::kExchange, .status = status_};
}

std::string ReplyReader::Head() const { return header_read_ ? head_ : head_ + pending_; }

std::optional<std::uint64_t> ReplyReader::ContentLength() const {
  if (!header_read_) return std::nullopt;
  return content_length_;
}

bool ReplyReader::ReadStep(std::string_view& in) {
  switch (step_) {
    case Step::kStatusLine:
    case Step::kHeaderLine: return ReadHeadLine(in);
    case Step::kLengthBody: return ReadLengthBody(in);
    case Step::kUntilClose: return ReadUntilClose(in);
    case Step::kChunkSize: return ReadChunkSize(in);
    case Step::kChunkData: return ReadChunkData(in);
    case Step::kChunkEnd: return ReadChunkEnd(in);
    case Step::kTrailer: return ReadTrailer(in);
    case Step::kDone: break;
  }
  return false;
}

// The status line, then one header line a call. The bound is checked before
// anything in the line is, on the bytes that have come: a line whose end has
// not arrived will be longer than those.
bool ReplyReader::ReadHeadLine(std::string_view& in) {
  const std::size_t room = kReplyHeadBound - head_.size();
  const std::size_t line_feed = in.substr(0, room).find('\n');
  if (line_feed == npos) {
    if (in.size() >= room) {
      Fail("O cabeçalho da resposta de " + peer_ + " excede o limite de " + BoundText(kReplyHeadBound),
           FailureKind::kReply);
    }
    return false;
  }
  const std::string_view line = in.substr(0, line_feed + 1);
  in.remove_prefix(line.size());
  head_.append(line);
  if (step_ == Step::kStatusLine) {
    ReadStatusLine(WithoutLineEnd(line));
    step_ = Step::kHeaderLine;
  } else if (WithoutLineEnd(line).empty()) {
    StartBody();
  } else {
    ReadHeaderField(WithoutLineEnd(line));
  }
  return true;
}

void ReplyReader::ReadStatusLine(std::string_view line) {
  status_ = StatusLine::Of(line);
  // A reply that is not 2xx fails with its code and reason phrase as sent,
  // once as much of it is read as the operator is shown; one whose code is
  // no number is not HTTP at all.
  if (!status_->code || *status_->code < 200 || *status_->code > 299) refusal_ = Report{.status = status_}.Message();
}

// Only the fields that frame or judge the reply are read; a line that is not
// "name: value" is no field and is passed over.
void ReplyReader::ReadHeaderField(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == npos) return;
  const std::string_view name = line.substr(0, colon);
  if (name.empty() || name.find_first_of(" \t") != npos) return;
  const std::string_view value = Trimmed(line.substr(colon + 1));
  if (SameName(name, "Content-Length")) {
    ReadContentLength(value);
  } else if (SameName(name, "Transfer-Encoding")) {
    chunked_ = chunked_ || ContainsChunked(value);
  } else if (SameName(name, "Location")) {
    located_ = located_ || !value.empty();
  }
}

// Only a decimal number frames the body; any other value gives no length,
// so the chunked rule or the close frames it (the header is recorded as sent).
// A list of lengths, even of equal ones, stays refused, as two that differ are.
void ReplyReader::ReadContentLength(std::string_view value) {
  if (value.find(',') != npos) FailInvalid("O valor de Content-Length não é um número decimal");
  std::uint64_t length = 0;
  if (value.empty() || ReadNumber(value, 10, length) != value.size()) return;
  if (content_length_ && *content_length_ != length) {
    FailInvalid("Content-Length aparece mais de uma vez, com valores diferentes");
  }
  content_length_ = length;
}

// The empty line has come: the body's framing follows from the headers.
void ReplyReader::StartBody() {
  header_read_ = true;
  // A 2xx reply that points elsewhere is not the answer; it is not followed.
  if (refusal_.empty() && located_) refusal_ = Report{.status = status_}.Message();
  if (content_length_.value_or(0) != 0) {
    if (*content_length_ > kReplyBodyBound) FailTooLarge();
    step_ = Step::kLengthBody;
  } else if (chunked_) {
    step_ = Step::kChunkSize;
  } else {
    step_ = Step::kUntilClose;
  }
}

bool ReplyReader::ReadLengthBody(std::string_view& in) {
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), *content_length_ - body_.size()));
  AppendBody(in.substr(0, wanted));
  in = {};  // bytes past the announced length are not the reply's
  if (body_.size() == *content_length_) step_ = Step::kDone;
  return false;
}

bool ReplyReader::ReadUntilClose(std::string_view& in) {
  AppendBody(in);
  in = {};
  return false;
}

// A size in hexadecimal, then nothing or extensions after a ";".
bool ReplyReader::ReadChunkSize(std::string_view& in) {
  const std::size_t line_feed = in.substr(0, kChunkLineBound + 2).find('\n');
  const std::string_view seen = line_feed == npos ? in : in.substr(0, line_feed + 1);
  // Without its end: a CR that has come last may still be the line's end.
  const std::size_t line_size = seen.size() - (seen.ends_with("\r\n") ? 2 : seen.ends_with('\n') || seen.ends_with('\r') ? 1 : 0);
  if (line_size > kChunkLineBound) {
    FailInvalid("A linha de tamanho de um bloco excede o limite de " + BoundText(kChunkLineBound));
  }
  if (line_feed == npos) return false;
  const std::string_view line = WithoutLineEnd(seen);
  in.remove_prefix(seen.size());

  std::uint64_t size = 0;
  const std::size_t digits = ReadNumber(line, 16, size);
  const std::string_view after = Trimmed(line.substr(digits));
  if (digits == 0 || !(after.empty() || after.front() == ';')) {
    FailInvalid("O tamanho de um bloco não é um número hexadecimal");
  }
  // A chunk that would take the body past its bound is refused before its data.
  if (size > kReplyBodyBound - body_.size()) FailTooLarge();
  chunk_left_ = size;
  step_ = size == 0 ? Step::kTrailer : Step::kChunkData;
  return true;
}

bool ReplyReader::ReadChunkData(std::string_view& in) {
  const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), chunk_left_));
  AppendBody(in.substr(0, taken));
  in.remove_prefix(taken);
  chunk_left_ -= taken;
  if (chunk_left_ != 0 || step_ == Step::kDone) return false;
  step_ = Step::kChunkEnd;
  return true;
}

// The line end after a chunk's data.
bool ReplyReader::ReadChunkEnd(std::string_view& in) {
  if (in.empty() || in == "\r") return false;
  const std::size_t end = in.starts_with("\r\n") ? 2 : in.starts_with('\n') ? 1 : 0;
  if (end == 0) FailInvalid("Os dados de um bloco não terminam onde o seu tamanho indica");
  in.remove_prefix(end);
  step_ = Step::kChunkSize;
  return true;
}

// The trailer lines after the last chunk, up to the empty line; only counted.
bool ReplyReader::ReadTrailer(std::string_view& in) {
  const std::size_t room = kTrailerBound - trailer_bytes_;
  const std::size_t line_feed = in.substr(0, room).find('\n');
  if (line_feed == npos) {
    if (in.size() >= room) {
      FailInvalid("Os campos após o último bloco excedem o limite de " + BoundText(kTrailerBound));
    }
    return false;
  }
  const std::string_view line = in.substr(0, line_feed + 1);
  in.remove_prefix(line.size());
  trailer_bytes_ += line.size();
  if (WithoutLineEnd(line).empty()) step_ = Step::kDone;
  return true;
}

// Storage grows with the bytes that arrive, never with a length that was
// only announced (a server may announce the bound and send nothing). Of a
// refused reply only the start is kept.
void ReplyReader::AppendBody(std::string_view bytes) {
  if (!refusal_.empty()) bytes = bytes.substr(0, kBodyCapture + 1 - body_.size());
  if (bytes.size() > kReplyBodyBound - body_.size()) {
    // What the record shows then is the same however the bytes came.
    GrowBodyFor(kReplyBodyBound);
    body_.append(bytes.substr(0, kReplyBodyBound - body_.size()));
    FailTooLarge();
  }
  GrowBodyFor(body_.size() + bytes.size());
  body_.append(bytes);
  if (!refusal_.empty() && body_.size() > kBodyCapture) step_ = Step::kDone;
}

// The body's room is the bound halved k times, the smallest such that holds
// `size`: it never passes the bound, so the last growth copies at most half a
// MiB into 1 MiB. Doubling from the first read's size instead ended just past
// the bound at 2 MiB, a 1 MiB reply then peaking at 2.4 MiB
// (bench_first_run, docs/PERFORMANCE.md).
void ReplyReader::GrowBodyFor(std::size_t size) {
  if (size <= body_.capacity()) return;
  std::size_t room = kReplyBodyBound;
  while (room / 2 >= size) room /= 2;
  body_.reserve(room);
}

void ReplyReader::FailInvalid(std::string_view utf8_why) const {
  Fail("Resposta HTTP inválida de " + peer_ + "\n" + std::string(utf8_why));
}

void ReplyReader::FailTooLarge() const {
  Fail("A resposta de " + peer_ + " excede o limite de " + BoundText(kReplyBodyBound));
}

}  // namespace orlavent
