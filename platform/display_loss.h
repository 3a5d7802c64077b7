#pragma once

namespace qh {

// When the X server goes away, Xlib calls its IO error handler and ends the
// process once the handler returns, with engine threads still running.
// Puts `onLost` in front instead: it runs on the thread that met the loss
// and must end the process itself, touching the display no more. Nothing
// when the process has no Xlib loaded (another video driver). Call after
// the video subsystem started.
void watchDisplayLoss(void (*onLost)());

}  // namespace qh
