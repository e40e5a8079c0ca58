/*
 * Looks up the tool's fixed wording in one of two languages. A Text value serves as the index into
 * a constant table of pairs, and japanese() decides which half of the pair text() hands back. That
 * decision is asked of the platform once, on first use, and kept, so text() answers in the same
 * language throughout a run. Many entries are printf formats that callers fill with their own
 * arguments, so the table, the order of the enum and the calls have to change together.
 */
#include "cli/messages.h"

#include <array>

#include "platform/platform.h"

namespace cli {

namespace {

// Holds pointers to string literals, which last as long as the program, so text() can hand them
// out and nobody has to free them.
struct Entry {
    // Where the text is a format, its conversions must fit the types the caller passes: %ld for a
    // long, %zu for a size_t, %d for an int.
    const char* english;
    // The words may move around the conversions, but not the conversions themselves: SetsChecked
    // puts the folder in brackets here, and still takes count, folder, count.
    const char* japanese;
};

// One entry per Text, in its order. Both texts of an entry take the same
// arguments in the same order.
const std::array<Entry, static_cast<size_t>(Text::Count_)> kCatalogue = {{
    {"usage: scrapset COMMAND [ARGS]\n       scrapset DIR\n\n"
     "  scrapset convert DIR    converts the old scrap set in DIR, whichever version\n"
     "                          it is, into the new set beside it, and verifies it\n\n"
     "Commands:\n",
     "使い方: scrapset コマンド [引数]\n       scrapset DIR\n\n"
     "  scrapset convert DIR    DIR の旧スクラップセットを、どの版であっても、\n"
     "                          そのそばの新しいセットに変換し、照合します\n\n"
     "コマンド:\n"},
    {"\nOptions of every command (before or after its name):\n"
     "  -q, --quiet    no progress and no summary: only problems and the last line\n"
     "  --verbose      also each step of a conversion as the window's status line\n"
     "                 shows it\n"
     "  --             ends the options: what follows is a folder or file, even\n"
     "                 when it begins with '-'\n"
     "  -V, --version  the tool's version\n"
     "\nJSON (convert, verify, check --json; dump --json; export --format json) is\n"
     "UTF-8 always: a byte of a name or a text that is not UTF-8 (a folder named\n"
     "in Shift_JIS, say) is written as the four characters \\xNN, in JSON \"\\\\xNN\".\n"
     "\n'scrapset help COMMAND' or 'scrapset COMMAND --help' describes a command.\n"
     "\n'scrapset DIR' (an existing folder and nothing else) writes the scraps of the\n"
     "set in DIR as one web page beside the folder, DIR-notes.html (DIR-notes (2).html\n"
     "and on when that is taken; never replaced), as 'scrapset export DIR PAGE\n"
     "--format html' does; the set is chosen as export chooses it. On Windows a\n"
     "folder dropped on scrapset.exe does the same, and the window waits for a key\n"
     "before it closes.\n",
     "\nどのコマンドにも使えるオプション (コマンド名の前でも後でも):\n"
     "  -q, --quiet    進行状況と要約を出さず、問題と最後の行だけを出します\n"
     "  --verbose      変換の各段階も、ウィンドウのステータス行と同じ言葉で出します\n"
     "  --             オプションの終わり: 以後は '-' で始まってもフォルダかファイルです\n"
     "  -V, --version  このツールの版\n"
     "\nJSON (convert, verify, check の --json、dump --json、export --format json) は\n"
     "常に UTF-8 です。名前や本文の UTF-8 でないバイト (Shift_JIS のフォルダ名など) は\n"
     "4 文字の \\xNN、JSON では \"\\\\xNN\" と書かれます。\n"
     "\n'scrapset help コマンド' または 'scrapset コマンド --help' でコマンドの説明を出します。\n"
     "\n'scrapset DIR' (既存のフォルダだけを指定) は、DIR のセットのスクラップを 1 つの\n"
     "Web ページとしてフォルダのそばに DIR-notes.html (使われていれば DIR-notes (2).html\n"
     "など。上書きはしません) に書きます。'scrapset export DIR PAGE --format html' と同じで、\n"
     "セットは export と同じように選ばれます。Windows では scrapset.exe にフォルダを\n"
     "ドロップしても同じことをし、ウィンドウはキーが押されるまで閉じません。\n"},
    {"usage: scrapset %s\n", "使い方: scrapset %s\n"},
    {"scrapset: unknown command '%s'%s\n", "scrapset: '%s' というコマンドはありません%s\n"},
    {", and no such folder", "。そのようなフォルダもありません"},
    {"scrapset help: unknown command '%s'\n", "scrapset help: '%s' というコマンドはありません\n"},
    {"scrapset%s%s: %s: no such folder\n", "scrapset%s%s: %s: そのようなフォルダはありません\n"},
    {"more than one directory given", "フォルダが 2 つ以上指定されています"},
    {"unknown option ", "不明なオプション "},
    {"the directory is missing", "フォルダが指定されていません"},
    {"converted version %s in %s\n", "版 %s を変換しました: %s\n"},
    {"converted version %s in %s into %s\n", "版 %s を変換しました: %s から %s へ\n"},
    {"  records read:        %ld of %ld in the old table\n", "  読んだレコード:      %ld 件 (旧テーブルの %ld 件中)\n"},
    {"  written:             %ld scraps, %ld folders\n", "  書いたもの:          スクラップ %ld 件、フォルダ %ld 件\n"},
    {"  texts stored:        %ld (%ld bytes)\n", "  保存した本文:        %ld 件 (%ld バイト)\n"},
    {"  passed over:         %ld marked deleted, %ld blank (no category, title or text)\n",
     "  飛ばしたもの:        削除済み %ld 件、空 (分類・題名・本文なし) %ld 件\n"},
    {"\n%zu folders:\n", "\n%zu 個のフォルダ:\n"},
    {"%d sets checked in %s, %d problems\n", "検査したセット %d 個 (%s)、問題 %d 件\n"},
}};

}  // namespace

bool japanese() {
    // A static local is set by the first call alone, so a language setting changed during the run
    // has no effect on later texts.
    static const bool on = plat::user_language_japanese();
    return on;
}

// The id must name a real text. Count_ is only the size of the table, and the lookup does not
// check its index, so passing it would read past the end.
const char* text(Text id) {
    // The enum counts from 0, so Text::Usage, the third name, has the value 2 and picks the third
    // entry.
    const Entry& e = kCatalogue[static_cast<size_t>(id)];
    return japanese() ? e.japanese : e.english;
}

}  // namespace cli
