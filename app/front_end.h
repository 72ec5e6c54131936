// The player program: banner, playback of the song it carries until Escape or a
// stop signal, orderly shutdown.
#pragma once

namespace minnow {

// Runs the whole program and ends the process with exit code 0. The song's header
// says whether noise seeds are fixed; the lane renders must be chosen before.
[[noreturn]] void RunPlayerProgram();

} // namespace minnow
