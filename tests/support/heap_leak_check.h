// Leak checks of the engine's own heaps, installed by the shared test main.
//
// Before each test the check records the blocks in use of every ZSL heap
// that locks and of the system layer's paged heap; after the test, a heap
// that holds more blocks than before fails the test with a dump of the
// blocks that were allocated during it (address, size, first bytes and,
// for an object, its class). A heap destroyed while blocks of it are in
// use fails the test that destroyed it. At the end of the run the blocks
// that no test and no declaration accounts for are reported and make the
// program exit with 1.
//
// What may stay is declared where it is made: a warm-up in the test
// executable's environment set-up (blocks made before the first test are
// the baseline), or, in a test that must leave blocks,
// QUILLON_TEST_KEEPS_HEAP_BLOCKS("why").
#pragma once

namespace test_support {

// The running test leaves blocks in the engine's heaps on purpose.
void KeepHeapBlocks(const char* why);

// Called by the shared test main: installs the listener and the
// destruction hooks.
void InstallHeapLeakCheck();
// Called by the shared test main after the run: false when blocks outside
// any test and any declaration are left (they are reported on stderr).
bool FinishHeapLeakCheck();

}  // namespace test_support

#define QUILLON_TEST_KEEPS_HEAP_BLOCKS(why) ::test_support::KeepHeapBlocks(why)
