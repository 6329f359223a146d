#include "api/reply_node.hpp"

#include <expat.h>

#include <memory>
#include <new>
#include <vector>

#include "api/charset.hpp"
#include "api/error.hpp"

namespace orlavent {
namespace {

// The parser reads the reply in slices of this size: it then holds a slice
// and any token still open, never a copy of the whole reply.
constexpr std::size_t kSliceSize = 64 * 1024;

// Entity expansion is allowed to amplify the input only modestly, and the
// protection starts early, so that a bomb stops within a few MiB.
constexpr unsigned long long kAmplificationThreshold = 1 << 20;
constexpr float kMaximumAmplification = 100.0f;

// Expat has no Windows-1252 of its own; it gets the byte map here. Being the
// parser's declared encoding, it also keeps Expat from guessing UTF-16 from
// a byte order mark or a NUL byte.
int Cp1252Encoding(void*, const XML_Char*, XML_Encoding* info) {
  for (int byte = 0; byte < 256; ++byte) info->map[byte] = static_cast<int>(Cp1252CodePoint(static_cast<unsigned char>(byte)));
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

// Follows the element path as the parser reports it. Only a bit per open
// element is kept until the match, and only its text after.
class PathFollower {
 public:
  PathFollower(XML_Parser parser, std::string_view parent, std::string_view child)
      : parser_(parser), parent_(parent), child_(child) {
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &PathFollower::Start, &PathFollower::End);
    XML_SetSkippedEntityHandler(parser_, &PathFollower::Skipped);
  }

  bool found() const { return found_; }
  bool skipped_entity() const { return skipped_entity_; }
  bool out_of_memory() const { return out_of_memory_; }
  std::string TakeText() { return std::move(text_); }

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
        XML_SetCharacterDataHandler(self.parser_, &PathFollower::Text);
        return;
      }
      self.parent_is_named_.push_back(self.parent_ == name);
    });
  }

  static void End(void* data, const XML_Char*) {
    PathFollower& self = Of(data);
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
  static void Skipped(void* data, const XML_Char*, int) {
    PathFollower& self = Of(data);
    self.skipped_entity_ = true;
    XML_StopParser(self.parser_, XML_FALSE);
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
  std::vector<bool> parent_is_named_;  // one per open element above the match
  std::size_t depth_in_match_ = 0;
  bool found_ = false;
  bool skipped_entity_ = false;
  bool out_of_memory_ = false;
  std::string text_;
};

[[noreturn]] void FailOutOfMemory() { Fail("Memória insuficiente para ler a resposta do serviço"); }

}  // namespace

std::string ReplyNodeText(std::string_view reply, std::string_view selection_path) {
  const std::size_t slash = selection_path.find('/', 2);
  if (!selection_path.starts_with("//") || slash == std::string_view::npos ||
      selection_path.find('/', slash + 1) != std::string_view::npos) {
    Fail("Caminho de seleção inválido: " + std::string(selection_path));
  }

  const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> owner(XML_ParserCreate("windows-1252"),
                                                                           &XML_ParserFree);
  XML_Parser parser = owner.get();
  if (parser == nullptr) FailOutOfMemory();
  XML_SetUnknownEncodingHandler(parser, &Cp1252Encoding, nullptr);
  // Nothing outside the reply is read: no external entity handler, and no
  // external DTD subset or parameter entity is ever loaded.
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(parser, kAmplificationThreshold);
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser, kMaximumAmplification);
  PathFollower follower(parser, selection_path.substr(2, slash - 2), selection_path.substr(slash + 1));

  bool well_formed = true;
  std::string_view rest = reply;
  do {
    const std::string_view slice = rest.substr(0, kSliceSize);
    rest.remove_prefix(slice.size());
    if (XML_Parse(parser, slice.data(), static_cast<int>(slice.size()), rest.empty()) != XML_STATUS_OK) {
      if (follower.out_of_memory() || XML_GetErrorCode(parser) == XML_ERROR_NO_MEMORY) FailOutOfMemory();
      well_formed = false;  // a parse error, a skipped entity, too much amplification
      break;
    }
  } while (!rest.empty());

  if (!well_formed || !follower.found() || follower.skipped_entity()) {
    Fail("A resposta do serviço não contém o elemento " + std::string(selection_path));
  }
  return follower.TakeText();
}

}  // namespace orlavent
