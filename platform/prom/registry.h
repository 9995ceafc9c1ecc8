// Registry: the metrics registry that the exposition gathers from. A fresh
// one holds no collectors, so nothing but what is registered in it appears.
#pragma once

namespace prom {

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
};

}  // namespace prom
