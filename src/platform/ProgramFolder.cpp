/*
 * Settles the root and job folder that the header's path methods join names to.
 */
#include "platform/ProgramFolder.h"

#include "platform/FileSystem.h"

namespace dkx {

ProgramFolder::ProgramFolder(std::string root, std::string jobs) : root_(std::move(root)), jobs_(std::move(jobs)) {
  if (jobs_.empty()) jobs_ = root_ + "/DruJobs";
}

ProgramFolder ProgramFolder::Current() {
  std::string root = CurrentDirectory();
  // With an empty root, file("x") gives /x and not //x.
  if (!root.empty() && root.back() == '/') root.pop_back();
  return ProgramFolder(std::move(root));
}

}  // namespace dkx
