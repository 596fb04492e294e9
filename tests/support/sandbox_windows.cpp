// The Windows half of the test sandbox: the program started by
// CreateProcessW with its arguments quoted as the C runtime and
// CommandLineToArgvW read them back, its standard handles on files or
// pipes, and a Job Object for its memory limit.
#include "support/sandbox.h"

#include "support/support.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <functional>
#include <stdexcept>

const char* const null_device = "NUL";

std::FILE* temp_stream()
{
    wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, L"plx", 0, name) == 0)
        return nullptr;
    return _wfopen(name, L"w+bD");  // D: deleted once closed
}

FileHandle handle_of(std::FILE* file)
{
    return static_cast<FileHandle>(_get_osfhandle(_dup(_fileno(file))));
}

FileHandle unwritable_handle()
{
    return reinterpret_cast<FileHandle>(
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
}

std::string stderr_of(const std::function<void()>& f)
{
    std::FILE* file = temp_stream();
    if (file == nullptr)
        throw std::runtime_error("no temporary file");
    const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
    f();
    SetStdHandle(STD_ERROR_HANDLE, saved);
    std::string bytes = file_bytes(file);
    std::fclose(file);
    return bytes;
}

void set_environment(const char* name, const char* value)
{
    _putenv_s(name, value != nullptr ? value : "");
}

std::optional<std::string> no_memory_limit()
{
    // Wine takes a Job Object's memory limit and does not enforce it.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr)
        return "Wine does not enforce a Job Object's memory limit";
    return std::nullopt;
}

namespace {

std::wstring wide(const std::string& s)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// One argument as the command line must spell it to be read back as it is.
std::wstring quoted(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring q = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        q.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        q += c;
    }
    q.append(2 * backslashes, L'\\');
    return q + L"\"";
}

// A program's path: built on Linux and run under Wine, it is a Unix one,
// which Wine shows as drive Z:.
std::wstring program_path(std::string path)
{
    if (!path.empty() && path[0] == '/') {
        for (char& c : path)
            c = c == '/' ? '\\' : c;
        path = "Z:" + path;
    }
    return wide(path);
}

HANDLE inheritable_file(const fs::path& path, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(path.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Result Sandbox::run(const Start& start) const
{
    if (start.argv0 == nullptr || start.file_size != 0 || start.stdin_pipe || start.stdout_pipe || start.stdout_to ||
        start.fd3_to || start.as_user)
        throw std::logic_error("not on Windows: the test should have been skipped");
    const fs::path err = base_ / "stderr", out = base_ / "stdout";
    std::wstring command = quoted(wide(start.argv0));
    for (const std::string& a : start.args)
        command += L" " + quoted(wide(a));

    HANDLE in = inheritable_file(null_device, GENERIC_READ, OPEN_EXISTING);
    HANDLE out_file = inheritable_file(out, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err_file = INVALID_HANDLE_VALUE;
    if (start.stderr_broken_pipe) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE reader = nullptr;
        CreatePipe(&reader, &err_file, &sa, 0);
        CloseHandle(reader);  // nobody reads it any more
    } else {
        err_file = inheritable_file(err, GENERIC_WRITE, CREATE_ALWAYS);
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = start.close_stdin ? INVALID_HANDLE_VALUE : in;
    si.hStdOutput = start.close_stdout ? INVALID_HANDLE_VALUE : out_file;
    si.hStdError = start.close_stderr ? INVALID_HANDLE_VALUE : err_file;
    // The child inherits the environment as it stands at its start.
    for (const auto& [name, value] : start.env)
        SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
    PROCESS_INFORMATION pi{};
    const std::wstring program = program_path(start.program), cwd = dir().wstring();
    const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                                        nullptr, cwd.c_str(), &si, &pi);
    for (const auto& entry : start.env)
        SetEnvironmentVariableW(wide(entry.first).c_str(), nullptr);
    for (HANDLE h : {in, out_file, err_file})
        CloseHandle(h);
    if (!started)
        throw std::runtime_error("CreateProcessW failed");

    HANDLE job = nullptr;
    if (start.address_space != 0) {
        job = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit{};
        limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        limit.ProcessMemoryLimit = static_cast<SIZE_T>(start.address_space);
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limit, sizeof limit);
        AssignProcessToJobObject(job, pi.hProcess);
    }
    ResumeThread(pi.hThread);
    Result r;
    if (start.killed_after && WaitForSingleObject(pi.hProcess, *start.killed_after) == WAIT_TIMEOUT) {
        TerminateProcess(pi.hProcess, 137);
        WaitForSingleObject(pi.hProcess, INFINITE);
    }
    if (WaitForSingleObject(pi.hProcess, 20000) == WAIT_TIMEOUT) {
        TerminateProcess(pi.hProcess, hung);
        WaitForSingleObject(pi.hProcess, INFINITE);
    }
    DWORD status = 0;
    GetExitCodeProcess(pi.hProcess, &status);
    r.status = static_cast<int>(status);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (job != nullptr)
        CloseHandle(job);
    r.err = start.stderr_broken_pipe ? "" : read_bytes(err);
    r.out = read_bytes(out);
    return r;
}
