#include "platform/yaml/parser.h"

#include <yaml.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

namespace yaml {
namespace {

// Where a streaming read gets its bytes, and the errno of a failed read.
struct Source {
  std::FILE* file = nullptr;
  int fd = -1;
  int read_errno = 0;
};

int ReadFile(void* data, unsigned char* buffer, size_t size, size_t* size_read) {
  auto* src = static_cast<Source*>(data);
  errno = 0;
  *size_read = std::fread(buffer, 1, size, src->file);
  if (*size_read == 0 && std::ferror(src->file)) {
    src->read_errno = errno != 0 ? errno : EIO;
    return 0;
  }
  return 1;
}

int ReadFd(void* data, unsigned char* buffer, size_t size, size_t* size_read) {
  auto* src = static_cast<Source*>(data);
  for (;;) {
    ssize_t n = ::read(src->fd, buffer, size);
    if (n >= 0) {
      *size_read = static_cast<size_t>(n);
      return 1;
    }
    if (errno != EINTR) {
      src->read_errno = errno;
      *size_read = 0;
      return 0;
    }
  }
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

}  // namespace

core::Result<Document> ParseDocument(std::string_view data) {
  Parser parser;
  if (!parser.ok()) return core::Error::New("yaml: out of memory");
  static const unsigned char kEmpty[1] = {0};
  const auto* bytes = data.empty() ? kEmpty : reinterpret_cast<const unsigned char*>(data.data());
  yaml_parser_set_input_string(parser.get(), bytes, data.size());
  return Run(parser.get(), nullptr);
}

core::Result<Document> ParseDocument(std::FILE* file) {
  Parser parser;
  if (!parser.ok()) return core::Error::New("yaml: out of memory");
  Source src;
  src.file = file;
  yaml_parser_set_input(parser.get(), ReadFile, &src);
  return Run(parser.get(), &src);
}

core::Result<Document> ParseDocumentFd(int fd) {
  Parser parser;
  if (!parser.ok()) return core::Error::New("yaml: out of memory");
  Source src;
  src.fd = fd;
  yaml_parser_set_input(parser.get(), ReadFd, &src);
  return Run(parser.get(), &src);
}

}  // namespace yaml
