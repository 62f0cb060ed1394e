#include "platform/IniFile.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/OutputFile.h"

namespace dkx {

namespace {

// Blanks around names and values. A CR counts as one: a line end is LF or
// CR LF, so a CR left at a value's end (a file cut short, an editor's lone
// CR) could not stay the value's last byte once a line end follows it.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && Blank(s[b])) ++b;
  while (e > b && Blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// A value as the line holds it: in double quotes when reading it back
// without them would change it (blanks at an end, quotes of its own).
std::string StoredValue(const std::string& value) {
  const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  if (quoted || (!value.empty() && (Blank(value.front()) || Blank(value.back())))) return '"' + value + '"';
  return value;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// "[name]" (blanks around allowed): true and the name; a head without the
// closing bracket takes the rest of the line.
bool SectionHead(const std::string& line, std::string& name) {
  std::string t = Trim(line);
  if (t.empty() || t[0] != '[') return false;
  std::size_t close = t.find(']');
  name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  return true;
}

// "key=value": true with the trimmed key and value. Comments (";", "#") and
// lines without "=" are no keys.
bool KeyLine(const std::string& line, std::string& key, std::string& value) {
  std::string t = Trim(line);
  if (t.empty() || t[0] == ';' || t[0] == '#' || t[0] == '[') return false;
  std::size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(t.substr(0, eq));
  value = Trim(t.substr(eq + 1));
  // A value in double quotes is given without them, as the profile API does.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return true;
}

std::string ErrnoText(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

std::string UserName(uid_t uid) {
  if (const passwd* pw = ::getpwuid(uid)) return pw->pw_name;
  return std::to_string(static_cast<long>(uid));
}

// The refusal that tells who may write path.
std::string OwnedByOther(const std::string& path, uid_t owner) {
  const std::string name = UserName(owner);
  return "Kann nicht schreiben: " + path + " gehört Benutzer " + name + " (als " + name + " ausführen, z. B. sudo -u " +
         name + ")";
}

// No write permission bits at all counts as read-only, also for root, who
// would otherwise be allowed to write anyway.
void RequireWritable(const std::string& path, bool mustExist) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (!mustExist && errno == ENOENT) return;
    throw IniWriteError(ErrnoText("Kann nicht schreiben:", path, errno));
  }
  if ((st.st_mode & 0222) == 0) throw IniWriteError(ErrnoText("Kann nicht schreiben:", path, EACCES));
  if (::access(path.c_str(), W_OK) != 0) {
    if (st.st_uid != ::geteuid()) throw IniWriteError(OwnedByOther(path, st.st_uid));
    throw IniWriteError(ErrnoText("Kann nicht schreiben:", path, EACCES));
  }
}

// The file's bytes into out; Missing or Unreadable (err says why) leave out
// empty.
IniFile::ReadState ReadAll(const std::string& path, std::string& out, int& err) {
  out.clear();
  err = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return err == ENOENT ? IniFile::ReadState::Missing : IniFile::ReadState::Unreadable;
  }
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;  // a folder: EISDIR
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (err != 0) {
    out.clear();
    return IniFile::ReadState::Unreadable;
  }
  return IniFile::ReadState::Read;
}

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Who a file made by root beside the configuration should belong to: the
// configuration's owner, or without one the folder's. The service reads and
// writes these files as its own user; a root-owned file would lock it out.
bool OwnerForNewFile(const std::string& iniPath, uid_t& uid, gid_t& gid) {
  struct stat st {};
  if (::stat(iniPath.c_str(), &st) != 0 && ::stat(FolderOf(iniPath).c_str(), &st) != 0) return false;
  uid = st.st_uid;
  gid = st.st_gid;
  return true;
}

class LockFile {
 public:
  // A lock file that is there is only opened, never changed: its owner,
  // group and mode stay. flock works on a read-only descriptor too, so a
  // lock file of another user whose mode lets us read it serves as well.
  LockFile(const std::string& path, const std::string& iniPath) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd_ >= 0) {
      uid_t uid;
      gid_t gid;
      if (::geteuid() == 0 && OwnerForNewFile(iniPath, uid, gid)) {
        if (::fchown(fd_, uid, gid) != 0) {
          // Owned by root it would be no lock for the service any more.
          int e = errno;
          ::close(fd_);
          ::unlink(path.c_str());
          throw IniWriteError(ErrnoText("Kann nicht sperren:", path, e));
        }
      }
    } else if (errno == EEXIST) {
      fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
      if (fd_ < 0 && errno == EACCES) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd_ < 0) throw IniWriteError(ErrnoText("Kann nicht sperren:", path, errno));
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd_);
      throw IniWriteError(ErrnoText("Kann nicht sperren:", path, e));
    }
  }
  ~LockFile() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

 private:
  int fd_ = -1;
};

// Writes bytes to a new file beside target and puts it in target's place.
// The file keeps its owner, group and mode; a new one is 0640 (it holds the
// page's password hash) and, made by root, belongs to the folder's owner.
// Who may not give the file its owner back is refused, naming the owner,
// rather than leaving a file the owner cannot write any more.
void ReplaceAtomically(const std::string& target, const std::string& bytes) {
  try {
    OutputFile out(target, 0600);
    out.write(bytes);
    out.keepOwnerAndMode(0640);
    out.publishReplacing(target);
  } catch (const OwnerNotRestored& e) {
    throw IniWriteError(OwnedByOther(target, e.owner()));
  } catch (const std::system_error& e) {
    throw IniWriteError(ErrnoText("Kann nicht schreiben:", target, e.code().value()));
  }
}

}  // namespace

bool IsValidUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string ProfileTextToUtf8(const std::string& s) { return IsValidUtf8(s) ? s : Cp1252ToUtf8(s); }

bool ParseProfileInteger(const std::string& text, std::int32_t& out) {
  std::string t = Trim(text);
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    if (t.size() > 10) return false;
    std::uint32_t v = 0;
    for (std::size_t i = 2; i < t.size(); ++i) {
      char c = t[i];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return false;
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    out = static_cast<std::int32_t>(v);
    return true;
  }
  std::size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  if (i == t.size()) return false;
  std::int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
    if (v > 2147483648LL) return false;
  }
  if (neg) v = -v;
  if (v > 2147483647LL) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

IniFile::IniFile(std::string path) : path_(std::move(path)) { reload(); }

IniFile::Content IniFile::parse(const std::string& bytes, bool isNew) {
  Content c;
  c.crlf = isNew || bytes.empty() || bytes.find("\r\n") != std::string::npos;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t nl = bytes.find('\n', start);
    if (nl == std::string::npos) {
      // The last line without a line end: every byte of it is the line's,
      // a CR too.
      c.lines.push_back({bytes.substr(start), ""});
      break;
    }
    const std::size_t stop = nl > start && bytes[nl - 1] == '\r' ? nl - 1 : nl;
    c.lines.push_back({bytes.substr(start, stop - start), stop < nl ? "\r\n" : "\n"});
    start = nl + 1;
  }
  return c;
}

std::string IniFile::serialize(const Content& c) {
  std::string out;
  for (const auto& l : c.lines) {
    out += l.text;
    out += l.end;
  }
  return out;
}

void IniFile::insertLine(Content& c, std::size_t at, std::string text) {
  const char* eol = c.crlf ? "\r\n" : "\n";
  // A line that ended the file without a line end gets one once a line
  // follows it.
  if (at > 0 && c.lines[at - 1].end.empty()) c.lines[at - 1].end = eol;
  c.lines.insert(c.lines.begin() + static_cast<std::ptrdiff_t>(at), Line{std::move(text), eol});
}

void IniFile::apply(Content& c, const Pending& p) {
  std::string name, key, value;
  std::size_t head = c.lines.size();
  for (std::size_t i = 0; i < c.lines.size(); ++i) {
    if (SectionHead(c.lines[i].text, name) && SameName(ProfileTextToUtf8(name), p.section)) {
      head = i;
      break;
    }
  }
  const std::string entry = "=" + StoredValue(p.value);
  if (head == c.lines.size()) {
    if (!c.lines.empty() && !Trim(c.lines.back().text).empty()) insertLine(c, c.lines.size(), "");
    insertLine(c, c.lines.size(), "[" + p.section + "]");
    insertLine(c, c.lines.size(), p.key + entry);
    return;
  }
  std::size_t lastContent = head;
  for (std::size_t i = head + 1; i < c.lines.size(); ++i) {
    if (SectionHead(c.lines[i].text, name)) break;
    if (KeyLine(c.lines[i].text, key, value) && SameName(ProfileTextToUtf8(key), p.key)) {
      c.lines[i].text = key + entry;  // the key keeps the spelling it has in the file
      return;
    }
    if (!Trim(c.lines[i].text).empty()) lastContent = i;
  }
  insertLine(c, lastContent + 1, p.key + entry);
}

const std::string* IniFile::find(const std::string& section, const std::string& key) const {
  std::string name, k, v;
  bool inSection = false;
  for (const auto& line : content_.lines) {
    if (SectionHead(line.text, name)) {
      if (inSection) return nullptr;  // only the first matching section counts
      inSection = SameName(ProfileTextToUtf8(name), section);
      continue;
    }
    if (inSection && KeyLine(line.text, k, v) && SameName(ProfileTextToUtf8(k), key)) return &line.text;
  }
  return nullptr;
}

bool IniFile::hasKey(const std::string& section, const std::string& key) const { return find(section, key) != nullptr; }

std::string IniFile::readString(const std::string& section, const std::string& key, const std::string& def) const {
  const std::string* line = find(section, key);
  if (!line) return def;
  std::string k, v;
  KeyLine(*line, k, v);
  return ProfileTextToUtf8(v);
}

std::int32_t IniFile::readInteger(const std::string& section, const std::string& key, std::int32_t def) const {
  const std::string* line = find(section, key);
  if (!line) return def;
  std::string k, v;
  KeyLine(*line, k, v);
  std::int32_t out;
  return ParseProfileInteger(v, out) ? out : def;
}

bool IniFile::readBool(const std::string& section, const std::string& key, bool def) const {
  return readInteger(section, key, def ? 1 : 0) != 0;
}

void IniFile::writeString(const std::string& section, const std::string& key, const std::string& value) {
  pending_.push_back({section, key, value});
  apply(content_, pending_.back());
}

void IniFile::writeInteger(const std::string& section, const std::string& key, std::int32_t value) {
  writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(const std::string& section, const std::string& key, bool value) {
  writeString(section, key, value ? "1" : "0");
}

void IniFile::reload() {
  std::string bytes;
  int err = 0;
  readState_ = ReadAll(path_, bytes, err);
  readError_ = err != 0 ? std::strerror(err) : "";
  content_ = parse(bytes, readState_ != ReadState::Read);
  for (const auto& p : pending_) apply(content_, p);
}

bool IniFile::hasSection(const std::string& section) const {
  std::string name;
  for (const auto& line : content_.lines)
    if (SectionHead(line.text, name) && SameName(ProfileTextToUtf8(name), section)) return true;
  return false;
}

void IniFile::save() {
  if (pending_.empty()) return;
  RequireWritable(FolderOf(path_), true);
  RequireWritable(path_, false);
  LockFile lock(path_ + ".lock", path_);
  std::string bytes;
  int err = 0;
  const ReadState state = ReadAll(path_, bytes, err);
  // A file that is there but cannot be read would be replaced by the
  // pending keys alone, losing every other section.
  if (state == ReadState::Unreadable) throw IniWriteError(ErrnoText("Kann nicht lesen:", path_, err));
  Content fresh = parse(bytes, state == ReadState::Missing);
  for (const auto& p : pending_) apply(fresh, p);
  ReplaceAtomically(path_, serialize(fresh));
  content_ = std::move(fresh);
  pending_.clear();
}

}  // namespace dkx
