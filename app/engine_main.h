#pragma once

namespace qh {

// The engine's whole run on the main thread; returns the process exit code.
int engineMain(int argc, char** argv);

}  // namespace qh
