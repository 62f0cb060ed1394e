#pragma once
// The program folder and every path the server, the renderers and the web
// page derive from it: the configuration, the two logs, the job folder and
// the three output folders. A plain value; one place spells the names that
// users and stored files see.
#include <string>

namespace dkx {

class ProgramFolder {
 public:
  ProgramFolder() = default;
  // root without a trailing separator; jobs defaults to root/DruJobs.
  explicit ProgramFolder(std::string root, std::string jobs = {});

  // The current directory, a trailing separator removed ("/" becomes "").
  static ProgramFolder Current();

  const std::string& root() const { return root_; }
  const std::string& jobs() const { return jobs_; }
  // The same folder with another job folder (the command line's V=).
  ProgramFolder withJobs(std::string jobs) const { return ProgramFolder(root_, std::move(jobs)); }

  std::string file(const std::string& name) const { return root_ + "/" + name; }
  std::string config() const { return file("KOR_DKX.INI"); }
  std::string mainLog() const { return file(kMainLogName); }
  std::string jobLog() const { return file(kJobLogName); }
  std::string pdfs() const { return file("PDFs"); }
  std::string mailSend() const { return file("MailSend"); }
  std::string mailSig() const { return file("MailSig"); }
  std::string job(const std::string& name) const { return jobs_ + "/" + name; }

  static constexpr const char* kMainLogName = "KOR_DKX.LOG";
  static constexpr const char* kJobLogName = "Drucken.LOG";

 private:
  std::string root_;
  std::string jobs_;
};

}  // namespace dkx
