/*
 * Runs a program to its end; the destructor reaps a child nobody waited for.
 */
#include "platform/process_spawn.h"

namespace qh {

int runProgram(const ProgramRun& run) {
  StartedProgram program;
  if (!program.start(run)) return -1;
  const ProgramEnd end = program.waitForEnd();
  return end.exited ? end.code : -1;
}

StartedProgram::~StartedProgram() {
  if (!waited_) waitForEnd();
}

}  // namespace qh
