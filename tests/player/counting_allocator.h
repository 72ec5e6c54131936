// Counting allocation functions, for test programs that show a path allocates
// nothing: linked into a program, they replace the global ones and count every
// allocation made while counting is on. The sanitizers bring allocators of their
// own, which these would fight, and other C libraries have no such entry points:
// there nothing is counted (CountingAllocations says so), and such tests skip.
#pragma once

namespace minnow::testing {

bool CountingAllocations();
void StartCountingAllocations(); // from zero
long StopCountingAllocations();  // the allocations since the start

} // namespace minnow::testing
