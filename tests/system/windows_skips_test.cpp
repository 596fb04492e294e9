// The tests of posix_test.cpp, each skipped on Windows with what it needs
// that Windows lacks, so that none passes there unseen.
#include <gtest/gtest.h>

namespace {

#define SKIPPED_ON_WINDOWS(suite, name, reason) \
    TEST(suite, name)                           \
    {                                           \
        GTEST_SKIP() << reason;                 \
    }

SKIPPED_ON_WINDOWS(PosixRun, AWriteFaultInACalendarFileLeavesEveryFileAsItWas, "needs a limit of file size")
SKIPPED_ON_WINDOWS(PosixRun, ACalendarOfMoreFilesThanTheSystemAllowsIsSaid, "needs a limit of open descriptors")
SKIPPED_ON_WINDOWS(PosixRun,
                   LeavesExactBytes_read_error,
                   "needs /proc/self/mem, a file that fails part way through a read")
SKIPPED_ON_WINDOWS(PosixRun,
                   LeavesExactBytes_output_is_a_full_disk,
                   "needs /dev/full, a device where every write fails")
SKIPPED_ON_WINDOWS(RunFiles,
                   OutputThatIsTheInputThroughASymlinkIsRefused,
                   "needs symbolic links, which Windows gives only to privileged users")
SKIPPED_ON_WINDOWS(RunFiles, NoProgramNameAtAll, "Windows always gives a program its name")
SKIPPED_ON_WINDOWS(Hostile, OutputOnAFileSystemThatCannotBeWritten, "needs /proc, a file system without new files")
SKIPPED_ON_WINDOWS(Hostile, OutputInADirectoryThatCannotBeWritten, "needs POSIX permission bits")
SKIPPED_ON_WINDOWS(Hostile, AReadOnlyOutputIsRefusedBeforeTheExportIsRead, "needs POSIX permission bits")
SKIPPED_ON_WINDOWS(Hostile, InputThatCannotBeRead, "needs POSIX permission bits")
SKIPPED_ON_WINDOWS(Faults, AReaderThatLeavesEarlyIsAWriteError, "needs /dev/stdout, a pipe reached by name")
SKIPPED_ON_WINDOWS(Faults, AFifoOutputWaitsForItsReaderAndGetsEveryByte, "needs FIFOs")
SKIPPED_ON_WINDOWS(Faults, AFifoInputIsReadOnceItsWriterComes, "needs FIFOs")
SKIPPED_ON_WINDOWS(Faults, AnInputFromAPipeConverts, "needs /dev/stdin, a pipe reached by name")
SKIPPED_ON_WINDOWS(Faults, AnOutputThatMayBeWrittenButNotReadIsWritten, "needs POSIX permission bits")
SKIPPED_ON_WINDOWS(Faults, TheSameFileGuardHoldsForFifosAndPipes, "needs FIFOs and /dev/stdin")
SKIPPED_ON_WINDOWS(Faults, TheFileSizeLimitIsAWriteErrorAndLeavesTheOutputAsItWas, "needs RLIMIT_FSIZE")
SKIPPED_ON_WINDOWS(Faults, AFullDiskLeavesTheOutputAsItWas, "needs a small file system mounted for the test")
SKIPPED_ON_WINDOWS(Faults,
                   AFullDiskUnderAStagedOutputLeavesItsOldBytes,
                   "needs a small file system mounted for the test, and POSIX permission bits")
SKIPPED_ON_WINDOWS(Streams,
                   TheStandardOutputByAnyNameIsWrittenWhereItStands,
                   "needs /dev/stdout, /dev/fd/1 and /proc/self/fd/1")
SKIPPED_ON_WINDOWS(Streams, HelpAndVersionReportAFailedWrite, "needs /dev/full, a device where every write fails")
SKIPPED_ON_WINDOWS(OutputFile, KeepsItsModeAndANewOneTakesTheUsualOne, "needs POSIX permission bits")
SKIPPED_ON_WINDOWS(OutputFile, KeepsItsOwner, "needs POSIX owners")
SKIPPED_ON_WINDOWS(HugePages, FreeBlocksAreCountedFromTheirOrderOn, "Windows has no /proc/buddyinfo")
SKIPPED_ON_WINDOWS(OutputFile, SkipFaultyKeepsAWriteFaultAFault, "needs a file size limit")
SKIPPED_ON_WINDOWS(OutputFile,
                   ASymbolicLinkIsFollowedToItsFile,
                   "needs symbolic links, which Windows gives only to privileged users")
SKIPPED_ON_WINDOWS(OutputFile,
                   EveryNameOfAFileWithSeveralGetsTheOutput,
                   "needs POSIX hard links; WindowsFiles has its own")
SKIPPED_ON_WINDOWS(OutputFile,
                   LinksInALoopAreRefusedAndLeftAsTheyWere,
                   "needs symbolic links, which Windows gives only to privileged users")
SKIPPED_ON_WINDOWS(Streams, ADescriptorByNameIsWrittenThrough, "needs /dev/fd/3 and /proc/self/fd/3")
SKIPPED_ON_WINDOWS(OutputFile, AFileMountedOverTheNameIsWrittenOver, "needs a bind mount")
SKIPPED_ON_WINDOWS(OutputFile, APowerCutAfterTheRunLeavesNoShortFile, "needs a loop-mounted ext4 and its shutdown")
SKIPPED_ON_WINDOWS(OutputFile, KeepsItsAclAndAttributesAndIsNeverWiderWhileWritten, "needs POSIX ACLs and /proc")
SKIPPED_ON_WINDOWS(Unreplaceable,
                   FaultsAndInterruptsLeaveTheOldBytesInEveryName,
                   "needs POSIX signals, owners and permission bits")
SKIPPED_ON_WINDOWS(Unreplaceable, TwoRunsAtOnceNeverMix, "needs two runs begun side by side")
SKIPPED_ON_WINDOWS(OutputFile, InAFolderThatCannotBeWrittenIsWrittenInPlace, "needs POSIX permission bits")
SKIPPED_ON_WINDOWS(Interrupts, LeaveTheOlderOutputOrTheWholeNewOne, "needs POSIX signals")
SKIPPED_ON_WINDOWS(Interrupts, ThatTheCallerIgnoresAreIgnored, "needs POSIX signals")
SKIPPED_ON_WINDOWS(Interrupts, TwoBackToBackLeaveNothingBeside, "needs POSIX signals")
SKIPPED_ON_WINDOWS(OutputChangedMeanwhile,
                   EndsAsTheWholeOutputOfTheLastRun,
                   "needs SIGSTOP, to hold a run while its output is changed")
SKIPPED_ON_WINDOWS(Limits,
                   EveryLimitGivesTheWholeOutputOrTheMemoryMessageAndTheOlderOutput,
                   "needs RLIMIT_NPROC, a limit of a user's threads")

}  // namespace
