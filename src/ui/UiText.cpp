/*
 * Turns colour values into Qt colours, from the palette or from their own bytes.
 */
#include "ui/UiText.h"

#include <QGuiApplication>
#include <QPalette>

namespace dkx::ui {

QColor ToQColor(TColor c) {
  if (c == clBtnFace) return QGuiApplication::palette().color(QPalette::Button);
  // Other negative values never reach the split into bytes.
  if (c < 0) return QGuiApplication::palette().color(QPalette::Window);
  return QColor(RedOf(c), GreenOf(c), BlueOf(c));
}

}  // namespace dkx::ui
