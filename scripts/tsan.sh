#!/usr/bin/env bash
# Runs the concurrency tests of the table engine, the table dataset and the
# server core under ThreadSanitizer (preset tsan, build-tsan/). Configures
# once, builds only those test binaries, and fails on the first race report.
# Not part of CI: the instrumented build and runs take several minutes.
#
# Usage: scripts/tsan.sh [extra ctest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -f build-tsan/build.ninja ]; then
  cmake --preset tsan
fi
cmake --build build-tsan -j3 --target platform_tests foundation_tests storage_container_tests dbengine_table_tests dbengine_dataset_tests server_core_tests

# Every test that runs sessions, requests or clients on several threads.
tests='^('
tests+='CountedLock\.|WakeCounter\.|VSFSHugeFileTest\.WritesStayWhole|PageCacheTest\.BudgetHoldsUnderThreads|EngineLocksTest\.|DataManagerTest\.SessionsOnThreads|Collation\.SharedByManyThreads'
tests+='|DatasetLockTest\.|SessionTest\.|ServerRoadTest\.TwoSessionsOnTwoThreads'
tests+='|Places/BlobConcurrencyTest\.'
tests+='|ServerTest\.DoubleLoginFromManyThreads|ServerTest\.ShutdownCuts'
tests+='|LibraryServerTest\.(ConcurrentSaves|OneUsersRequests|ASweepDuringARequest|ARequestThatFound|ReadersOfOneLibrary|ManyReadersAndWriters|AReadAfterASave|ASaveHandedTheSession|ATreeChangeWhoseUser|SavesWhileTheirUser)'
tests+='|NodeTreeIndexTest\.(ATreeListDuringAnotherUsersChange|TreeListsReadDuringChanges)'
tests+='|LinkPool\.|ServerEndToEndTest\.ManyReadersBesideAWriter|ServerAllocatorTest\.OversizedRequests'
tests+='|LinkTest\.ParallelClients|LinkStop\.|QuillAPITest\.ConcurrentChanges'
tests+='|ServerEndToEndTest\.ClientsWorkingAtOnce|ManyClientsTest\.'
tests+='|ServerEndToEndTest\.AccountsChangedWhileTheirUsersWork|NodeTreeIndexTest/UsersAtOnceTest\.|ServerAllocatorTrim\.'
tests+='|Turns/ChangeTurn\.|Tables/CopiesAndPreparedValues\.|EngineLibraryTable\.(TurnsOf|ClaimsOf|AReadHanded)|WriteBaseTest\.WritersNaming'
tests+='|MarksTest\.(UsersSwitchingLibrariesAtOnce|ATreeListDuringARead|TreeListsNameThePresentHolderWhile)|TcpClient\.Abort'
tests+='|InflateBudget\.|GatedLinkTest\.|ServerEndToEndTest\.(BombFramesAtOnce|OneUsersLargeRequests|ARequestThatWaitsTooLong|AFloodOfBusyAnswers)|ServerTest\.RefusedLargeFrames'
tests+='|MessageBus\.|LogFixture\.(ManyThreads|WriterDoesNotWait|FlushTakes)|ServerLogRepeats\.ManyThreads'
tests+='|BLOBHeadersArraySpareTest\.ArraysOnManyThreads|GroupFlush\.|PasswordProofsTest\.ProofsAskedNotedAndForgottenOnManyThreads|TablePasswordProofTest\.SessionsOpeningAtOnceOnThreads'
tests+=')'

# halt_on_error: a race fails its test instead of scrolling past. (The
# allocator tests that count glibc arenas do not apply: ThreadSanitizer
# brings its own allocator.)
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
ctest --test-dir build-tsan -R "$tests" --output-on-failure -j2 "$@"
