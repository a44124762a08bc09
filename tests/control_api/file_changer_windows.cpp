// Another program that tries to change a file, as anyone could while the helper holds it:
//
//   file_changer FILE MOVED OTHER [FOLDER...]
//
// tries, in turn, to rename FILE to MOVED, to move OTHER over FILE (replacing it), to delete
// FILE, and to rename each FOLDER to its name with "-moved" after it, and writes one line for
// each on standard output: "rename done" or "rename refused <error code>", then "replace ...",
// "delete ..." and "rename-folder ..." for each folder. Exit code 0 once all have been tried,
// 2 when fewer than three paths are given.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

void report(const char* change, BOOL done, DWORD error)
{
    if (done) {
        std::printf("%s done\n", change);
    } else {
        std::printf("%s refused %lu\n", change, error);
    }
    std::fflush(stdout);
}

void rename_file(const wchar_t* file, const wchar_t* moved)
{
    const BOOL done = MoveFileExW(file, moved, 0);
    const DWORD error = GetLastError();
    report("rename", done, error);
}

void replace_file(const wchar_t* file, const wchar_t* other)
{
    const BOOL done = MoveFileExW(other, file, MOVEFILE_REPLACE_EXISTING);
    const DWORD error = GetLastError();
    report("replace", done, error);
}

void delete_file(const wchar_t* file)
{
    const BOOL done = DeleteFileW(file);
    const DWORD error = GetLastError();
    report("delete", done, error);
}

void rename_folder(const wchar_t* folder)
{
    const std::wstring moved = std::wstring(folder) + L"-moved";
    const BOOL done = MoveFileExW(folder, moved.c_str(), 0);
    const DWORD error = GetLastError();
    report("rename-folder", done, error);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: file_changer FILE MOVED OTHER [FOLDER...]\n");
        return 2;
    }
    rename_file(argv[1], argv[2]);
    replace_file(argv[1], argv[3]);
    delete_file(argv[1]);
    for (int folder = 4; folder < argc; ++folder) {
        rename_folder(argv[folder]);
    }
    return 0;
}
