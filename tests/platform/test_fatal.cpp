// Fatal stops: every one shows its message and ends through the one funnel,
// which a handler can intercept (as tests and fuzzers do).
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

struct Stopped {
    int status;
};

TEST(FatalStop, ShowsItsMessageThenEndsThroughTheHandler) {
    std::vector<std::string> shown;
    plat::set_message_box_handler([&](const std::string& text, const std::string& caption) {
        shown.push_back(caption + "|" + text);
    });
    plat::set_fatal_handler([](int status) { throw Stopped{status}; });
    const std::pair<std::string, std::string> cases[] = {
        {"書き込み時に致命的なエラー発生１", ""},   // shown exactly as given
        {"テキストが長すぎるため保存できません", "/d/scribl7.tx"},
    };
    for (const auto& [text, file] : cases) {
        try {
            plat::fatal_stop(text, file);
            ADD_FAILURE() << "returned";
        } catch (const Stopped& s) {
            EXPECT_EQ(s.status, 1);
        }
    }
    plat::set_fatal_handler(nullptr);
    plat::set_message_box_handler(nullptr);
    EXPECT_EQ(shown, (std::vector<std::string>{"警告|書き込み時に致命的なエラー発生１",
                                               "警告|テキストが長すぎるため保存できません: /d/scribl7.tx"}));
}

TEST(FatalStopDeathTest, WithoutAHandlerTheProgramEnds) {
    EXPECT_EXIT(plat::fatal_stop("読み込み時に致命的なエラー発生2"), ::testing::ExitedWithCode(1),
                "警告: 読み込み時に致命的なエラー発生2");
}

}  // namespace
