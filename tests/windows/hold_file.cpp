// A stand-in for the note manager holding its data: opens each file given for
// reading and writing, letting others read but not write (as an editor that
// keeps its database open does), says "holding" on standard output, and keeps
// the files open until its standard input ends or it is ended.
//
// usage: hold_file FILE...
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    std::vector<HANDLE> held;
    for (int i = 1; i < argc; ++i) {
        HANDLE h = CreateFileW(argv[i], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "hold_file: cannot open argument %d (error %lu)\n", i, GetLastError());
            return 1;
        }
        held.push_back(h);
    }
    std::printf("holding\n");
    std::fflush(stdout);
    char buf[256];
    DWORD got = 0;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(in, buf, sizeof buf, &got, nullptr) && got > 0) {
    }
    for (HANDLE h : held) CloseHandle(h);
    return 0;
}
