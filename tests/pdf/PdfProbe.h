#pragma once
// Reading back the PDFs the writer produces: objects found through the
// file's own cross-reference table, stream data (inflated when filtered),
// and the outside checkers qpdf, pdftotext and pdfimages.
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace dkx::test {

inline std::string Inflate(const std::string& data) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw std::runtime_error("inflateInit");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[65536];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      throw std::runtime_error("inflate failed");
    }
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc != Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

// Offsets of objects 1..N-1 as the xref table of the file gives them
// (index 0 unused), and the /Size.
struct XrefTable {
  long startxref = -1;
  std::vector<long> offsets;  // offsets[n] for object n
};

inline XrefTable ReadXref(const std::string& pdf) {
  XrefTable t;
  auto sx = pdf.rfind("startxref\r\n");
  if (sx == std::string::npos) throw std::runtime_error("no startxref");
  t.startxref = std::stol(pdf.substr(sx + 11));
  if (pdf.compare(static_cast<std::size_t>(t.startxref), 6, "xref\r\n") != 0)
    throw std::runtime_error("startxref does not point at xref");
  std::size_t p = static_cast<std::size_t>(t.startxref) + 6;
  auto eol = pdf.find("\r\n", p);
  std::string header = pdf.substr(p, eol - p);  // "0 N"
  int n = std::stoi(header.substr(2));
  p = eol + 2;
  t.offsets.assign(static_cast<std::size_t>(n), -1);
  for (int k = 0; k < n; ++k, p += 20) {
    std::string entry = pdf.substr(p, 20);
    if (entry.size() != 20 || entry.compare(18, 2, "\r\n") != 0) throw std::runtime_error("bad xref entry");
    if (k > 0) t.offsets[static_cast<std::size_t>(k)] = std::stol(entry.substr(0, 10));
  }
  return t;
}

// The bytes of object n from its "n 0 obj" line to its "endobj" line end.
inline std::string ObjectText(const std::string& pdf, int n) {
  XrefTable t = ReadXref(pdf);
  long off = t.offsets.at(static_cast<std::size_t>(n));
  std::string head = std::to_string(n) + " 0 obj\r\n";
  if (pdf.compare(static_cast<std::size_t>(off), head.size(), head) != 0)
    throw std::runtime_error("object " + std::to_string(n) + " not at its xref offset");
  std::size_t end = static_cast<std::size_t>(n + 1 < static_cast<int>(t.offsets.size()) ? t.offsets[n + 1] : t.startxref);
  return pdf.substr(static_cast<std::size_t>(off), end - static_cast<std::size_t>(off));
}

// The data of stream object n as stored, its length taken from /Length
// (direct or through the referenced length object).
inline std::string RawStream(const std::string& pdf, int n) {
  std::string obj = ObjectText(pdf, n);
  auto lp = obj.find("/Length ");
  if (lp == std::string::npos) throw std::runtime_error("no /Length");
  std::string rest = obj.substr(lp + 8);
  long length;
  auto eol = rest.find("\r\n");
  std::string value = rest.substr(0, eol);
  if (value.size() > 4 && value.compare(value.size() - 4, 4, " 0 R") == 0) {
    int lenObj = std::stoi(value);
    std::string lo = ObjectText(pdf, lenObj);
    length = std::stol(lo.substr(lo.find("\r\n") + 2));
  } else {
    length = std::stol(value);
  }
  auto sp = obj.find("stream\r\n");
  return obj.substr(sp + 8, static_cast<std::size_t>(length));
}

inline std::string StreamData(const std::string& pdf, int n) {
  std::string raw = RawStream(pdf, n);
  return ObjectText(pdf, n).find("/FlateDecode") != std::string::npos ? Inflate(raw) : raw;
}

// Page k's operators (its content stream is object 2k).
inline std::string PageOps(const std::string& pdf, int k) { return StreamData(pdf, 2 * k); }

// Lines of a CR LF text.
inline std::vector<std::string> CrLfLines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t p = 0;
  while (p < s.size()) {
    auto e = s.find("\r\n", p);
    if (e == std::string::npos) {
      out.push_back(s.substr(p));
      break;
    }
    out.push_back(s.substr(p, e - p));
    p = e + 2;
  }
  return out;
}

inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// qpdf --check: exit status 0 and no warnings.
inline bool QpdfCheck(const std::string& path, std::string* out = nullptr) {
  std::string o;
  int rc = RunCommand("qpdf --check " + ShellQuote(path), &o);
  if (out) *out = o;
  return rc == 0 && o.find("WARNING") == std::string::npos && o.find("No syntax or stream encoding errors") != std::string::npos;
}

// The PDF/A validator of the shared folder beside the checkout
// (sourceDir/../shared/validators/check-pdfa); empty when it is not there.
inline std::string PdfaValidator(const std::string& sourceDir) {
  const std::string path = sourceDir + "/../shared/validators/check-pdfa";
  return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
}

// Whether a test that needs the validator may skip without it: not under
// CI=true, where a missing validator is a failure.
inline bool MaySkipWithoutValidator() {
  const char* ci = std::getenv("CI");
  return !(ci && std::string(ci) == "true");
}

// Runs the validator on a file; true when it passes, its report in *out.
// With part3 (a file with attachments): the validator checks the rules of
// part 1 apart from the two on attachments, and its own check that the XMP
// declares part 3; the part 1 checker's rule 7.11.2 ("part must be 1") is
// the one rule that contradicts that declaration, so a report whose only
// failure is that rule passes too.
inline bool PdfaCheck(const std::string& validator, const std::string& path, bool part3, std::string* out) {
  std::string report;
  const bool ok = RunCommand(ShellQuote(validator) + (part3 ? " --part3 " : " ") + ShellQuote(path) + " 2>&1", &report) == 0;
  if (out) *out = report;
  if (ok || !part3) return ok;
  std::istringstream lines(report);
  std::string line;
  int failures = 0, partRule = 0;
  while (std::getline(lines, line)) {
    if (line.find("pdfa: FAIL") != std::string::npos || line.empty()) continue;
    ++failures;
    if (line.find(" 7.11.2 : Error on MetaData, part must be 1") != std::string::npos) ++partRule;
  }
  return failures == 1 && partRule == 1;
}

// pdftotext -layout of the whole file, as UTF-8.
inline std::string PdfText(const std::string& path) {
  std::string o;
  RunCommand("pdftotext -enc UTF-8 -layout " + ShellQuote(path) + " -", &o);
  return o;
}

inline std::string PdfImagesList(const std::string& path) {
  std::string o;
  RunCommand("pdfimages -list " + ShellQuote(path), &o);
  return o;
}

// One row of `pdfimages -list`: an image as the reader found it.
struct ListedImage {
  int page = 0;
  std::string type;  // "image", "mask", ...
  int width = 0, height = 0;
  std::string color;  // "rgb", "gray", ...
};

// The rows of `pdfimages -list` below its two header lines; throws when
// the listing has no header (no listing at all).
inline std::vector<ListedImage> PdfImageRows(const std::string& path) {
  std::vector<ListedImage> rows;
  const std::string list = PdfImagesList(path);
  if (list.rfind("page", 0) != 0) throw std::runtime_error("no pdfimages listing for " + path + ": " + list);
  std::istringstream in(list);
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    if (++lineNo <= 2 || line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::istringstream fields(line);
    ListedImage r;
    int num = 0;
    if (!(fields >> r.page >> num >> r.type >> r.width >> r.height >> r.color))
      throw std::runtime_error("unexpected pdfimages row: " + line);
    rows.push_back(r);
  }
  return rows;
}

}  // namespace dkx::test
