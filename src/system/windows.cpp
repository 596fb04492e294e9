// The system calls on Windows, in Win32 itself: the
// C runtime's text mode would turn each CR LF the program writes into CR
// CR LF, and its file names are narrowed to the ANSI code page.
//
// File names come from the command line as Windows holds it, in UTF-16;
// the program carries them as UTF-8, which messages show, and widens them
// again to open a file, so that every name reaches the file it names.
#include "system/system.h"

#include "buffer_sizes.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

HANDLE handle_of(FileHandle file)
{
    return reinterpret_cast<HANDLE>(file);
}

FileHandle file_of(HANDLE handle)
{
    return reinterpret_cast<FileHandle>(handle);
}

std::wstring wide(const char* name)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
    std::wstring w(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, name, -1, w.data(), n);
    w.resize(w.size() - 1);
    return w;
}

std::string narrow(const wchar_t* name)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, name, -1, s.data(), n, nullptr, nullptr);
    s.resize(s.size() - 1);
    return s;
}

bool is_disk_file(HANDLE h)
{
    return GetFileType(h) == FILE_TYPE_DISK;
}

}  // namespace

namespace {

bool output_named();

// Runs on a thread of its own: under the run's lock no write is under way,
// and a fault that ends the run meanwhile ends it first.
BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    system_lock_run();
    // The output has its name: the run has done its work.
    if (output_named())
        TerminateProcess(GetCurrentProcess(), 0);
    system_abandon_output();
    // The status an interrupted program ends with, which cmd shows.
    TerminateProcess(GetCurrentProcess(), CONTROL_C_EXIT);
    return TRUE;
}

}  // namespace

void prepare_process(int& argc, char**& argv)
{
    SetConsoleCtrlHandler(on_console_event, TRUE);
    // The arguments as UTF-8, kept for the whole run.
    int count = 0;
    wchar_t** wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide_args == nullptr)
        return;
    static std::vector<std::string> args;
    static std::vector<char*> pointers;
    for (int i = 0; i < count; ++i)
        args.push_back(narrow(wide_args[i]));
    LocalFree(wide_args);
    for (std::string& a : args)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    argc = count;
    argv = pointers.data();
}

OpenRead system_open_read(const char* name, FileHandle& file, bool& waits, std::size_t& size)
{
    // A directory cannot be opened without backup semantics: it fails here.
    const HANDLE h =
        CreateFileW(wide(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return OpenRead::failed;
    waits = false;
    size = 0;
    LARGE_INTEGER bytes;
    if (is_disk_file(h) && GetFileSizeEx(h, &bytes)) {
        // No object can be larger than half the address space.
        if (static_cast<std::uint64_t>(bytes.QuadPart) > PTRDIFF_MAX) {
            CloseHandle(h);
            return OpenRead::too_large;
        }
        size = static_cast<std::size_t>(bytes.QuadPart);
    }
    file = file_of(h);
    return OpenRead::done;
}

bool system_reopen_read(const char*, FileHandle&)
{
    return true;  // nothing opened here waits
}

namespace {

bool same_disk_file(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION x, y;
    return is_disk_file(a) && is_disk_file(b) && GetFileInformationByHandle(a, &x) &&
           GetFileInformationByHandle(b, &y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

// The run's outputs (system_open_output), the first and those after it,
// where the console's handler finds what to undo, under the run's lock;
// and the one being opened.
SystemOutput* first = nullptr;
SystemOutput* current = nullptr;

bool output_named()
{
    return first != nullptr && first->named;
}

// Has the file deleted when its last handle closes, or not.
bool delete_on_close(HANDLE h, bool del)
{
    FILE_DISPOSITION_INFO info{static_cast<BOOLEAN>(del)};
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

HANDLE create_new(const std::wstring& name)
{
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        current->made_name = narrow(name.c_str());
        current->made = current->made_name.c_str();
        delete_on_close(h, true);  // where the file system cannot, the run deletes it itself
    }
    return h;
}

// A new file named `prefix` and six letters, or none where none can be
// made there.
HANDLE make_beside(const std::wstring& prefix)
{
    static const wchar_t letters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t x = GetTickCount64() ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32);
    for (int tries = 0; tries < 100; ++tries) {
        std::wstring beside = prefix;
        for (int i = 0; i < 6; ++i) {
            x ^= x >> 29;
            x = x * 0xBF58476D1CE4E5B9u + 0x9E3779B97F4A7C15u;
            beside += letters[x % (sizeof letters / sizeof letters[0] - 1)];
        }
        const HANDLE h = create_new(beside);
        if (h != INVALID_HANDLE_VALUE)
            return h;
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    return INVALID_HANDLE_VALUE;
}

// A file for the whole output before it is written over an existing one:
// beside it, else in the temporary folder.
HANDLE make_staging_file(bool in_folder)
{
    const HANDLE h = in_folder ? make_beside(wide(current->name.c_str()) + L".unfinished-") : INVALID_HANDLE_VALUE;
    if (h != INVALID_HANDLE_VALUE)
        return h;
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH)
        return INVALID_HANDLE_VALUE;
    return make_beside(std::wstring(temp, n) + L"plovex.unfinished-");
}

// Gives the open file `h` the name `path`, over a file of that name. The
// system takes the name as a full one of its own kind (\??\C:\...).
bool rename_open_file(HANDLE h, const std::wstring& path)
{
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return false;
    std::wstring full(n, L'\0');
    full.resize(GetFullPathNameW(path.c_str(), n, full.data(), nullptr));
    std::wstring name;
    if (full.starts_with(L"\\\\?\\"))
        name = L"\\??\\" + full.substr(4);
    else if (full.starts_with(L"\\\\"))
        name = L"\\??\\UNC\\" + full.substr(2);
    else
        name = L"\\??\\" + full;
    std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.data(), name.size() * sizeof(wchar_t));
    return SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buf.size())) != 0;
}

// Empties the file from its start, where its position then is.
bool empty_file(HANDLE h)
{
    LARGE_INTEGER start{};
    return SetFilePointerEx(h, start, nullptr, FILE_BEGIN) && SetEndOfFile(h);
}

// Writes the whole of `from` over `to`, which keeps its names, attributes
// and rights, under an exclusive lock of it so that two runs never mix their
// bytes. A copy cut short by a fault leaves it empty.
bool copy_over(HANDLE from, HANDLE to)
{
    OVERLAPPED whole{};
    const bool locked = LockFileEx(to, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != 0;
    LARGE_INTEGER start{};
    bool done = SetFilePointerEx(from, start, nullptr, FILE_BEGIN) && SetFilePointerEx(to, start, nullptr, FILE_BEGIN);
    static char buf[output_buffer_size];
    while (done) {
        DWORD got = 0;
        done = ReadFile(from, buf, sizeof buf, &got, nullptr) != 0;
        if (!done || got == 0)
            break;
        DWORD put = 0;
        done = WriteFile(to, buf, got, &put, nullptr) && put == got;
    }
    done = done && SetEndOfFile(to);
    if (!done)
        empty_file(to);
    if (locked)
        UnlockFileEx(to, 0, MAXDWORD, MAXDWORD, &whole);
    return done;
}

void set_output(SystemOutput& out, HANDLE h, OutputWay way, bool synced = false)
{
    out.file = file_of(h);
    out.way = way;
    out.synced = synced;
}

}  // namespace

bool system_open_output(const char* name, SystemOutput& out, SystemOutput* after)
{
    current = &out;
    out.next = nullptr;
    if (after != nullptr)
        after->next = &out;
    else
        first = &out;
    out.name = name;
    const std::wstring path = wide(name);
    // Opened, not emptied: it must be one that may be written. A read-only
    // file fails here.
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        // A device, a pipe, and the standard output by any name are
        // written where they stand.
        const HANDLE std_out = GetStdHandle(STD_OUTPUT_HANDLE);
        if (!is_disk_file(h) || (std_out != nullptr && std_out != INVALID_HANDLE_VALUE && same_disk_file(h, std_out))) {
            HANDLE through = h;
            if (is_disk_file(h)) {
                CloseHandle(h);
                if (!DuplicateHandle(GetCurrentProcess(), std_out, GetCurrentProcess(), &through, 0, FALSE,
                                     DUPLICATE_SAME_ACCESS))
                    return false;
            }
            set_output(out, through, OutputWay::stream);
            return true;
        }
        // Another name of the same file would keep the old bytes: it is
        // written over, once the whole output exists.
        BY_HANDLE_FILE_INFORMATION info;
        const bool one_name = !GetFileInformationByHandle(h, &info) || info.nNumberOfLinks <= 1;
        const HANDLE beside = one_name ? make_beside(path + L".unfinished-") : INVALID_HANDLE_VALUE;
        if (beside != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            out.replaces = true;
            set_output(out, beside, OutputWay::beside, true);
            return true;
        }
        const HANDLE staging = make_staging_file(!one_name);
        if (staging == INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return false;
        }
        out.existing = file_of(h);
        set_output(out, staging, OutputWay::staged);
        return true;
    }
    // A folder that does not exist, a directory, no right to write.
    if (GetLastError() != ERROR_FILE_NOT_FOUND)
        return false;
    HANDLE made_here = make_beside(path + L".unfinished-");
    if (made_here != INVALID_HANDLE_VALUE) {
        set_output(out, made_here, OutputWay::beside, true);
        return true;
    }
    made_here = create_new(path);
    if (made_here == INVALID_HANDLE_VALUE)
        return false;
    set_output(out, made_here, OutputWay::created, true);
    return true;
}

std::size_t system_outputs_allowed()
{
    return SIZE_MAX;  // a process's handles are counted in millions
}

bool system_names_a_file(const char* name)
{
    // Opened for nothing but its kind; a folder too.
    const HANDLE h = CreateFileW(wide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return true;
    // As system_open_output takes them: the standard output by any name.
    const HANDLE std_out = GetStdHandle(STD_OUTPUT_HANDLE);
    BY_HANDLE_FILE_INFORMATION info;
    const bool file = is_disk_file(h) && GetFileInformationByHandle(h, &info) &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                      !(std_out != nullptr && std_out != INVALID_HANDLE_VALUE && same_disk_file(h, std_out));
    CloseHandle(h);
    return file;
}

bool system_start_output(SystemOutput&)
{
    return true;
}

namespace {

// Puts an output in its place, its bytes already on the disk.
bool name_output(SystemOutput& out)
{
    const HANDLE h = handle_of(out.file);
    out.file = -1;
    if (out.way == OutputWay::stream)
        return CloseHandle(h) != 0;
    if (out.way == OutputWay::staged) {
        const bool done = copy_over(h, handle_of(out.existing));
        CloseHandle(h);  // which deletes it
        CloseHandle(handle_of(out.existing));
        out.existing = -1;
        out.made = nullptr;
        out.named = done;
        return done;
    }
    // A new output takes its name while it is open, and is kept from then
    // on; a kill before that deletes it. Where the system renames no file
    // that is to be deleted, it is kept first.
    const std::wstring path = wide(out.name.c_str());
    if (out.way == OutputWay::beside && !out.replaces) {
        bool put = rename_open_file(h, path);
        const bool kept = delete_on_close(h, false);
        put = kept && (put || rename_open_file(h, path));
        if (!put)
            delete_on_close(h, true);
        const bool closed = CloseHandle(h) != 0;
        if (!put || !closed) {
            system_abandon_output();
            return false;
        }
        out.made = nullptr;
        out.named = true;
        return true;
    }
    if (!delete_on_close(h, false) || !CloseHandle(h)) {
        system_abandon_output();
        return false;
    }
    if (out.way == OutputWay::beside) {
        // An existing file gives the new one its attributes and rights.
        const std::wstring made = wide(out.made_name.c_str());
        const bool put = (out.replaces && ReplaceFileW(path.c_str(), made.c_str(), nullptr,
                                                       REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) ||
                         MoveFileExW(made.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
        if (!put) {
            system_abandon_output();
            return false;
        }
    }
    out.made = nullptr;
    out.named = true;
    return true;
}

}  // namespace

bool system_finish_output(SystemOutput& out)
{
    bool opened = false;
    for (SystemOutput* o = first; o != nullptr; o = o->next)
        opened = opened || o == &out;
    if (!opened) {
        const HANDLE h = handle_of(out.file);
        out.file = -1;
        return CloseHandle(h) != 0;
    }
    // A new output's bytes on the disk before any takes its name.
    bool done = true;
    for (SystemOutput* o = first; o != nullptr && done; o = o->next)
        done = o->way == OutputWay::stream || o->way == OutputWay::staged || o->replaces ||
               FlushFileBuffers(handle_of(o->file));
    for (SystemOutput* o = first; o != nullptr && done; o = o->next)
        done = name_output(*o);
    if (!done)
        system_abandon_output();
    for (SystemOutput* o = first; o != nullptr; o = o->next) {
        if (o->file != -1)
            CloseHandle(handle_of(o->file));  // which deletes an unnamed one
        o->file = -1;
        if (o->existing != -1)
            CloseHandle(handle_of(o->existing));
        o->existing = -1;
        o->named = done;
    }
    return done;
}

bool system_restart_output(SystemOutput& out)
{
    out.written = 0;
    return empty_file(handle_of(out.file));
}

void system_abandon_output()
{
    for (SystemOutput* out = first; out != nullptr; out = out->next) {
        if (out->made.load() != nullptr)
            DeleteFileW(wide(out->made_name.c_str()).c_str());  // at once, or once the run's handle is closed
        out->made = nullptr;
    }
}

std::ptrdiff_t system_read(FileHandle file, char* buf, std::size_t size)
{
    DWORD got = 0;
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!ReadFile(handle_of(file), buf, want, &got, nullptr))
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;  // a pipe whose writer left: its end
    return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t system_read_at(FileHandle file, char* buf, std::size_t size, std::uint64_t offset)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!ReadFile(handle_of(file), buf, want, &got, &at))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<std::ptrdiff_t>(got);
}

bool system_reads_at_offsets()
{
    return true;
}

bool system_seek(FileHandle file, std::uint64_t offset)
{
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(handle_of(file), to, nullptr, FILE_BEGIN) != 0;
}

bool system_write(FileHandle file, const char* buf, std::size_t size)
{
    while (size > 0) {
        DWORD done = 0;
        const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        if (!WriteFile(handle_of(file), buf, want, &done, nullptr) || done == 0)
            return false;
        buf += done;
        size -= done;
    }
    return true;
}

// Windows writes a replacing file out in its own time.
bool system_write_to(SystemOutput& out, const char* buf, std::size_t size)
{
    if (!system_write(out.file, buf, size))
        return false;
    out.written += size;
    return true;
}

bool system_close(FileHandle file)
{
    return CloseHandle(handle_of(file)) != 0;
}

bool system_same_file(FileHandle file, const char* name)
{
    // Every spelling of one file gives its volume and index, links too.
    const HANDLE other = CreateFileW(wide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (other == INVALID_HANDLE_VALUE)
        return false;
    const bool same = same_disk_file(handle_of(file), other);
    CloseHandle(other);
    return same;
}

void system_write_error(const char* text, std::size_t size)
{
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE)
        return;  // nowhere to say it
    system_write(file_of(err), text, size);
}

const std::string_view system_line_break = "\r\n";

bool system_write_output(const char* text, std::size_t size)
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    return out != nullptr && out != INVALID_HANDLE_VALUE && system_write(file_of(out), text, size);
}

bool system_has_threads()
{
    return true;
}

std::size_t system_processors()
{
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<std::size_t>(__builtin_popcountll(process));
    return 1;
}

void* allocate_pages(std::size_t size)
{
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void release_pages(void* block)
{
    VirtualFree(block, 0, MEM_RELEASE);
}

void forget_pages(char*, char*)
{
    // Pages decommitted here would fault when read, not read as zeros:
    // they are left to the process's end.
}

void touch_pages(char*, char*)
{
}

namespace {

struct LockState {
    SRWLOCK lock;
    CONDITION_VARIABLE cond[2];
};
static_assert(sizeof(LockState) <= sizeof(SystemLock::state) && alignof(LockState) <= alignof(SystemLock));

LockState& state_of(SystemLock& lock)
{
    return *std::launder(reinterpret_cast<LockState*>(lock.state));
}

SRWLOCK run_lock = SRWLOCK_INIT;

}  // namespace

bool system_start_thread(SystemThread& thread, void (*run)(void* arg), void* arg)
{
    thread.run = run;
    thread.arg = arg;
    // The size reserved, not committed at once.
    const HANDLE h = CreateThread(
        nullptr, thread_stack_size,
        [](void* t) -> DWORD {
            const SystemThread& self = *static_cast<SystemThread*>(t);
            self.run(self.arg);
            return 0;
        },
        &thread, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (h == nullptr)
        return false;
    thread.handle = reinterpret_cast<std::uintptr_t>(h);
    return true;
}

void system_join_thread(SystemThread& thread)
{
    const HANDLE h = reinterpret_cast<HANDLE>(thread.handle);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    thread.handle = 0;
}

void system_open_lock(SystemLock& lock)
{
    LockState* const s = new (lock.state) LockState;
    InitializeSRWLock(&s->lock);
    for (CONDITION_VARIABLE& c : s->cond)
        InitializeConditionVariable(&c);
}

void system_close_lock(SystemLock&)
{
    // Neither holds anything of the system's.
}

void system_lock(SystemLock& lock)
{
    AcquireSRWLockExclusive(&state_of(lock).lock);
}

void system_unlock(SystemLock& lock)
{
    ReleaseSRWLockExclusive(&state_of(lock).lock);
}

void system_wait(SystemLock& lock, int condition)
{
    SleepConditionVariableSRW(&state_of(lock).cond[condition], &state_of(lock).lock, INFINITE, 0);
}

void system_wake_all(SystemLock& lock, int condition)
{
    WakeAllConditionVariable(&state_of(lock).cond[condition]);
}

void system_wake_one(SystemLock& lock, int condition)
{
    WakeConditionVariable(&state_of(lock).cond[condition]);
}

void system_lock_run()
{
    AcquireSRWLockExclusive(&run_lock);
}

void system_unlock_run()
{
    ReleaseSRWLockExclusive(&run_lock);
}

bool system_report_wanted()
{
    return false;
}

void system_report(std::string_view, std::string_view)
{
}
