#define SDL_MAIN_HANDLED
#include <SDL3/SDL.h>
#include <SDL3/SDL_main.h>

#include <string>
#include <vector>

#include "app/engine_main.h"
#include "core/error_box.h"
#include "platform/console_colour.h"
#include "platform/program_arguments.h"

// The program takes no arguments of its own: SDL gets none either. Only the
// engine starts it with some, to show one of its error boxes.
int main(int argc, char** argv) {
  qh::prepareConsoleOutput();
  const std::vector<std::string> arguments = qh::programArguments(argc, argv);
  if (qh::isErrorBoxHelperCall(arguments)) return qh::runErrorBoxHelper(arguments);
  return SDL_RunApp(0, nullptr, qh::engineMain, nullptr);
}
