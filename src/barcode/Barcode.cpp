/*
 * Turns a text into a string of bar and space elements and draws it on a canvas. Encode fixes the
 * element widths, checks the text and lets the method for the chosen type produce Code, in which
 * each character stands for one element. GetWidth adds up those elements, and DrawBarcode paints
 * them and, if the layout asks for it, a caption beneath. Text, Code and the widths are members
 * shared by these steps, so measuring another text replaces what was encoded before. Invalid
 * types, texts or element codes end in a BarcodeError.
 */
#include "barcode/Barcode.h"

#include "platform/TextCodec.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "barcode/BarcodeInternal.h"

namespace dkx {

namespace {

// Name, digits only, full length (check digit included) per TBarcodeType.
constexpr BarcodeTypeInfo kTypeData[BarcodeTypeCount] = {
    {"2_5_interleaved", true, 0}, {"2_5_industrial", true, 0},  {"2_5_matrix", true, 0},
    {"Code39", false, 0},         {"Code39 Extended", false, 0}, {"Code128A", false, 255},
    {"Code128B", false, 255},     {"Code128C", true, 255},       {"Code93", false, 0},
    {"Code93 Extended", false, 0}, {"MSI", true, 0},             {"PostNet", true, 0},
    {"Codebar", false, 0},        {"EAN8", true, 8},             {"EAN13", true, 13},
    {"UPC_A", true, 12},          {"UPC_E0", true, 7},           {"UPC_E1", true, 7},
    {"UPC Supp2", true, 0},       {"UPC Supp5", true, 0},        {"EAN128A", false, 0},
    {"EAN128B", false, 0},        {"EAN128C", true, 0},          {"EAN128-Opt", false, 0},
};

// What elementWidth reports beside the width: it decides the colour and the height of the element
// in DrawLines.
enum ElementKind { kSpace = 0, kBar = 1, kShortBar = 2 };

// Restores the canvas's font, pen and brush when drawing ends, also on error.
class CanvasStateGuard {
 public:
  // Keeps copies of the three settings as they are at construction. The canvas is held by
  // reference and must outlive the guard.
  explicit CanvasStateGuard(Canvas& c) : c_(c), font_(c.font()), pen_(c.pen()), brush_(c.brush()) {}
  ~CanvasStateGuard() {
    c_.setFont(font_);
    c_.setPen(pen_);
    c_.setBrush(brush_);
  }
  // A copied guard would restore the same canvas a second time, possibly after later changes.
  CanvasStateGuard(const CanvasStateGuard&) = delete;
  CanvasStateGuard& operator=(const CanvasStateGuard&) = delete;

 private:
  Canvas& c_;
  LogFont font_;
  Pen pen_;
  Brush brush_;
};

}  // namespace

// Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4. The limit of 9.2e18 lies just below
// the largest 64-bit integer, so the cast cannot overflow.
std::int64_t RoundHalfEven(double v) {
  // The float-to-integer conversion of the toolkit fails on values it cannot
  // hold; do the same instead of invoking undefined behaviour.
  if (!std::isfinite(v) || v >= 9.2e18 || v <= -9.2e18)
    throw BarcodeError("Invalid floating point operation");
  double r = std::nearbyint(v);  // default rounding mode: to nearest, ties to even
  return static_cast<std::int64_t>(r);
}

std::string Cut255(std::string s) {
  if (s.size() > 255) s.resize(255);
  return s;
}

// The index is not checked here; the type must be a valid one, as Encode ensures for itself.
const BarcodeTypeInfo& BarcodeTypeData(TBarcodeType typ) { return kTypeData[typ]; }

// "42" with n = 5 becomes "00042"; a text already that long is returned uncut.
std::string PadLeftZeros(const std::string& s, std::size_t n) {
  if (s.size() >= n) return s;
  return std::string(n - s.size(), '0') + s;
}

// Blanks count as controls here (codes up to 32). The unsigned comparison keeps bytes above 127,
// such as umlauts, from looking negative and being trimmed.
std::string TrimControls(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

// Elements alternate, starting with a bar: even positions map '1'..'4' to '5'..'8', odd ones to
// '0'..'3'. "2112" becomes "6051". Other characters are not caught here.
std::string ModulesToCode(const std::string& modules) {
  std::string out;
  out.reserve(modules.size());
  for (std::size_t i = 0; i < modules.size(); ++i) {
    int n = modules[i] - '1';  // 0..3
    out += static_cast<char>((i % 2 == 0 ? '5' : '0') + n);
  }
  return out;
}

// True for an empty text, so callers that need at least one digit must check that themselves.
bool AllDigits(const std::string& s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Weights the digits 3, 1, 3, ... from the right and returns what is missing to the next multiple
// of ten. "12" gives 2*3 + 1*1 = 7, so the check digit is '3'. An empty text gives '0'.
char TBarcode::Get_EAN_PZ(const std::string& s) {
  if (!AllDigits(s)) {
    // The message box is optional; with or without it the result is '0' and the caller carries on.
    if (messageBox_)
      messageBox_->error(
          "Pr\xC3\xBC" "fziffer-Berechnung (Get_EAN_PZ) nicht m\xC3\xB6glich, da der\r\n"
          "\xC3\xBC" "bergebene Code " +
          Cp1252ToUtf8(s) + " nicht numerisch ist.");
    return '0';
  }
  int sum = 0;
  int weight = 3;
  for (std::size_t i = s.size(); i-- > 0;) {
    sum += (s[i] - '0') * weight;
    weight = weight == 3 ? 1 : 3;
  }
  int r = sum % 10;
  return r == 0 ? '0' : static_cast<char>('0' + (10 - r));
}

std::string TBarcode::DoCheckSumming(const std::string& s) {
  if (CheckSumMethod == csmModulo10) return s + Get_EAN_PZ(s);
  return s;
}

// The limited ratio is written back to BigLineRatio, so it stays changed for later calls, also
// after a switch to another type.
void TBarcode::MakeModules() {
  int typ = Typ;
  if (Typ == bcCode_2_5_matrix) {
    if (BigLineRatio < 2.25) BigLineRatio = 2.25;
    if (BigLineRatio > 3.0) BigLineRatio = 3.0;
  } else if ((typ >= bcCode128A && typ <= bcCodePostNet) ||
             (typ >= bcCodeEAN128A && typ <= bcCodeEAN128_Opt)) {
    // module based or fixed ratio: the ratio is taken as given
  } else {
    if (BigLineRatio < 2.0) BigLineRatio = 2.0;
    if (BigLineRatio > 3.0) BigLineRatio = 3.0;
  }
  // Each class lives in a signed 8-bit cell; larger values wrap like the
  // original cells did.
  MinLineWidthes[0] = static_cast<std::int8_t>(MinLineWidth);
  // The two larger classes are derived from this rounded one. Width 2 and ratio 2.5 give 2, 5, 7
  // and 10; width 1 with the same ratio gives 1, 2, 3 and 4, as 2.5 rounds to 2.
  MinLineWidthes[1] = static_cast<std::int8_t>(RoundHalfEven(MinLineWidth * BigLineRatio));
  MinLineWidthes[2] = static_cast<std::int8_t>(MinLineWidthes[1] * 3 / 2);
  MinLineWidthes[3] = static_cast<std::int8_t>(MinLineWidthes[1] * 2);
}

// The type is checked before it indexes kTypeData, and that check is also why the switch needs no
// default.
void TBarcode::Encode() {
  MakeModules();
  int typ = Typ;
  if (typ < 0 || typ >= BarcodeTypeCount)
    throw BarcodeError(std::string(kBarcodeClassName) + ": wrong BarcodeType");
  if (kTypeData[typ].digitsOnly) {
    // The trimmed text is stored, so the caption shows it without the surrounding blanks too.
    Text = TrimControls(Text);
    if (!AllDigits(Text)) throw BarcodeError("Barcode must be numeric");
  }
  std::string data;
  switch (Typ) {
    case bcCode_2_5_interleaved: data = Code_2_5_interleaved(); break;
    case bcCode_2_5_industrial: data = Code_2_5_industrial(); break;
    case bcCode_2_5_matrix: data = Code_2_5_matrix(); break;
    case bcCode39: data = Code_39(); break;
    case bcCode39Extended: data = Code_39Extended(); break;
    case bcCode128A:
    case bcCode128B:
    case bcCode128C:
    case bcCodeEAN128A:
    case bcCodeEAN128B:
    case bcCodeEAN128C:
    case bcCodeEAN128_Opt: data = Code_128(); break;
    case bcCode93: data = Code_93(); break;
    case bcCode93Extended: data = Code_93Extended(); break;
    case bcCodeMSI: data = Code_MSI(); break;
    case bcCodePostNet: data = Code_PostNet(); break;
    case bcCodeCodabar: data = Code_Codabar(); break;
    case bcCodeEAN8: data = Code_EAN8(); break;
    case bcCodeEAN13: data = Code_EAN13(); break;
    case bcCodeUPC_A: data = Code_UPC_A(); break;
    case bcCodeUPC_E0: data = Code_UPC_E(false); break;
    case bcCodeUPC_E1: data = Code_UPC_E(true); break;
    case bcCodeUPC_Supp2: data = Code_Supp2(); break;
    case bcCodeUPC_Supp5: data = Code_Supp5(); break;
  }
  Text = Cut255(Text);
  Code = Cut255(std::move(data));
}

// The range of the character gives the kind, its offset the width class: '6' is a bar of class 1,
// 'B' a short bar of the same width. '4' and '9' belong to no range and throw.
int TBarcode::elementWidth(char code, int* kind) const {
  if (code >= '0' && code <= '3') {
    *kind = kSpace;
    return MinLineWidthes[code - '0'];
  }
  if (code >= '5' && code <= '8') {
    *kind = kBar;
    return MinLineWidthes[code - '5'];
  }
  if (code >= 'A' && code <= 'D') {
    *kind = kShortBar;
    return MinLineWidthes[code - 'A'];
  }
  throw BarcodeError(std::string(kBarcodeClassName) + ": internal Error (code=" + std::string(1, code) + ")");
}

// Not a plain query: it replaces Text and Code. With at most 255 elements of at most 127 units the
// sum stays far inside 32 bits.
std::int32_t TBarcode::GetWidth(std::string BC_Text) {
  Text = Cut255(std::move(BC_Text));
  Encode();
  std::int64_t width = 0;
  int kind = 0;
  for (char c : Code) width += elementWidth(c, &kind);
  return static_cast<std::int32_t>(width);
}

// A negative Y means a canvas whose y axis runs the other way. Y = -100 with Height 50 gives Top
// 100 and sign -1, so the bars run from -100 to -150.
void TBarcode::DrawBarcode(Canvas& canvas, std::int32_t X, std::int32_t Y, std::string BC_Text) {
  const int sign = Y < 0 ? -1 : 1;
  Left = X;
  Top = static_cast<std::int32_t>(std::llabs(static_cast<std::int64_t>(Y)));
  Text = Cut255(std::move(BC_Text));
  Encode();

  // Created after Encode, so a text that cannot be encoded throws before the canvas is touched.
  CanvasStateGuard guard(canvas);
  DrawLines(canvas, sign);
  // The caption is placed without rotation, so it is left out as soon as the bars are tilted.
  if (LayoutTyp != ltBarcode && std::fabs(Winkel) < 0.05) DrawText(canvas, sign);
}

void TBarcode::DrawLines(Canvas& canvas, int sign) {
  const double theta = Winkel * std::numbers::pi / 180.0;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  // Rotates a point given relative to the code's corner about (Left, Top); the sign is applied
  // last. At 90 degrees the point (10, 0) lands at (Left, Top - 10).
  auto place = [&](std::int64_t u, std::int64_t v) {
    std::int64_t ur = RoundHalfEven(static_cast<double>(u) * c + static_cast<double>(v) * s);
    std::int64_t vr = RoundHalfEven(-static_cast<double>(u) * s + static_cast<double>(v) * c);
    // 32-bit coordinates wrap as on the original surface.
    return LogPoint{static_cast<std::int32_t>(Left + ur), static_cast<std::int32_t>(sign * (Top + vr))};
  };

  std::int64_t x = 0;
  for (char code : Code) {
    int kind = 0;
    const int w = elementWidth(code, &kind);
    const TColor color = kind == kSpace ? Color : ColorBar;
    canvas.setPen(Pen{color, 1});
    canvas.setBrush(Brush{color, BrushStyle::Solid});
    const std::int64_t h = kind == kShortBar ? static_cast<std::int64_t>(Height) * 2 / 5 : Height;
    // The outline pen covers the edge itself, hence w - 1: an element of width 3 at x = 10 has
    // corners at 10 and 12, and the next starts at 13. Spaces are painted as well, in Color.
    canvas.polygon({place(x, 0), place(x, h), place(x + w - 1, h), place(x + w - 1, 0)});
    x += w;
  }
}

void TBarcode::DrawText(Canvas& canvas, int sign) {
  std::string s;
  for (char ch : Text)
    if (ch != '|') s += ch;
  const BarcodeTypeInfo& info = kTypeData[Typ];

  std::string dataPart;
  if (LayoutTyp == ltText || LayoutTyp == ltAlles) {
    // One digit short of the full length means the check digit is missing: 12 digits for EAN13 get
    // it added if the checksum method is modulo 10, 13 are printed as they are. Types with length
    // 0 never match.
    if (static_cast<std::size_t>(info.fullLength) == s.size() + 1)
      dataPart = DoCheckSumming(s);
    else
      dataPart = s;
  }
  std::string namePart;
  if (LayoutTyp == ltCodeTyp || LayoutTyp == ltAlles) namePart = info.name;

  LogFont font = canvas.font();
  font.height = FontHeight;
  canvas.setFont(font);
  Pen pen = canvas.pen();
  pen.color = clBlack;
  canvas.setPen(pen);
  Brush brush = canvas.brush();
  brush.color = clWhite;
  canvas.setBrush(brush);

  // Encodes once more and overwrites Text and Code; dataPart was formed before that.
  const std::int64_t width = GetWidth(Text);
  // If the data does not fit beside the name, the font shrinks once to three quarters: with width
  // 200, name 60 and data 150, only 140 are left, so height 20 becomes 15.
  if (width - canvas.textWidth(namePart) < canvas.textWidth(dataPart)) {
    font.height = static_cast<int>(std::trunc(font.height * 0.75));
    canvas.setFont(font);
  }
  // One unit past the end of the bars: Top 100 and Height 50 give 151, or -151 on a canvas with
  // negative y.
  const std::int64_t y = sign * (static_cast<std::int64_t>(Top) + Height + 1);
  canvas.textOut(Left, static_cast<std::int32_t>(y), namePart + "  " + dataPart);
}

}  // namespace dkx
