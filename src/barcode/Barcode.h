#pragma once
// TBarcode: one linear barcode symbol. It holds the settings of the symbol,
// encodes Text into a string of element width codes (Code), measures it and
// paints it onto a Canvas as filled polygons, optionally rotated and with a
// text line under the bars.
//
// The element alphabet of Code, one character per element:
//   "0".."3"  space of width class 0..3
//   "5".."8"  bar of width class 0..3 (full Height)
//   "A".."D"  short bar of width class 0..3 (Height * 2 div 5)
// For the module based symbologies (EAN/UPC, Code 128, Code 93) the classes
// are 1..4 modules; for the wide/narrow ones class 0 is narrow and class 1
// wide (class 2 only appears in Matrix 2 of 5).
//
// Ownership: the object is short-lived and owns nothing but its strings. The
// optional message box it is given (for the check-digit warning of
// Get_EAN_PZ) stays owned by the caller and must outlive the object.
//
// Errors are thrown as BarcodeError; nothing is painted when encoding fails,
// and the canvas gets its font, pen and brush back on every path.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/Canvas.h"
#include "platform/Color.h"
#include "platform/MessageBoxPort.h"

namespace dkx {

class BarcodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum TBarcodeType {
  bcCode_2_5_interleaved,
  bcCode_2_5_industrial,
  bcCode_2_5_matrix,
  bcCode39,
  bcCode39Extended,
  bcCode128A,
  bcCode128B,
  bcCode128C,
  bcCode93,
  bcCode93Extended,
  bcCodeMSI,
  bcCodePostNet,
  bcCodeCodabar,
  bcCodeEAN8,
  bcCodeEAN13,
  bcCodeUPC_A,
  bcCodeUPC_E0,
  bcCodeUPC_E1,
  bcCodeUPC_Supp2,
  bcCodeUPC_Supp5,
  bcCodeEAN128A,
  bcCodeEAN128B,
  bcCodeEAN128C,
  bcCodeEAN128_Opt,
};
constexpr int BarcodeTypeCount = bcCodeEAN128_Opt + 1;

enum TCheckSumMethod { csmNone, csmModulo10 };

enum TBarcodeLayout { ltBarcode, ltText, ltCodeTyp, ltAlles };

// Per type: the name printed by ltCodeTyp/ltAlles, whether only digits are
// accepted, and the full length (check digit included) the text line uses.
struct BarcodeTypeInfo {
  const char* name;
  bool digitsOnly;
  int fullLength;
};
const BarcodeTypeInfo& BarcodeTypeData(TBarcodeType typ);

// The string helpers the encoders share.
std::string PadLeftZeros(const std::string& s, std::size_t n);
std::string TrimControls(const std::string& s);
// Module counts "1".."4", bar first and alternating, to width codes.
std::string ModulesToCode(const std::string& modules);

class TBarcode {
 public:
  // messageBox may be null: the check-digit warning is then dropped.
  explicit TBarcode(MessageBoxPort* messageBox = nullptr) : messageBox_(messageBox) {}

  std::int32_t Top = 0;
  std::int32_t Left = 0;
  std::string Text;
  std::string Code;
  std::int32_t Height = 200;
  std::int32_t FontHeight = 50;
  std::int32_t MinLineWidth = 3;
  double BigLineRatio = 2.0;
  double Winkel = 0.0;
  TBarcodeType Typ = bcCodeEAN128_Opt;
  bool Checksum = false;
  TCheckSumMethod CheckSumMethod = csmNone;
  TBarcodeLayout LayoutTyp = ltText;
  TColor Color = clWhite;
  TColor ColorBar = clBlack;

  // Encodes BC_Text and returns the symbol's width in canvas units (no quiet
  // zone). Text and Code keep the values of this encoding.
  std::int32_t GetWidth(std::string BC_Text);
  // Encodes BC_Text and paints the symbol with its upper-left corner at
  // (X, |Y|); a negative Y mirrors the placement for y-up canvases.
  void DrawBarcode(Canvas& canvas, std::int32_t X, std::int32_t Y, std::string BC_Text);

  // EAN mod-10 check digit of a digit string; a non-numeric string shows the
  // warning box and yields '0'.
  char Get_EAN_PZ(const std::string& s);
  // Appends the check digit CheckSumMethod asks for (none or mod 10).
  std::string DoCheckSumming(const std::string& s);

  // The four element widths of the width classes after the last encoding.
  const std::array<std::int8_t, 4>& widthClasses() const { return MinLineWidthes; }

 private:
  void MakeModules();
  void Encode();
  int elementWidth(char code, int* kind) const;
  void DrawLines(Canvas& canvas, int sign);
  void DrawText(Canvas& canvas, int sign);

  // One encoder per symbology family.
  std::string Code_2_5_interleaved();
  std::string Code_2_5_industrial();
  std::string Code_2_5_matrix();
  std::string Code_39();
  std::string Code_39Extended();
  std::string Code_128();
  std::string Code_93();
  std::string Code_93Extended();
  std::string Code_MSI();
  std::string Code_PostNet();
  std::string Code_Codabar();
  std::string Code_EAN8();
  std::string Code_EAN13();
  std::string Code_UPC_A();
  std::string Code_UPC_E(bool e1);
  std::string Code_Supp2();
  std::string Code_Supp5();

  std::array<std::int8_t, 4> MinLineWidthes{};
  MessageBoxPort* messageBox_;
};

}  // namespace dkx
