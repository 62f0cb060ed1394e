#pragma once
// Root reads and writes every file, so a test run as root never meets a file
// the server may not read or a folder it may not delete from. While this
// object lives the test process gives up the capabilities that bypass file
// permissions (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER): the
// kernel checks each open and removal against the mode bits as for a plain
// user, uid 0 being the owner of what root created. They come back when the
// object goes. active() is false where the process had them not to begin
// with (a test run as a plain user meets the permissions anyway).
namespace dkx::test {

class WithoutFileRights {
 public:
  WithoutFileRights();
  ~WithoutFileRights();
  WithoutFileRights(const WithoutFileRights&) = delete;
  WithoutFileRights& operator=(const WithoutFileRights&) = delete;
  bool active() const { return active_; }

 private:
  bool active_ = false;
  unsigned savedEffective_[2] = {0, 0};
};

// A user id that owns nothing here: files given to it belong to "another
// user" (the host's account).
constexpr unsigned kOtherUid = 54321;

}  // namespace dkx::test
