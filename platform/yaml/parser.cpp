#include "platform/yaml/parser.h"

#include <yaml.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

namespace yaml {
namespace {

// Where libyaml's input comes from. libyaml checks the encoding of every
// byte it is handed at once, ahead of its scanner, in blocks of 16 KiB: a
// bad byte in a later document would fail the first one. So it is handed
// one byte per call, and its check reaches no further than the scanner has
// to read to finish the first document.
struct Source {
  std::string_view pending;  // read, not yet handed over
  std::FILE* file = nullptr;  // where more comes from; neither for a string
  int fd = -1;
  int read_errno = 0;  // of a failed read
  std::vector<unsigned char> block;

  // Reads the next block into `pending`; false on a read failure. At the
  // end of the input `pending` stays empty.
  bool Refill() {
    if (!file && fd < 0) return true;
    block.resize(4096);
    size_t n = 0;
    if (file) {
      errno = 0;
      n = std::fread(block.data(), 1, block.size(), file);
      if (n == 0 && std::ferror(file)) {
        read_errno = errno != 0 ? errno : EIO;
        return false;
      }
    } else {
      ssize_t got;
      while ((got = ::read(fd, block.data(), block.size())) < 0 && errno == EINTR) {
      }
      if (got < 0) {
        read_errno = errno;
        return false;
      }
      n = static_cast<size_t>(got);
    }
    pending = std::string_view(reinterpret_cast<const char*>(block.data()), n);
    return true;
  }
};

int HandOneByte(void* data, unsigned char* buffer, size_t size, size_t* size_read) {
  auto* src = static_cast<Source*>(data);
  *size_read = 0;
  if (src->pending.empty() && !src->Refill()) return 0;
  if (src->pending.empty() || size == 0) return 1;  // the end of the input
  buffer[0] = static_cast<unsigned char>(src->pending.front());
  src->pending.remove_prefix(1);
  *size_read = 1;
  return 1;
}

class Parser {
 public:
  Parser() { ok_ = yaml_parser_initialize(&parser_) != 0; }
  ~Parser() {
    if (ok_) yaml_parser_delete(&parser_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  bool ok() const { return ok_; }
  yaml_parser_t* get() { return &parser_; }

 private:
  yaml_parser_t parser_;
  bool ok_;
};

class Event {
 public:
  Event() { std::memset(&event_, 0, sizeof event_); }
  ~Event() { yaml_event_delete(&event_); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  yaml_event_t* get() { return &event_; }
  const yaml_event_t& operator*() const { return event_; }

 private:
  yaml_event_t event_;
};

std::string Text(const yaml_char_t* s) { return s ? reinterpret_cast<const char*>(s) : std::string(); }

core::Error SyntaxError(size_t line, std::string_view what) {
  return core::Error::New(fmt::format("yaml: line {}: {}", line, what));
}

// libyaml's fault as our error. Faults found while a construct runs on past
// where it began (a key that never gets its colon, a quoted scalar that runs
// into the end of input) are reported on the construct's first line, which is
// where the user has to look; all others on the line libyaml stopped at.
core::Error ParserError(const yaml_parser_t& p, const Source* src) {
  std::string problem = p.problem ? p.problem : "unknown problem parsing YAML content";
  switch (p.error) {
    case YAML_MEMORY_ERROR:
      return core::Error::New("yaml: out of memory");
    case YAML_READER_ERROR:
      if (src && src->read_errno != 0) return core::Error::FromErrno("yaml: input error: ", src->read_errno);
      return core::Error::New("yaml: " + problem);
    case YAML_SCANNER_ERROR:
      if (p.context && (problem == "could not find expected ':'" || problem == "found unexpected end of stream")) {
        return SyntaxError(p.context_mark.line + 1, problem);
      }
      return SyntaxError(p.problem_mark.line + 1, problem);
    default:
      return SyntaxError(p.problem_mark.line + 1, problem);
  }
}

// Turns the events of the first document into nodes.
class Builder {
 public:
  // Handles one event; returns true when the first document is complete or
  // the stream ended without one.
  core::Result<bool> Add(const yaml_event_t& e) {
    const size_t line = e.start_mark.line + 1;
    switch (e.type) {
      case YAML_SCALAR_EVENT: {
        Node* n = doc_.NewNode(NodeKind::kScalar, line);
        n->text.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
        n->tag = Text(e.data.scalar.tag);
        n->plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        doc_.AddWeight(n->text.size());
        Attach(n);
        Anchor(Text(e.data.scalar.anchor), n, false);
        return false;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (open_.size() >= kMaxDepth) {
          return SyntaxError(line, fmt::format("nesting deeper than {} levels", kMaxDepth));
        }
        bool mapping = e.type == YAML_MAPPING_START_EVENT;
        Node* n = doc_.NewNode(mapping ? NodeKind::kMapping : NodeKind::kSequence, line);
        n->tag = Text(mapping ? e.data.mapping_start.tag : e.data.sequence_start.tag);
        Attach(n);
        std::string anchor = Text(mapping ? e.data.mapping_start.anchor : e.data.sequence_start.anchor);
        Anchor(anchor, n, true);
        open_.push_back({n, std::move(anchor)});
        return false;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        if (open_.empty()) return false;  // libyaml never does this
        Open top = std::move(open_.back());
        open_.pop_back();
        if (!top.anchor.empty()) {
          auto it = anchors_.find(top.anchor);
          if (it != anchors_.end() && it->second.node == top.node) it->second.open = false;
        }
        return false;
      }
      case YAML_ALIAS_EVENT: {
        std::string name = Text(e.data.alias.anchor);
        auto it = anchors_.find(name);
        if (it == anchors_.end()) return SyntaxError(line, "found undefined alias *" + name);
        if (it->second.open) return SyntaxError(line, "found recursive alias *" + name);
        Attach(it->second.node);
        return false;
      }
      case YAML_DOCUMENT_END_EVENT:
      case YAML_STREAM_END_EVENT:
        return true;
      default:  // stream and document start, no-op events
        return false;
    }
  }

  Document Take() { return std::move(doc_); }

 private:
  struct Open {
    Node* node;
    std::string anchor;
  };
  struct Anchored {
    const Node* node;
    bool open;
  };

  void Attach(const Node* n) {
    if (open_.empty()) {
      doc_.SetRoot(n);
    } else {
      open_.back().node->children.push_back(n);
      doc_.AddWeight(1);
    }
  }

  // A later anchor of the same name replaces the earlier one.
  void Anchor(const std::string& name, const Node* n, bool open) {
    if (!name.empty()) anchors_[name] = Anchored{n, open};
  }

  Document doc_;
  std::vector<Open> open_;
  std::unordered_map<std::string, Anchored> anchors_;
};

core::Result<Document> Run(yaml_parser_t* parser, const Source* src) {
  Builder builder;
  for (;;) {
    Event event;
    if (!yaml_parser_parse(parser, event.get())) return ParserError(*parser, src);
    core::Result<bool> done = builder.Add(*event);
    if (!done) return done.error();
    if (*done) return builder.Take();
  }
}

core::Result<Document> Parse(Source& src) {
  Parser parser;
  if (!parser.ok()) return core::Error::New("yaml: out of memory");
  yaml_parser_set_input(parser.get(), HandOneByte, &src);
  return Run(parser.get(), &src);
}

}  // namespace

core::Result<Document> ParseDocument(std::string_view data) {
  Source src;
  src.pending = data;
  return Parse(src);
}

core::Result<Document> ParseDocument(std::FILE* file) {
  Source src;
  src.file = file;
  return Parse(src);
}

core::Result<Document> ParseDocumentFd(int fd) {
  Source src;
  src.fd = fd;
  return Parse(src);
}

}  // namespace yaml
