#pragma once
// What the writer needs for archival PDFs (TPdf::Archival) besides its own
// objects: the files it reads at run time, the error when they are missing,
// the files a caller attaches, and the XMP packet that describes the whole.
//
// An archival PDF embeds a free monospaced font with Courier's 600/1000 em
// advances in its four styles, declares an sRGB output intent, and carries
// XMP metadata that agrees with the information dictionary. With files
// attached it declares itself part 3 (attachments allowed), else part 1;
// conformance B in both cases.
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace dkx {

// The files read at BeginDoc: the font of F1..F4 (regular, bold, italic,
// bold italic; OpenType with CFF outlines) and an sRGB ICC profile.
struct PdfArchivalFiles {
  std::string fonts[4];
  std::string iccProfile;
};

// Debian's files (fonts-urw-base35's Nimbus Mono PS, libgs-common's sRGB
// profile). The environment can point elsewhere, for other systems:
// DKX_PDFA_FONTS names a folder holding NimbusMonoPS-Regular.otf, -Bold.otf,
// -Italic.otf and -BoldItalic.otf; DKX_PDFA_ICC names the profile file.
PdfArchivalFiles DefaultArchivalFiles();

// A file the archival form needs cannot be read: no archival PDF can be
// made, and none of another kind is made in its place. what() says which
// file and why, in German like the server's log.
class PdfaUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file embedded in the document (TPdf::Attach).
struct PdfAttachment {
  std::string fileName;     // as readers list it, e.g. "factur-x.xml"
  std::string mimeType;     // "text/xml"; written as the stream's /Subtype
  std::string data;         // the bytes, embedded unchanged
  std::string description;  // /Desc of the attachment's /Filespec dictionary, may be empty
  // /AFRelationship: Source, Data, Alternative, Supplement or Unspecified.
  std::string relationship = "Data";
  TDateTime modified = 0;   // 0: the document's creation date
};

// The values the XMP packet repeats from the information dictionary.
struct XmpValues {
  int part = 1;               // pdfaid:part, 1 or 3
  std::string title, author, subject, keywords, creator, producer;  // UTF-8
  std::string createDate;     // "2026-12-18T06:47:00+01:00"
  std::string extension;      // caller's rdf:Description elements, verbatim
};

// The packet: pdfaid part and conformance B, dc, xmp and pdf schemas with
// the values given (empty ones left out), the extension before </rdf:RDF>.
std::string BuildXmp(const XmpValues& v);

}  // namespace dkx
