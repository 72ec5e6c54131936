// The player program: banner, playback of the embedded song until Escape or a stop
// signal, orderly shutdown.
#pragma once

namespace minnow {

// Runs the whole program and ends the process with exit code 0. The random seed
// source must be chosen before.
[[noreturn]] void RunPlayerProgram();

} // namespace minnow
