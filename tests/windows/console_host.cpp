// Runs a program as a console with a given output code page would, its
// standard output and error redirected:
//
//   console_host CODE_PAGE OUTPUT PROGRAM ARGS...
//
// CODE_PAGE is the console's output code page (what chcp sets), or "none"
// for a process without a console. OUTPUT is "pipe" (this host's own
// standard output and error, a pipe of the test) or a file's path, which
// takes both. Ends with the program's exit code; 120 when something here
// failed.
#include <windows.h>

#include <cwchar>
#include <filesystem>
#include <string>

namespace {

constexpr int host_failed = 120;

// Quoted so that the C runtime's parser gives arg back unchanged.
void append_argument(std::wstring *line, const std::wstring &arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        *line += arg;
        return;
    }
    *line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line->append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        *line += c;
    }
    line->append(backslashes * 2, L'\\');
    *line += L'"';
}

HANDLE output_file(const wchar_t *path) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 4) return host_failed;
    const bool console = wcscmp(argv[1], L"none") != 0;
    if (console && !SetConsoleOutputCP(static_cast<UINT>(_wtoi(argv[1])))) return host_failed;

    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (wcscmp(argv[2], L"pipe") != 0) {
        output = error = output_file(argv[2]);
        if (output == INVALID_HANDLE_VALUE) return host_failed;
    }
    const std::wstring program = std::filesystem::absolute(argv[3]).wstring();
    std::wstring line = L"\"" + program + L"\"";
    for (int i = 4; i < argc; ++i) {
        line += L' ';
        append_argument(&line, argv[i]);
    }

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION process = {};
    // Without a console of its own, the program shares this one.
    const DWORD flags = console ? 0 : DETACHED_PROCESS;
    if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                        &process))
        return host_failed;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = host_failed;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}
