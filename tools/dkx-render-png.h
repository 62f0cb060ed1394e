#pragma once
// "--png OUT.png": page 1 of a job through the canvas renderer in preview
// mode onto a white A4 image, for a look at a job without a printer.
#include <ostream>
#include <string>

#include "render/RenderContext.h"

namespace dkx {

// Resolution of the image: A4 (2100 x 2970 tenths of a millimetre) at
// kPngDpi dots per inch.
inline constexpr int kPngDpi = 300;

// Renders page 1 of job (in env.context's job folder) for slot (1..8, its
// page size and graphics from env.context.settings) into outPng. Creates the GUI
// application object (offscreen when no platform is chosen) if the program
// has none yet. Returns 0 on success; otherwise writes a message to err and
// returns 1; a failed write leaves no output file. A graphic that cannot be loaded does not fail the image (the
// page goes on without it, as on paper).
int RenderPng(const RenderEnv& env, int slot, const std::string& job, const std::string& outPng,
              std::ostream& err);

}  // namespace dkx
