#include "api/reply_node.hpp"

#include <expat.h>

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <vector>

#include "api/bounds.hpp"
#include "api/charset.hpp"
#include "api/error.hpp"

namespace orlavent {
namespace {

// "XML mal formado na linha 3, coluna 5: ": Expat counts columns from 0,
// an editor from 1.
std::string Place(std::string_view what, XML_Size line, XML_Size column) {
  return std::string(what) + " na linha " + std::to_string(line) + ", coluna " + std::to_string(column + 1) + ": ";
}

// Follows the element path as the parser reports it. Only a bit per open
// element is kept until the match, and only its text after. Whatever makes
// the reply unreadable is kept as the reason the operator reads.
class PathFollower {
 public:
  PathFollower(XML_Parser parser, std::string_view parent, std::string_view child)
      : parser_(parser), parent_(parent), child_(child) {
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &PathFollower::Start, &PathFollower::End);
    XML_SetSkippedEntityHandler(parser_, &PathFollower::Skipped);
    XML_SetXmlDeclHandler(parser_, &PathFollower::Declared);
    XML_SetStartDoctypeDeclHandler(parser_, &PathFollower::Doctype);
    XML_SetExternalEntityRefHandler(parser_, &PathFollower::External);
  }

  bool found() const { return found_; }
  bool refused() const { return !refusal_.empty(); }
  bool out_of_memory() const { return out_of_memory_; }
  // Why the reply was refused (UTF-8), with where the parser was.
  const std::string& refusal() const { return refusal_; }

  // How many bytes of UTF-8 the parser reads, which no element's text exceeds.
  void SetDocumentSize(std::size_t size) { document_size_ = size; }

  std::string TakeText() {
    NarrowUtf8ToCp1252InPlace(text_);
    // A short text does not keep the room taken for a long one.
    if (text_.capacity() > 2 * text_.size() + 4096) text_.shrink_to_fit();
    return std::move(text_);
  }

 private:
  static PathFollower& Of(void* data) { return *static_cast<PathFollower*>(data); }

  static void Start(void* data, const XML_Char* name, const XML_Char**) {
    PathFollower& self = Of(data);
    if (!self.Deeper()) return;
    self.Guarded([&] {
      if (self.depth_in_match_ != 0) {
        ++self.depth_in_match_;
        return;
      }
      if (!self.parent_is_named_.empty() && self.parent_is_named_.back() && self.child_ == name) {
        self.found_ = true;
        self.depth_in_match_ = 1;
        // Room for the longest text the element can have, taken once: every
        // reference and line end is shorter as text than as markup, so the
        // text never has more bytes than the rest of the document. Growing by
        // doubling instead cost a quarter more time and 1.2 MiB more peak for
        // a 1 MiB text read in a fresh process (bench_hostile_xml: 3.4
        // against 2.7 ms, 3.3 against 2.1 MiB). Only the pages written to
        // become memory.
        const auto at = static_cast<std::size_t>(std::max<XML_Index>(0, XML_GetCurrentByteIndex(self.parser_)));
        self.text_.reserve(self.document_size_ - std::min(at, self.document_size_));
        XML_SetCharacterDataHandler(self.parser_, &PathFollower::Text);
        return;
      }
      self.parent_is_named_.push_back(self.parent_ == name);
    });
  }

  static void End(void* data, const XML_Char*) {
    PathFollower& self = Of(data);
    // Expat still reports the end of an empty element whose start stopped
    // the parse: that start pushed nothing.
    if (self.out_of_memory_ || self.refused()) return;
    --self.depth_;
    if (self.depth_in_match_ == 0) {
      self.parent_is_named_.pop_back();
    } else if (--self.depth_in_match_ == 0) {
      // The rest of the document is only checked for well-formedness, and
      // its depth counted.
      XML_SetElementHandler(self.parser_, &PathFollower::StartAfterMatch, &PathFollower::EndAfterMatch);
      XML_SetCharacterDataHandler(self.parser_, nullptr);
    }
  }

  static void StartAfterMatch(void* data, const XML_Char*, const XML_Char**) { Of(data).Deeper(); }
  static void EndAfterMatch(void* data, const XML_Char*) {
    PathFollower& self = Of(data);
    if (!self.refused()) --self.depth_;
  }

  // One element deeper; past the bound the reply is refused where that
  // element starts.
  bool Deeper() {
    if (++depth_ <= kXmlDepthBound) return true;
    Refuse("mais de " + std::to_string(kXmlDepthBound) + " elementos aninhados", true);
    return false;
  }

  // Gathered as the parser's UTF-8 and narrowed once at the end: the text of
  // accented lines comes in many small pieces (each line end and reference
  // is one), and narrowing each on its own cost a third more than Expat's
  // parse at 1 KiB (docs/PERFORMANCE.md).
  static void Text(void* data, const XML_Char* text, int length) {
    PathFollower& self = Of(data);
    self.Guarded([&] { self.text_.append(text, static_cast<std::size_t>(length)); });
  }

  // The service never sends a document type declaration, and one is where
  // entities and default attributes come from: their expansion can grow a
  // megabyte into a hundred, and default attributes make the parse quadratic.
  // Refused as MSXML 6 and .NET refuse one by default.
  static void Doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    Of(data).Refuse("declaração de tipo de documento (<!DOCTYPE) não aceita", true);
  }

  // Neither can happen without a declaration; should one slip through, a
  // reference left out would give a shortened text that looks whole.
  static void Skipped(void* data, const XML_Char* name, int) {
    Of(data).Refuse("entidade não resolvida &" + std::string(name) + ";", true);
  }
  static int External(XML_Parser parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    // Returning an error stops the parse; nothing is loaded.
    Of(XML_GetUserData(parser)).Refuse("referência a uma entidade externa", false);
    return XML_STATUS_ERROR;
  }

  // Expat takes any version; XML 1.0 allows "1." and digits.
  static void Declared(void* data, const XML_Char* version, const XML_Char*, int) {
    const std::string_view number = version == nullptr ? "" : version;
    if (number.size() < 3 || !number.starts_with("1.") ||
        number.find_first_not_of("0123456789", 2) != std::string_view::npos) {
      Of(data).Refuse("versão de XML " + std::string(number) + " desconhecida", true);
    }
  }

  // What Expat accepts but the client does not.
  void Refuse(const std::string& why, bool stop) {
    Guarded([&] {
      refusal_ = Place("XML recusado", XML_GetCurrentLineNumber(parser_), XML_GetCurrentColumnNumber(parser_)) + why;
    });
    if (stop) XML_StopParser(parser_, XML_FALSE);
  }

  // No exception may cross the parser's C frames.
  template <class Step>
  void Guarded(Step step) {
    try {
      step();
    } catch (const std::bad_alloc&) {
      out_of_memory_ = true;
      XML_StopParser(parser_, XML_FALSE);
    }
  }

  XML_Parser parser_;
  std::string_view parent_;
  std::string_view child_;
  std::size_t document_size_ = 0;
  // One per open element above the match; the service's few levels need no
  // allocation.
  boost::container::small_vector<bool, 32> parent_is_named_;
  std::size_t depth_in_match_ = 0;
  std::size_t depth_ = 0;  // of the element open now, from 1 for the root
  bool found_ = false;
  bool out_of_memory_ = false;
  std::string refusal_;
  std::string text_;
};

// The failure of a reply without the element; `utf8_reason`, when there is
// one, goes into the record beside it.
[[noreturn]] void NoElement(std::string_view selection_path, std::string_view utf8_reason = {}) {
  throw Error(Report{.kind = FailureKind::kReply,
                     .sentence = Utf8ToCp1252("A resposta do serviço não contém o elemento ") + std::string(selection_path),
                     .reading_failure = Utf8ToCp1252(utf8_reason)});
}

[[noreturn]] void FailOutOfMemory() { Fail("Memória insuficiente para ler a resposta do serviço"); }

}  // namespace

std::string ReplyNodeText(std::string_view reply, std::string_view selection_path) {
  const std::size_t slash = selection_path.find('/', 2);
  if (!selection_path.starts_with("//") || slash == std::string_view::npos ||
      selection_path.find('/', slash + 1) != std::string_view::npos) {
    Fail("Caminho de seleção inválido: " + std::string(selection_path), FailureKind::kInput);
  }
  // Expat, told that the text is UTF-8, reads it so whatever its declaration
  // says, but still guesses UTF-16 from a NUL byte among the first two. No
  // document holds one.
  if (const std::size_t nul = reply.substr(0, 2).find('\0'); nul != std::string_view::npos) {
    NoElement(selection_path, Place("XML mal formado", 1, nul) + XML_ErrorString(XML_ERROR_INVALID_TOKEN));
  }
  // The widened reply must fit in one buffer of Expat's.
  if (reply.size() > (INT_MAX - 1) / 3) FailOutOfMemory();

  const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> owner(XML_ParserCreate("UTF-8"), &XML_ParserFree);
  XML_Parser parser = owner.get();
  if (parser == nullptr) FailOutOfMemory();
  // Nothing outside the reply is read. Without a declaration nothing
  // expands either; the bound stays should one ever be read.
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(parser, kEntityExpansionStart);
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser, kEntityAmplificationLimit);
  PathFollower follower(parser, selection_path.substr(2, slash - 2), selection_path.substr(slash + 1));

  // Widened straight into Expat's own buffer, in one piece (a reply is at
  // most a megabyte): reading it through a byte map makes Expat copy every
  // character on its own, and took four times as long (docs/PERFORMANCE.md).
  auto* const room = static_cast<char*>(XML_GetBuffer(parser, static_cast<int>(3 * reply.size() + 1)));
  if (room == nullptr) FailOutOfMemory();
  const auto widened = static_cast<int>(Cp1252ToUtf8(reply, room) - room);
  follower.SetDocumentSize(static_cast<std::size_t>(widened));
  if (XML_ParseBuffer(parser, widened, XML_TRUE) != XML_STATUS_OK) {
    const XML_Error error = XML_GetErrorCode(parser);
    if (follower.out_of_memory() || error == XML_ERROR_NO_MEMORY) FailOutOfMemory();
    if (follower.refused()) NoElement(selection_path, follower.refusal());
    NoElement(selection_path, Place(error == XML_ERROR_AMPLIFICATION_LIMIT_BREACH ? "XML recusado"
                                                                                              : "XML mal formado",
                                                  XML_GetErrorLineNumber(parser), XML_GetErrorColumnNumber(parser)) +
                                  XML_ErrorString(error));
  }
  if (!follower.found()) NoElement(selection_path);
  return follower.TakeText();
}

}  // namespace orlavent
