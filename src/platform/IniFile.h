#pragma once
// A profile (INI) file with the semantics of the Windows profile API:
// section heads in square brackets, then "key=value" lines.
//
// - Section and key names match ignoring (ASCII) case; the first matching
//   section and key win, as with the Windows API.
// - Reading a missing file, section or key gives the caller's default.
// - Integers are decimal (optional sign) or hexadecimal with the prefix 0x;
//   any other text, also an empty value, gives the default. Booleans are
//   integers: any value other than 0 is true; written as "1"/"0".
// - Values are returned as UTF-8. A value that is not valid UTF-8 is taken as
//   Windows-1252 (files written by Windows installations) and converted.
// - Blanks, tabs and CRs around names and values are no part of them; a
//   value in double quotes is given without them. A value is written so
//   that it reads back as it was (in quotes when it needs them).
//
// Writes are collected in the object and go to disk together with save().
// save() takes an inter-process lock (flock on the file name + ".lock" beside
// it, since the rename below replaces the file's inode), reads the file again,
// applies only the keys written through this object, and replaces the file
// atomically (temporary file in the same folder, then rename). Two processes
// writing different keys or sections of one file therefore never lose each
// other's keys. Every other line (sections, keys, comments, blank lines)
// stays byte for byte with its own line end; added lines take the file's
// (CR LF for a new file).
// The replaced file keeps owner, group and mode of the old one; a new file
// is 0640, and made by root it belongs to the folder's owner and group (so
// does a lock file root makes). A writer that cannot give the file its owner
// back (another user than the owner, not root) is refused and told whose it
// is.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/TextCodec.h"

namespace dkx {

// A profile file could not be written; the file on disk is unchanged.
class IniWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IniFile {
 public:
  // Reads the file; a missing or unreadable file reads as empty.
  explicit IniFile(std::string path);

  const std::string& path() const { return path_; }

  // How the last read found the file: read, missing, or there but not
  // readable (a folder, no permission, a read error; readError() says why).
  enum class ReadState { Read, Missing, Unreadable };
  ReadState readState() const { return readState_; }
  const std::string& readError() const { return readError_; }
  // Whether the file has a section of that name (ignoring case).
  bool hasSection(const std::string& section) const;

  std::string readString(const std::string& section, const std::string& key, const std::string& def) const;
  std::int32_t readInteger(const std::string& section, const std::string& key, std::int32_t def) const;
  bool readBool(const std::string& section, const std::string& key, bool def) const;
  bool hasKey(const std::string& section, const std::string& key) const;

  // Changes the value in this object; save() writes it to the file.
  void writeString(const std::string& section, const std::string& key, const std::string& value);
  void writeInteger(const std::string& section, const std::string& key, std::int32_t value);
  void writeBool(const std::string& section, const std::string& key, bool value);

  // Writes the keys changed since the last save into the current file on
  // disk (see above). Throws IniWriteError when the file or its folder cannot
  // be written (also when either has no write permission bits at all, the
  // counterpart of a read-only attribute) or the file is there but cannot
  // be read; the pending changes stay pending.
  void save();
  // Reads the file again; pending changes are kept and re-applied.
  void reload();

 private:
  struct Pending {
    std::string section;
    std::string key;
    std::string value;
  };
  struct Line {
    std::string text;  // without its line end
    std::string end;   // "\r\n", "\n", or empty for a last line without one
  };
  struct Content {
    std::vector<Line> lines;
    bool crlf = true;  // the line end of lines added
  };
  static Content parse(const std::string& bytes, bool isNew);
  static void insertLine(Content& c, std::size_t at, std::string text);
  static void apply(Content& c, const Pending& p);
  static std::string serialize(const Content& c);
  const std::string* find(const std::string& section, const std::string& key) const;

  std::string path_;
  ReadState readState_ = ReadState::Missing;
  std::string readError_;
  Content content_;            // file as last read, with pending changes applied
  std::vector<Pending> pending_;
};

// Text conversions used by the profile reader, exposed for tests and callers.
bool IsValidUtf8(const std::string& s);
// UTF-8 as it stands, otherwise converted from Windows-1252.
std::string ProfileTextToUtf8(const std::string& s);
// Parses a whole value as decimal or 0x hexadecimal (32 bits); false otherwise.
bool ParseProfileInteger(const std::string& text, std::int32_t& out);

}  // namespace dkx
