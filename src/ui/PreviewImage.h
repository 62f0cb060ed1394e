#pragma once
// Page 1 of a job as the preview draws it, onto a white A4 image: for the
// picture tools and the web page hand out.
#include <string>

#include <QImage>

#include "render/RenderHost.h"

namespace dkx::ui {

// Renders page 1 of host.DatenVerz()/Datei for slot DruNr (1..8; its page
// size and graphics from host.Slot) in preview mode at dpi dots per inch.
// A graphic that cannot be loaded does not fail the image (the page goes on
// without it, as on paper). Returns a null image when the job could not be
// opened or its rendering failed. Needs a GUI application object.
QImage RenderPreviewPage(RenderHost& host, int DruNr, const std::string& Datei, int dpi);

}  // namespace dkx::ui
