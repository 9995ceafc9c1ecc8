// The tree of one YAML document: mappings, sequences and scalars, each with
// the 1-based line it starts on. A Document owns all of its nodes; a node
// reached through an alias is the anchored node itself, shared, so the tree
// is acyclic but not always a strict tree. Immutable once built, so it may be
// read from many threads; it is move-only because nodes point at each other.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace yaml {

enum class NodeKind { kScalar, kMapping, kSequence };

struct Node {
  NodeKind kind = NodeKind::kScalar;
  size_t line = 0;
  // The explicit tag in its expanded form ("tag:yaml.org,2002:int", "!local",
  // "!" for a bare exclamation mark); empty when the document gave none.
  std::string tag;
  // Scalars: the value after YAML's own unescaping and folding.
  std::string text;
  // Scalars: written without quotes and without a block indicator.
  bool plain = false;
  // Mappings: key, value, key, value, ... in document order. Sequences: items.
  std::vector<const Node*> children;
};

class Document {
 public:
  Document() = default;
  Document(Document&&) = default;
  Document& operator=(Document&&) = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The root node, or nullptr when the input held no document at all.
  const Node* root() const { return root_; }
  // How much work a single pass over every node costs: one per node and per
  // child link, plus the bytes of every scalar. Aliases add nothing here,
  // which lets a reader notice when they multiply its work.
  size_t weight() const { return weight_; }

  // Building, for the parser.
  Node* NewNode(NodeKind kind, size_t line);
  void SetRoot(const Node* root) { root_ = root; }
  void AddWeight(size_t w) { weight_ += w; }

 private:
  std::vector<std::unique_ptr<Node>> nodes_;
  const Node* root_ = nullptr;
  size_t weight_ = 0;
};

}  // namespace yaml
