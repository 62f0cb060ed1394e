/*
 * Finds the files an archival PDF needs and builds the XMP packet as text. DefaultArchivalFiles
 * only puts paths together and opens nothing; a missing file shows when it is loaded. BuildXmp
 * assembles the packet line by line from UTF-8 values, escaping them through XmlText, except for
 * the extension, which goes in as it stands.
 */
#include "pdf/PdfArchival.h"

#include <cstdlib>

namespace dkx {

namespace {

// The order is that of PdfArchivalFiles::fonts, since DefaultArchivalFiles pairs name and slot by
// index.
const char* const kFontFileNames[4] = {"NimbusMonoPS-Regular.otf", "NimbusMonoPS-Bold.otf",
                                       "NimbusMonoPS-Italic.otf", "NimbusMonoPS-BoldItalic.otf"};

// Character data of an XML element: the markup characters escaped, and the
// controls that XML 1.0 cannot hold left out.
std::string XmlText(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    // Unsigned, so that UTF-8 bytes above 127 are not taken for negative numbers and dropped as
    // controls.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') continue;
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

}  // namespace

PdfArchivalFiles DefaultArchivalFiles() {
  PdfArchivalFiles f;
  const char* fonts = std::getenv("DKX_PDFA_FONTS");
  // A variable that is set but empty counts as unset; otherwise the paths would start at the root
  // folder.
  const std::string folder = fonts && *fonts ? fonts : "/usr/share/fonts/opentype/urw-base35";
  for (int i = 0; i < 4; ++i) f.fonts[i] = folder + "/" + kFontFileNames[i];
  const char* icc = std::getenv("DKX_PDFA_ICC");
  f.iccProfile = icc && *icc ? icc : "/usr/share/color/icc/ghostscript/srgb.icc";
  return f;
}

std::string BuildXmp(const XmpValues& v) {
  std::string x;
  auto line = [&x](const std::string& s) { x += s + "\n"; };
  auto simple = [&](const char* element, const std::string& value) {
    if (!value.empty()) line(std::string("   <") + element + ">" + XmlText(value) + "</" + element + ">");
  };
  // The bytes EF BB BF are the UTF-8 byte order mark, which tells a scanner the packet's encoding.
  line("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>");
  line("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">");
  line(" <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">");
  line("  <rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">");
  line("   <pdfaid:part>" + std::to_string(v.part) + "</pdfaid:part>");
  line("   <pdfaid:conformance>B</pdfaid:conformance>");
  line("  </rdf:Description>");
  line("  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">");
  line("   <dc:format>application/pdf</dc:format>");
  if (!v.title.empty())
    line("   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + XmlText(v.title) + "</rdf:li></rdf:Alt></dc:title>");
  if (!v.author.empty()) line("   <dc:creator><rdf:Seq><rdf:li>" + XmlText(v.author) + "</rdf:li></rdf:Seq></dc:creator>");
  if (!v.subject.empty())
    line("   <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + XmlText(v.subject) +
         "</rdf:li></rdf:Alt></dc:description>");
  line("  </rdf:Description>");
  line("  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">");
  simple("xmp:CreatorTool", v.creator);
  // The document is written once: its modification is its creation.
  simple("xmp:CreateDate", v.createDate);
  simple("xmp:ModifyDate", v.createDate);
  simple("xmp:MetadataDate", v.createDate);
  line("  </rdf:Description>");
  line("  <rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">");
  simple("pdf:Producer", v.producer);
  simple("pdf:Keywords", v.keywords);
  line("  </rdf:Description>");
  // Not escaped, so the caller must hand over well-formed rdf:Description elements with their text
  // already escaped; a stray markup character would break the whole packet.
  if (!v.extension.empty()) line(v.extension);
  line(" </rdf:RDF>");
  line("</x:xmpmeta>");
  x += "<?xpacket end=\"w\"?>";
  return x;
}

}  // namespace dkx
