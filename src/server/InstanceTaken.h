#pragma once
#include <stdexcept>

namespace dkx {

// The start-up found another server running with the same program folder
// and configuration name; this one must end without touching anything.
class InstanceTaken : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace dkx
