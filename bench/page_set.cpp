// Writes a version-6 set of N scraps for bench/page_in_browser.sh: Japanese
// categories (240 of them) and titles, texts of 3 to 42 lines of Shift_JIS
// words and numbers, CR LF line ends, as people's notes are.
//
//   bench_page_set DIR N
#include <cstdio>
#include <string>
#include <vector>

#include "scrapsets/sample_sets.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_page_set DIR N\n");
        return 2;
    }
    std::string dir = argv[1];
    if (dir.back() != '/') dir += '/';
    const long n = std::stol(argv[2]);
    // Shift_JIS: 会議 議事録 京都 紅葉 買い物 日記
    const std::vector<std::string> words = {"\x89\xEF\x8B\x63", "\x8B\x63\x8E\x96\x98\x5E", "\x8B\x9E\x93\x73",
                                            "\x8D\x67\x97\x74", "\x94\x83\x82\xA2\x95\xA8", "\x93\xFA\x8B\x4C"};
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return ((seed >> 16) & 0x7FFF) % below;
    };
    std::vector<samples::Scrap> scraps;
    for (long i = 0; i < n; ++i) {
        samples::Scrap s;
        s.category = words[next(6)] + std::to_string(next(40));
        s.title = words[next(6)] + " " + std::to_string(i);
        const uint32_t lines = 3 + next(40);
        for (uint32_t l = 0; l < lines; ++l)
            s.text += words[next(6)] + " line " + std::to_string(l) + " " + words[next(6)] + words[next(6)] + "\r\n";
        s.tag = "bench";
        s.ctime = static_cast<int32_t>(1000000000 + i);
        s.ctick = static_cast<uint32_t>(i);
        s.utime = s.ctime;
        scraps.push_back(s);
    }
    return samples::write_v6(dir, scraps);
}
