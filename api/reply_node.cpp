#include "api/reply_node.hpp"

#include <expat.h>

#include <memory>
#include <new>
#include <vector>

#include "api/charset.hpp"
#include "api/error.hpp"

namespace orlavent {
namespace {

// The reply goes to the parser in slices of this size, widened to UTF-8
// straight into the parser's own buffer: the parser then holds a slice and
// any token still open, never a copy of the whole reply.
constexpr std::size_t kSliceSize = 64 * 1024;

// Follows the element path as the parser reports it. Only a bit per open
// element is kept until the match, and only its text after.
class PathFollower {
 public:
  // `reply_size` bounds the text of any element that entities do not swell.
  PathFollower(XML_Parser parser, std::string_view parent, std::string_view child, std::size_t reply_size)
      : parser_(parser), parent_(parent), child_(child), reply_size_(reply_size) {
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &PathFollower::Start, &PathFollower::End);
    XML_SetSkippedEntityHandler(parser_, &PathFollower::Skipped);
    XML_SetXmlDeclHandler(parser_, &PathFollower::Declared);
  }

  bool found() const { return found_; }
  bool refused() const { return refused_; }
  bool out_of_memory() const { return out_of_memory_; }

  std::string TakeText() {
    // A short text does not keep the room taken for a long one.
    if (text_.capacity() > kSliceSize && text_.size() < kSliceSize) text_.shrink_to_fit();
    return std::move(text_);
  }

 private:
  static PathFollower& Of(void* data) { return *static_cast<PathFollower*>(data); }

  static void Start(void* data, const XML_Char* name, const XML_Char**) {
    PathFollower& self = Of(data);
    self.Guarded([&] {
      if (self.depth_in_match_ != 0) {
        ++self.depth_in_match_;
        return;
      }
      if (!self.parent_is_named_.empty() && self.parent_is_named_.back() && self.child_ == name) {
        self.found_ = true;
        self.depth_in_match_ = 1;
        // Room for the longest text the element can have, as address space:
        // only the pages written become memory, and the text never grows by
        // copies, which would hold it twice.
        self.text_.reserve(self.reply_size_);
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
    if (self.out_of_memory_ || self.refused_) return;
    if (self.depth_in_match_ == 0) {
      self.parent_is_named_.pop_back();
    } else if (--self.depth_in_match_ == 0) {
      // The rest of the document is only checked for well-formedness.
      XML_SetElementHandler(self.parser_, nullptr, nullptr);
      XML_SetCharacterDataHandler(self.parser_, nullptr);
    }
  }

  static void Text(void* data, const XML_Char* text, int length) {
    PathFollower& self = Of(data);
    self.Guarded([&] { AppendUtf8AsCp1252(self.text_, std::string_view(text, static_cast<std::size_t>(length))); });
  }

  // A reference that the parser could not resolve leaves the text incomplete.
  static void Skipped(void* data, const XML_Char*, int) { Of(data).Refuse(); }

  // Expat takes any version; XML 1.0 allows "1." and digits.
  static void Declared(void* data, const XML_Char* version, const XML_Char*, int) {
    const std::string_view number = version == nullptr ? "" : version;
    if (number.size() < 3 || !number.starts_with("1.") ||
        number.find_first_not_of("0123456789", 2) != std::string_view::npos) {
      Of(data).Refuse();
    }
  }

  // What Expat accepts but the document is not.
  void Refuse() {
    refused_ = true;
    XML_StopParser(parser_, XML_FALSE);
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
  std::size_t reply_size_;
  std::vector<bool> parent_is_named_;  // one per open element above the match
  std::size_t depth_in_match_ = 0;
  bool found_ = false;
  bool refused_ = false;
  bool out_of_memory_ = false;
  std::string text_;
};

[[noreturn]] void NoElement(std::string_view selection_path) {
  Fail("A resposta do serviço não contém o elemento " + std::string(selection_path), FailureKind::kReply);
}

// Loads nothing: the reference makes the reply not well-formed for us.
int RefuseExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
  return XML_STATUS_ERROR;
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
  // document starts with one, and none is empty.
  if (reply.empty() || reply.substr(0, 2).find('\0') != std::string_view::npos) NoElement(selection_path);

  const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> owner(XML_ParserCreate("UTF-8"), &XML_ParserFree);
  XML_Parser parser = owner.get();
  if (parser == nullptr) FailOutOfMemory();
  // Nothing outside the reply is read: no external DTD subset or parameter
  // entity is ever loaded, and a reference to an external entity in the text
  // stops the parse (without a handler Expat would drop it silently, leaving
  // a shortened text that looks whole).
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetExternalEntityRefHandler(parser, &RefuseExternalEntity);
  // Expat's own start is 8 MiB; this one stops a bomb within a few MiB.
  XML_SetBillionLaughsAttackProtectionActivationThreshold(parser, kEntityExpansionStart);
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser, kEntityAmplificationLimit);
  PathFollower follower(parser, selection_path.substr(2, slash - 2), selection_path.substr(slash + 1), reply.size());

  // Widened here rather than read by Expat through a byte map: Expat then
  // copies every character on its own, and reading took four times as long
  // (docs/PERFORMANCE.md).
  bool well_formed = true;
  std::string_view rest = reply;
  do {
    const std::string_view slice = rest.substr(0, kSliceSize);
    rest.remove_prefix(slice.size());
    auto* const room = static_cast<char*>(XML_GetBuffer(parser, static_cast<int>(3 * slice.size())));
    if (room == nullptr) FailOutOfMemory();
    const auto widened = static_cast<int>(Cp1252ToUtf8(slice, room) - room);
    if (XML_ParseBuffer(parser, widened, rest.empty()) != XML_STATUS_OK) {
      if (follower.out_of_memory() || XML_GetErrorCode(parser) == XML_ERROR_NO_MEMORY) FailOutOfMemory();
      well_formed = false;  // a parse error, a refusal of ours, too much amplification
      break;
    }
  } while (!rest.empty());

  if (!well_formed || !follower.found() || follower.refused()) NoElement(selection_path);
  return follower.TakeText();
}

}  // namespace orlavent
