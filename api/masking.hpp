#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// What the operator must never read: the client secret and the access token
// of an exchange. The presenter (api/presenter.hpp) masks by the one rule
// here every text that reaches the operator from the server or the request:
// the error box's message, the record behind its details, the command
// line's output. The client's own text (the request line, the fixed
// headers, the record's labels, times and addresses, its sentences) is never
// searched: a short secret would mask it and so give itself away.
namespace orlavent {

// The secret values of one exchange, Windows-1252 text.
class Secrets {
 public:
  // The values of a form line's client_secret and access_token pairs.
  static Secrets OfForm(std::string_view form_line);

  // An empty value is no secret: it would be found everywhere.
  void Add(std::string_view value);
  bool Empty() const { return values_.empty(); }

  // A secret as one way of writing it may hold it: its bytes, whether its
  // first and last characters are letters or digits, and whether the bytes
  // are UTF-8 (else Windows-1252), for telling a letter's case.
  struct Spelling {
    std::string bytes;
    bool word_start;
    bool word_end;
    bool utf8;
  };
  // Each value in Windows-1252 and in UTF-8 (where the two differ).
  const std::vector<Spelling>& Spellings() const { return spellings_; }

 private:
  std::vector<std::string> values_;
  std::vector<Spelling> spellings_;
};

// A stretch [begin, end) of a text that is shown as "****".
struct Stretch {
  std::size_t begin;
  std::size_t end;
};

// Where `text`, which the server sent, shows a secret, in order, overlapping
// and adjacent stretches joined. A secret counts written raw or form-encoded
// byte by byte (hex in either case, a space also as "+", so "~" escaped or
// not), in Windows-1252 or in UTF-8, its letters (ASCII and Latin-1) in any
// case, and only where it is not part of a longer word: a character
// just before or after it that is a letter or a digit (read through its
// escape, if it has one) hides it where the secret's own first or last
// character is one. A one-letter secret would otherwise mask the inside of
// every word that holds the letter.
//
// `ends_early`: the text was cut or broke off, so the beginning of a secret
// at its very end is a stretch too.
std::vector<Stretch> SecretStretches(std::string_view text, const Secrets& secrets, bool ends_early = false);

// The request as sent: the values of its client_secret and access_token
// pairs by their place, whatever they hold, and nothing else of it.
std::vector<Stretch> RequestSecretStretches(std::string_view request);

// `text` with each of `stretches` as "****".
std::string WithMasks(std::string_view text, const std::vector<Stretch>& stretches);

}  // namespace orlavent
