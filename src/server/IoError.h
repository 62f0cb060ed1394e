#pragma once
#include <stdexcept>

namespace dkx {

// An error of the file system the server reports as such (log file, folder,
// port).
class IoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace dkx
