// The system layer: the few calls the converter makes of the operating
// system, each with one implementation per system (posix.cpp with
// posix_output.cpp, windows.cpp, wasi.cpp). Everything above works on the
// bytes these calls move and never on the system's own conventions.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A file descriptor, or a Windows HANDLE.
using FileHandle = std::intptr_t;

// Makes the process safe to run before any file is opened: standard
// streams that are closed get the null device, so that no file opened
// later takes their place, and a write to a closed pipe fails with an error
// instead of ending the process. An interrupt (INT, TERM, HUP, QUIT, XCPU,
// and USR1, USR2, ALRM, VTALRM, PROF and PWR, which end a process too; on
// Windows Ctrl-C, Ctrl-Break and the console's close) abandons the run's
// output first, then ends the process as the interrupt would; once the
// output has its name, with status 0. Gives the arguments as the system holds them,
// in UTF-8 where it holds them in UTF-16.
void prepare_process(int& argc, char**& argv);

// What opening a file for reading found.
enum class OpenRead {
    done,
    failed,    // no such file, no right to read it, or a directory
    too_large  // a regular file larger than this process can address
};

// Opens for reading without waiting; `waits` tells that the file must be
// opened again with system_reopen_read before it can be read (a FIFO).
// `size`: a regular file's size, else 0.
OpenRead system_open_read(const char* name, FileHandle& file, bool& waits, std::size_t& size);
// Opens `name` again, waiting for a writer, as the same file as `file`,
// which it closes.
bool system_reopen_read(const char* name, FileHandle& file);

// How the run's output is written, so that a run that does not finish
// leaves the user's files as they were.
enum class OutputWay : std::uint8_t {
    stream,    // a pipe, FIFO, device, a descriptor or the standard output: written through as it is open
    beside,    // a new file (unnamed where the system has such files) that takes the name once whole
    staged,    // made whole apart, then written over the existing file, which keeps its name, links and rights
    in_place,  // an existing file written as it stands: emptied as writing starts (the page's files)
    created,   // the named file made anew (the page's files)
};
struct SystemOutput {
    FileHandle file = -1;
    OutputWay way = OutputWay::stream;
    // Its bytes are handed to the disk as they are written, so that little
    // is left to write at the end; a new output's all of them before it
    // takes its name, so that a power cut leaves the whole file or none.
    bool synced = false;
    // Its bytes written since it was begun (system_write_to), and how many
    // of them the system was asked to write out, where it is asked.
    std::uint64_t written = 0;
    std::uint64_t sent = 0;

    // What only the system's own file reads. The output's folder, held open
    // from the start where the system can, so that the folder renamed, or
    // its rights changed, while the run writes change nothing of where the
    // output goes; the output's name there (its path where no folder is
    // held); the file there, which is replaced or written over; whether the
    // new file has no name until it takes the output's; whether it takes an
    // existing file's attributes and rights as it replaces it; a named file
    // of the run's, in made_folder.
    FileHandle folder = -1;
    std::string name;
    FileHandle existing = -1;
    bool unnamed = false;
    bool replaces = false;
    std::string made_name;
    // What an interrupt or a fault must undo, where a signal handler can
    // read it: the run's named file, published once whole and taken back
    // by whoever undoes it; and whether the output has its name, after
    // which an interrupt ends a run that has done its work.
    std::atomic<FileHandle> made_folder{-1};
    std::atomic<const char*> made{nullptr};
    std::atomic<bool> named{false};
    // The output opened after it in the same run, where a run writes
    // several (a calendar in files).
    std::atomic<SystemOutput*> next{nullptr};
};
// Opens `name` as the run's output for writing, and changes no file of the
// user's: an existing file keeps its bytes until the output is finished.
// A symbolic link is followed to the file it names. False where it cannot
// be written (a read-only file, a folder that does not exist, a directory,
// links in a loop). One output at a time, `out` newly made and kept in
// place until it is finished: it is the one that system_abandon_output
// leaves. A run that writes several files opens each after the one
// before (`after`), and all are kept until they are finished together.
bool system_open_output(const char* name, SystemOutput& out, SystemOutput* after = nullptr);
// How many outputs a run may hold open at once, as many as the system
// lets it: a calendar in files holds every file until all are whole.
std::size_t system_outputs_allowed();
// Whether `name` is a file's, or no file's yet: not a folder, nor what is
// written where it stands (a device, a pipe, a FIFO, the standard output
// or a descriptor by its name). Only a file's name names the files of a
// calendar in several.
bool system_names_a_file(const char* name);
// Before the first byte is written, once: empties a file written in place.
bool system_start_output(SystemOutput& out);
// Closes the output and puts it in its place: a new file takes the name,
// with the rights of the file it replaces; a staged one is written over
// the existing file, under a lock that keeps another run's copy out. False
// on a fault, and then the output is abandoned. Where the run opened
// several outputs, `out` is the last: every one is closed first, then each
// is put in its place in the order they were opened, the interrupts held
// off until all are.
bool system_finish_output(SystemOutput& out);
// Empties an output that the run made (beside, staged or created) and
// moves its position back to the start; false if it cannot.
bool system_restart_output(SystemOutput& out);
// Leaves the files as the run found them, as far as can be, for every
// output the run opened: removes a file the run named, empties a file
// written in place once writing started, leaves a stream alone. Called again, it does nothing. From any thread,
// under the run's lock (system_lock_run); on POSIX systems from a signal
// handler too, which is why it takes no lock itself.
void system_abandon_output();
// The count of bytes read, 0 at the end, -1 on an error.
std::ptrdiff_t system_read(FileHandle file, char* buf, std::size_t size);
// Reads at `offset` of a regular file, leaving its position where it was
// (on Windows: moved, so call system_seek after); as system_read.
std::ptrdiff_t system_read_at(FileHandle file, char* buf, std::size_t size, std::uint64_t offset);
// Whether system_read_at can be had: not in WebAssembly, whose host hands
// a file over in order and tells the page how far a read has come.
bool system_reads_at_offsets();
// Moves a regular file's position to `offset`; false if it cannot.
bool system_seek(FileHandle file, std::uint64_t offset);
// Writes all of it, or false.
bool system_write(FileHandle file, const char* buf, std::size_t size);
// The same to the run's output. One that is synced is written out to disk
// as it comes, writeback_step bytes at a time, where the system can be
// asked to.
bool system_write_to(SystemOutput& out, const char* buf, std::size_t size);
// Closes; false when the close reports an error.
bool system_close(FileHandle file);
// Whether `name` is the file `file` is open on, and not a device.
bool system_same_file(FileHandle file, const char* name);
// Unbuffered: what the caller passes is written at once.
void system_write_error(const char* text, std::size_t size);
// How the system's own programs end a line of text: LF, or CR LF.
extern const std::string_view system_line_break;
// Writes to standard output, for a program's --help and --version; false
// if it could not.
bool system_write_output(const char* text, std::size_t size);
// Whether the caller asked for the run's facts on a channel of its own,
// and gives them there. Only the web page asks, by naming a file in
// PLOVEX_REPORT, so only the WebAssembly build looks; the native programs
// report nothing.
bool system_report_wanted();
// The facts, in two spans written one after the other.
void system_report(std::string_view first, std::string_view second);

// How many processors this process may run on, at least 1.
std::size_t system_processors();
// Whether the system has threads at all: where it has none (WASI), every
// run takes one, and what only threads use is left out of the build.
bool system_has_threads();

// A large block of memory for the record store, null when there is none;
// released with release_pages.
void* allocate_pages(std::size_t size);
void release_pages(void* block);
// On POSIX systems: the bytes free in whole blocks of `block` bytes or
// more, of pages of `page` bytes, by the text of Linux's /proc/buddyinfo,
// which gives each zone's free blocks of 1, 2, 4 ... pages.
std::uint64_t free_in_blocks(std::string_view buddyinfo, std::size_t page, std::size_t block);
// Says that the bytes in [begin, end), within such a block, are no longer
// needed: the system may take back the whole pages among them now, rather
// than when the process ends, and they then read as zeros or as they were.
void forget_pages(char* begin, char* end);

// Threads for tasks (for_each_task), each on a small stack of its own
// (thread_stack_size). Where one cannot be had (a limit on threads or on
// memory, or a system without threads) system_start_thread says false, and
// the caller does that thread's work itself.
// The thread's object must outlive it: it is the thread's until joined.
struct SystemThread {
    std::uintptr_t handle = 0;
    void (*run)(void* arg) = nullptr;
    void* arg = nullptr;
};
bool system_start_thread(SystemThread& thread, void (*run)(void* arg), void* arg);
void system_join_thread(SystemThread& thread);

// A lock and two conditions on it (0 and 1), for threads that hand each
// other work: each side waits on a condition of its own, so that a wake
// reaches only those it concerns. Its state is the system's own, kept in
// place: opened before use, closed after.
struct SystemLock {
    alignas(16) unsigned char state[256];
};
void system_open_lock(SystemLock& lock);
void system_close_lock(SystemLock& lock);
void system_lock(SystemLock& lock);
void system_unlock(SystemLock& lock);
// Held: lets go, waits to be woken on the condition (or wakes for
// nothing, now and then), then holds it again.
void system_wait(SystemLock& lock, int condition);
void system_wake_all(SystemLock& lock, int condition);
// Wakes one of those waiting on the condition, if any.
void system_wake_one(SystemLock& lock, int condition);

// The process's one lock that a run's end takes and never lets go, held
// too while the run's output is written: a run never ends halfway through
// a write, and a second fault waits for the first to end the process.
void system_lock_run();
void system_unlock_run();
