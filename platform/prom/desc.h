// Desc: the immutable descriptor of one metric family as a producer sees it:
// fully-qualified name, help text, the names of the labels each sample fills
// in (variable labels) and labels fixed for every sample (constant labels).
// A Desc is checked when made; an invalid one carries its error and every
// sample built from it fails. Copies share one immutable record, so a Desc is
// cheap to copy and safe to read from any thread.
#pragma once

#include "platform/core/error.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace prom {

// Label name to value; a std::map keeps the names sorted.
using Labels = std::map<std::string, std::string>;

class Desc {
 public:
  // An invalid descriptor without a name.
  Desc();
  Desc(std::string fq_name, std::string help, std::vector<std::string> variable_labels = {},
       Labels const_labels = {});

  const std::string& fq_name() const { return d_->fq_name; }
  const std::string& help() const { return d_->help; }
  const std::vector<std::string>& variable_labels() const { return d_->variable_labels; }
  const Labels& const_labels() const { return d_->const_labels; }
  // Empty when the descriptor is valid.
  const core::Error& error() const { return d_->error; }

  // What makes a descriptor unique in a registry: its name and the values of
  // its constant labels.
  const std::string& id() const { return d_->id; }
  // What all descriptors of one name must agree on: help and label names.
  const std::string& dim_key() const { return d_->dim_key; }

  // A readable form for error texts: name, help and labels.
  std::string String() const;

 private:
  struct Data {
    std::string fq_name;
    std::string help;
    std::vector<std::string> variable_labels;
    Labels const_labels;
    core::Error error;
    std::string id;
    std::string dim_key;
  };
  std::shared_ptr<const Data> d_;
};

}  // namespace prom
