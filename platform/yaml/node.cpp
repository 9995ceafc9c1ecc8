/*
 * Puts each node in its own allocation, so its address survives growth of nodes_.
 */
#include "platform/yaml/node.h"

namespace yaml {

Node* Document::NewNode(NodeKind kind, size_t line) {
  auto node = std::make_unique<Node>();
  node->kind = kind;
  node->line = line;
  nodes_.push_back(std::move(node));
  weight_ += 1;
  return nodes_.back().get();
}

}  // namespace yaml
