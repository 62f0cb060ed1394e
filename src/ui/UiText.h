#pragma once
// Small conversions between the server's values and Qt's: UTF-8 strings and
// colour values $00BBGGRR (the system button face taken from the palette).
#include <string>

#include <QColor>
#include <QString>

#include "platform/Color.h"

namespace dkx::ui {

inline QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string S(const QString& s) { return s.toStdString(); }

// A colour value as a Qt colour; clBtnFace becomes the palette's button colour.
QColor ToQColor(TColor c);

}  // namespace dkx::ui
