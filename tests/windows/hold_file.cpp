// A stand-in for the note manager holding its data: opens each file given for
// reading and writing, letting others read but not write (as an editor that
// keeps its database open does), says "holding" on standard output, and keeps
// the files open until its standard input ends or it is ended. With --for MS,
// a virus scanner's or the indexer's hold of a moment instead: each file is
// opened for reading with no sharing at all (no other open, rename or
// removal) and let go of after MS milliseconds.
//
// usage: hold_file [--for MS] FILE...
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    std::vector<HANDLE> held;
    int first = 1;
    long moment = -1;
    if (argc > 2 && std::wstring(argv[1]) == L"--for") {
        moment = std::wcstol(argv[2], nullptr, 10);
        first = 3;
    }
    for (int i = first; i < argc; ++i) {
        HANDLE h = moment >= 0 ? CreateFileW(argv[i], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                             nullptr)
                               : CreateFileW(argv[i], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "hold_file: cannot open argument %d (error %lu)\n", i, GetLastError());
            return 1;
        }
        held.push_back(h);
    }
    std::printf("holding\n");
    std::fflush(stdout);
    if (moment >= 0) {
        Sleep(static_cast<DWORD>(moment));
        for (HANDLE h : held) CloseHandle(h);
        return 0;
    }
    char buf[256];
    DWORD got = 0;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(in, buf, sizeof buf, &got, nullptr) && got > 0) {
    }
    for (HANDLE h : held) CloseHandle(h);
    return 0;
}
