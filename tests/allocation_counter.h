// Counting versions of the global allocation functions, for tests that show a piece
// of code allocates nothing. A program that links allocation_counter.cpp replaces
// malloc, calloc, realloc, the aligned allocators and operator new with versions that
// count while counting is on (in shared objects it loads, too, as long as the program
// exports them).
#pragma once

namespace minnow::test {

// False where the counting versions cannot be installed (sanitizer builds bring
// allocators of their own; other C libraries lack the GNU entry points): tests then
// skip.
bool AllocationCountingAvailable();

void StartCountingAllocations();
// Stops counting and returns the allocations since the start.
long StopCountingAllocations();

// While one lives, allocations are not counted: for a test's own work (a host's
// bookkeeping, say) inside a stretch that is counted.
class AllocationCountingPause {
  public:
    AllocationCountingPause();
    ~AllocationCountingPause();
    AllocationCountingPause(const AllocationCountingPause&) = delete;
    AllocationCountingPause& operator=(const AllocationCountingPause&) = delete;

  private:
    bool was_;
};

} // namespace minnow::test
