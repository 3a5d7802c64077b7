#define SDL_MAIN_HANDLED
#include <SDL3/SDL.h>
#include <SDL3/SDL_main.h>

#include "app/engine_main.h"

// The program takes no arguments of its own: SDL gets none either.
int main(int, char**) { return SDL_RunApp(0, nullptr, qh::engineMain, nullptr); }
