// The names that each program hands to the system's file functions: as given
// while short, else full, with '\' between the parts, "." and ".." resolved,
// behind "\\?\" (a naive prefix would break forward slashes, ".." and
// relative names, which the system then takes literally). Built once with
// tolvane's platform and once with quenlid's.
#include "platform.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

std::wstring current_folder() {
    wchar_t folder[system_path_size];
    GetCurrentDirectoryW(system_path_size, folder);
    std::wstring text = folder;
    if (!text.empty() && text.back() == L'\\') text.pop_back();  // a drive's root
    return text;
}

std::wstring system_path_of(const std::wstring &name) {
    wchar_t path[system_path_size];
    EXPECT_TRUE(system_path(name.c_str(), path, system_path_size));
    return path;
}

// 80 characters of a programme's title.
const std::wstring title = std::wstring(20, L'番') + std::wstring(20, L'組') + std::wstring(40, L'名');

TEST(SystemPath, ShortNamesStayAsGiven) {
    for (const std::wstring name : {L"a.aac", L"sub/../a.aac", L"C:/rec/a.aac", L"NUL", L"\\\\.\\pipe\\rec",
                                    L"\\\\?\\C:\\rec\\a.aac", L"-"})
        EXPECT_EQ(system_path_of(name), name);
}

TEST(SystemPath, LongNamesAreFullAndPrefixed) {
    const std::wstring deep = title + L"/" + title + L"/" + title + L"/" + title;  // 323 characters
    const std::wstring deep_back = title + L"\\" + title + L"\\" + title + L"\\" + title;
    struct case_t {
        std::wstring name;
        std::wstring path;
    };
    const case_t cases[] = {
        // Relative, with forward slashes and "..".
        {deep + L"/x/../番組.aac", L"\\\\?\\" + current_folder() + L"\\" + deep_back + L"\\番組.aac"},
        {L"./" + deep + L"/./a.aac", L"\\\\?\\" + current_folder() + L"\\" + deep_back + L"\\a.aac"},
        // Full, with forward slashes and "..".
        {L"C:/rec/../" + deep + L"/a.aac", L"\\\\?\\C:\\" + deep_back + L"\\a.aac"},
        {L"C:\\" + deep_back + L"\\a.aac", L"\\\\?\\C:\\" + deep_back + L"\\a.aac"},
        // A share.
        {L"\\\\server\\share/" + deep + L"/a.aac", L"\\\\?\\UNC\\server\\share\\" + deep_back + L"\\a.aac"},
        // Already prefixed: as it is.
        {L"\\\\?\\C:\\" + deep_back + L"\\a.aac", L"\\\\?\\C:\\" + deep_back + L"\\a.aac"},
    };
    for (const case_t &c : cases) EXPECT_EQ(system_path_of(c.name), c.path);
}

TEST(SystemPath, APathPastTheFieldIsRefused) {
    const std::wstring name = L"C:\\" + title + L"\\" + title + L"\\" + title + L"\\" + title + L"\\a.aac";
    wchar_t path[300];
    EXPECT_FALSE(system_path(name.c_str(), path, 300));
    EXPECT_FALSE(system_path(L"short.aac", path, 5));
}

}  // namespace
