#pragma once
// Page 1 of a job as the preview draws it, onto a white A4 image: for the
// picture tools and the web page hand out.
#include <string>

#include <QImage>

#include "render/RenderContext.h"

namespace dkx {

// Renders page 1 of job (in env.context's job folder) for slot (1..8; its
// page size and graphics from env.context.settings) in preview mode at dpi
// dots per inch. A graphic that cannot be loaded does not fail the image
// (the page goes on without it, as on paper). Returns a null image when the
// job could not be opened or its rendering failed. Needs a GUI application
// object.
QImage RenderPreviewPage(const RenderEnv& env, int slot, const std::string& job, int dpi);

}  // namespace dkx
