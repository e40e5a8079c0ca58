// The main window: captions, geometry, fonts, tab chain, enabled states, the
// status line, message boxes, the application object and the ways the window
// closes, on the offscreen platform.
#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QList>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>

#include "app/form_layout.h"
#include "app/main_form.h"
#include "platform/platform.h"
#include "scrapsets/sample_sets.h"

namespace {
// Set in the environment of a copy of this program that only builds the
// window program's application object and reports what it made of its
// command line (see probe_application).
constexpr char kProbeVariable[] = "SCRAP_TEST_APPLICATION_PROBE";

// The question before a run into a new set with notes, as the test found it.
struct ShownQuestion {
    bool seen = false;
    QString text, title, default_button;
    QStringList buttons;
    bool icon = true;
};

// Answers the next question the window asks with the button of this caption,
// noting what it showed in shown (when given) and saving its picture where
// picture names a file.
void answer_next_question(const QString& caption, ShownQuestion* shown = nullptr, const QByteArray& picture = {}) {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll, caption, shown, picture] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        if (shown) {
            shown->seen = true;
            shown->text = box->text();
            shown->title = box->windowTitle();
            shown->icon = !box->iconPixmap().isNull();
            for (QAbstractButton* b : box->buttons()) shown->buttons << b->text();
            shown->buttons.sort();
            if (box->defaultButton()) shown->default_button = box->defaultButton()->text();
        }
        if (!picture.isEmpty()) {
            QTest::qWait(200);
            box->grab().save(QString::fromLocal8Bit(picture));
        }
        for (QAbstractButton* b : box->buttons())
            if (b->text() == caption) b->click();
    });
    poll->start(20);
}

int probe_application(int argc, char* argv[]) {
    auto app = make_application(argc, argv);
    TMainFm::install_font_substitution();
    TMainFm form;
    form.show();
    QCoreApplication::processEvents();
    const QStringList report = {form.windowTitle(), form.windowHandle()->title(),
                                QGuiApplication::isRightToLeft() ? "right-to-left" : "left-to-right",
                                QString::number(QCoreApplication::arguments().size())};
    std::printf("%s\n", report.join('\n').toUtf8().constData());
    return 0;
}
}  // namespace

class MainFormTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TMainFm::install_font_substitution(); }

    void captions() {
        TMainFm form;
        QCOMPARE(form.windowTitle(), QStringLiteral("Scribbletonコンバータ"));
        const struct { QWidget* w; QString text; } cases[] = {
            {form.Status, QStringLiteral("Scribbletonのデータの変換を行います")},
            {form.Label1, QStringLiteral("次回からはｺﾝﾊﾞｰﾀは作りません。HELPを必読。")},
            {form.Convert, QStringLiteral("Ｖｅｒ 3.xxからコンバート")},
            {form.Fin, QStringLiteral("終了")},
            {form.From4, QStringLiteral("Ｖｅｒ 4.xxからコンバート")},
            {form.From5, QStringLiteral("Ｖｅｒ5.xxからコンバート")},
            {form.From6, QStringLiteral("Ｖｅｒ6.xxからコンバート")},
        };
        for (const auto& c : cases) {
            QString text = c.w->property("text").toString();
            // Byte for byte, as UTF-8: full-width letters and the half-width katakana stay as they are.
            QCOMPARE(text.toUtf8(), c.text.toUtf8());
        }
    }

    // The client area is the layout's, 297 x 302 (the frame goes around it),
    // the window's frame at 218,222; the controls are where the layout puts
    // them, a label as high as its font's line where that is higher.
    void geometry() {
        TMainFm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.size(), QSize(297, 302));
        QCOMPARE(form.frameGeometry().topLeft(), QPoint(218, 222));
        const int line = std::max(12, QFontMetrics(form.Label1->font()).height());
        const struct { QWidget* w; QRect r; } cases[] = {
            {form.Label1, {24, 248, 242, line}},
            {form.Convert, {80, 80, 137, 25}}, {form.Fin, {103, 272, 75, 25}},
            {form.From4, {80, 123, 137, 25}},  {form.From5, {80, 165, 137, 25}},
            {form.From6, {80, 208, 137, 25}},
        };
        for (const auto& c : cases) QCOMPARE(c.w->geometry(), c.r);
    }

    void fonts() {
        TMainFm form;
        QCOMPARE(form.font().family(), QStringLiteral("ＭＳ Ｐゴシック"));
        QCOMPARE(QFontInfo(form.font()).pixelSize(), 12);
        QCOMPARE(QFontInfo(form.Convert->font()).family(), QStringLiteral("IPAPGothic"));
        QVERIFY(!form.font().bold() && !form.font().italic());
        QCOMPARE(form.Label1->palette().color(QPalette::WindowText), QColor(Qt::red));
        QCOMPARE(QFontInfo(form.Label1->font()).pixelSize(), 12);
        QVERIFY(form.Status->palette().color(QPalette::WindowText) != QColor(Qt::red));
    }

    void tab_chain_and_enabled_states() {
        TMainFm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QWidget* expected[] = {form.Convert, form.From4, form.Fin, form.From5, form.From6};
        for (QWidget* w : expected) QVERIFY(w->isEnabled());
        QWidget* w = form.Convert;
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(w, expected[i]);
            do w = w->nextInFocusChain(); while (w->focusPolicy() == Qt::NoFocus || w == &form);
        }
        QCOMPARE(w, form.Convert);
    }

    void fin_and_close_box_end_the_loop() {
        for (bool through_fin : {true, false}) {
            TMainFm form;
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            QTimer::singleShot(0, &form, [&] {
                if (through_fin)
                    QTest::mouseClick(form.Fin, Qt::LeftButton);
                else
                    form.close();  // what the title bar's close box asks for
            });
            QTimer::singleShot(5000, qApp, [] { qApp->exit(1); });
            QSignalSpy last_closed(qApp, &QGuiApplication::lastWindowClosed);
            QCOMPARE(qApp->exec(), 0);
            QCOMPARE(last_closed.count(), 1);
            QVERIFY(!form.isVisible());
        }
    }

    // A press of a conversion button runs the conversion in the program's
    // directory, with the busy cursor while it works; without old data only
    // that button is disabled.
    void conversion_buttons() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string path = dir.path().toStdString() + "/";
        uint32_t tick = 0;
        bool busy = false;   // the run's tick readings saw the busy cursor
        plat::set_test_program_dir(path);
        plat::set_tick_source([&] {
            const QCursor* cursor = QApplication::overrideCursor();
            busy = busy || (cursor != nullptr && cursor->shape() == Qt::WaitCursor);
            return ++tick;
        });

        TMainFm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::mouseClick(form.From6, Qt::LeftButton);
        QCOMPARE(form.Status->text(), QStringLiteral("カレントディレクトリに旧データはありません"));
        QVERIFY(!form.From6->isEnabled());
        QVERIFY(form.Convert->isEnabled() && form.From4->isEnabled() && form.From5->isEnabled());
        QVERIFY(!plat::file_exists(path + "scribl7.dat"));

        QCOMPARE(samples::write_demo(5, path), 0);
        QTest::mouseClick(form.From5, Qt::LeftButton);
        QCOMPARE(form.Status->text(), QStringLiteral("変換終了"));
        QVERIFY(busy);
        QVERIFY(QApplication::overrideCursor() == nullptr);   // the window's own cursor again
        for (QPushButton* b : {form.Convert, form.From4, form.From5, form.From6}) QVERIFY(!b->isEnabled());
        QVERIFY(form.Fin->isEnabled());
        QVERIFY(plat::file_exists(path + "scribl7.dat"));

        // A new set that lies there is moved aside (the window asks first:
        // it holds notes), and a message says where.
        std::vector<std::string> shown;
        plat::set_message_box_handler([&](const std::string& text, const std::string&) { shown.push_back(text); });
        ShownQuestion asked;
        answer_next_question(QStringLiteral("置き換え"), &asked);
        TMainFm again;
        QTest::mouseClick(again.From5, Qt::LeftButton);
        plat::set_message_box_handler(nullptr);
        QVERIFY(asked.seen);
        QCOMPARE(again.Status->text(), QStringLiteral("変換終了"));
        QCOMPARE(shown.size(), size_t(1));
        const size_t at = shown[0].find(path + "scribl7-backup-");
        QVERIFY(at != std::string::npos);
        QVERIFY(plat::file_exists(shown[0].substr(at) + "/scribl7.dat"));

        // Beside the program under a virtualized folder whose mirror holds the
        // old set: the new set goes into the mirror, and a message says where.
        const std::string programs = path + "Programs", store = path + "VirtualStore";
        const std::string program_dir = programs + "/Scribbleton/";
        const std::string mirror = plat::mirror_in_store(program_dir, {programs}, store);
        QVERIFY(std::filesystem::create_directories(program_dir) && std::filesystem::create_directories(mirror));
        QCOMPARE(samples::write_demo(4, mirror), 0);
        plat::set_virtual_store({programs}, store);
        plat::set_test_program_dir(program_dir);
        shown.clear();
        plat::set_message_box_handler([&](const std::string& text, const std::string&) { shown.push_back(text); });
        TMainFm third;
        QTest::mouseClick(third.From4, Qt::LeftButton);
        plat::set_message_box_handler(nullptr);
        plat::set_virtual_store({}, "");
        QCOMPARE(third.Status->text(), QStringLiteral("変換終了"));
        QCOMPARE(shown, std::vector<std::string>{runs::kWrittenTo + mirror});
        QVERIFY(plat::file_exists(mirror + "scribl7.dat") && !plat::file_exists(program_dir + "scribl7.dat"));

        plat::set_test_program_dir("");
        plat::set_tick_source(nullptr);
    }

    // A run that took notes from damaged parts of the old set (here all of
    // them: its category index is missing) and brought each over whole ends
    // with "変換終了" and one message saying so, with the report's path; a
    // run whose texts could not be read says that in its one message.
    void one_message_for_a_run_with_news() {
        struct Case {
            const char* what;
            const char* removed;
            QString status;
            std::string says;
        };
        const Case cases[] = {
            {"the category index is missing", "scribl5.ix0", QStringLiteral("変換終了"),
             "旧データの壊れた部分から 4 件のノートを取り出しました（どれも欠けずに変換しました）。"},
            {"the text file is missing", "scribl5.tx", QStringLiteral("変換中に読み書きできないデータがありました"),
             "本文を読めなかったノートが 4 件あります（本文は空です）。"},
        };
        for (const Case& c : cases) {
            QTemporaryDir dir;
            QVERIFY(dir.isValid());
            const std::string path = dir.path().toStdString() + "/";
            QCOMPARE(samples::write_demo(5, path), 0);
            QVERIFY(plat::file_remove(path + c.removed) == 0);
            uint32_t tick = 0;
            plat::set_test_program_dir(path);
            plat::set_tick_source([&] { return ++tick; });
            std::vector<std::string> shown;
            plat::set_message_box_handler([&](const std::string& text, const std::string&) { shown.push_back(text); });
            TMainFm form;
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            QTest::mouseClick(form.From5, Qt::LeftButton);
            plat::set_message_box_handler(nullptr);
            plat::set_test_program_dir("");
            plat::set_tick_source(nullptr);

            QVERIFY2(form.Status->text() == c.status, c.what);
            QVERIFY2(shown.size() == 1, c.what);
            QVERIFY2(shown[0].find(c.says) != std::string::npos, shown[0].c_str());
            const size_t at = shown[0].find(path + "scribl7-report-");
            QVERIFY2(at != std::string::npos, shown[0].c_str());
            QVERIFY(plat::file_exists(shown[0].substr(at)));
        }
    }

    // A press that comes while a run keeps the window painted (here a click
    // queued before the run, delivered by the run's repainting) starts
    // nothing: the run goes on to its end alone.
    void press_during_a_run_starts_nothing() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string path = dir.path().toStdString() + "/";
        QCOMPARE(samples::write_demo(5, path), 0);
        uint32_t tick = 0;
        bool in_run = false;
        plat::set_test_program_dir(path);
        plat::set_tick_source([&] {
            in_run = true;
            return ++tick;
        });

        TMainFm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // A press of the version-6 button, for which the folder holds no data:
        // had it run, the status line would say so and the button be disabled.
        bool pressed_in_run = false;
        QString status_after_press;
        bool enabled_after_press = false;
        QMetaObject::invokeMethod(
            &form,
            [&] {
                pressed_in_run = in_run;
                form.From6Click();
                status_after_press = form.Status->text();
                enabled_after_press = form.From6->isEnabled();
            },
            Qt::QueuedConnection);
        form.From5Click();
        plat::set_test_program_dir("");
        plat::set_tick_source(nullptr);

        QVERIFY(pressed_in_run);
        QCOMPARE(status_after_press, QStringLiteral("Scribbletonのデータの変換を行います"));
        QVERIFY(enabled_after_press);
        QCOMPARE(form.Status->text(), QStringLiteral("変換終了"));
        QVERIFY(plat::file_exists(path + "scribl7.dat"));
    }

    // The status line is as wide as its caption, like a label that sizes
    // itself, keeping its left and top: the caption it starts with and every
    // text a run can show are shown whole and inside the window.
    void status_line_fits_every_caption() {
        TMainFm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.Status->font(), form.font());
        const QFontMetrics metrics(form.Status->font());
        auto check = [&](const QString& caption) {
            QCOMPARE(form.Status->text(), caption);
            QCOMPARE(form.Status->width(), metrics.horizontalAdvance(caption));
            QCOMPARE(form.Status->pos(), QPoint(48, 40));
            QCOMPARE(form.Status->height(), std::max(12, metrics.height()));
            QVERIFY2(form.Status->geometry().right() < form.width(), qPrintable(caption));
        };
        check(QStringLiteral("Scribbletonのデータの変換を行います"));
        if (QTest::currentTestFailed()) return;

        RunSink& sink = form;
        for (const char* text : runs::kStatusTexts) {
            sink.set_status(text);
            check(QString::fromUtf8(text));
            if (QTest::currentTestFailed()) return;
        }
    }

    // Where the layout's face is missing, the face that stands in is wider
    // (here the monospaced IPA Gothic): every caption is measured and its
    // control grown, so that none is cut and all stay inside the window.
    void missing_face_no_caption_is_cut() {
        const QString face = QStringLiteral("ＭＳ Ｐゴシック");
        QFont::removeSubstitutions(face);
        QFont::insertSubstitution(face, QStringLiteral("IPAGothic"));
        struct Restore {
            QString face;
            ~Restore() {
                QFont::removeSubstitutions(face);
                TMainFm::install_font_substitution();
            }
        } restore{face};
        TMainFm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(QFontInfo(form.Convert->font()).family(), QStringLiteral("IPAGothic"));
        QCOMPARE(form.size(), QSize(297, 302));
        bool grown = false;
        QList<QRect> seen;
        for (QWidget* w : std::initializer_list<QWidget*>{form.Status, form.Label1, form.Convert, form.Fin, form.From4,
                                                         form.From5, form.From6}) {
            const QString text = w->property("text").toString();
            const QFontMetrics metrics(w->font());
            const int room = qobject_cast<QPushButton*>(w) ? 2 * form::kButtonPadding : 0;
            QVERIFY2(metrics.horizontalAdvance(text) + room <= w->width(), qPrintable(text));
            QVERIFY2(metrics.height() + room <= w->height(), qPrintable(text));
            QVERIFY2(form.rect().contains(w->geometry()), qPrintable(text));
            for (const QRect& other : seen) QVERIFY2(!other.intersects(w->geometry()), qPrintable(text));
            seen.append(w->geometry());
            const form::Control& c = *form::find(w->objectName().toStdString());
            grown = grown || w->width() > c.width;
        }
        QVERIFY(grown);   // the face that stands in is wider indeed
    }

    // A message of the program: its text, its caption, an OK button, the icon
    // of its kind (a warning's for "警告", information's for the others).
    void message_box() {
        install_message_box();
        TMainFm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        struct Box {
            bool seen = false;
            QMessageBox::Icon icon = QMessageBox::NoIcon;
            bool pixmap = false;
            QString text, title;
            QMessageBox::StandardButtons buttons;
            int button_count = 0;
        };
        const auto shown_box = [](const std::string& text, const std::string& caption) {
            Box box;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!shown) return;
                poll.stop();
                box = {true,
                       shown->icon(),
                       !shown->iconPixmap().isNull(),
                       shown->text(),
                       shown->windowTitle(),
                       shown->standardButtons(),
                       static_cast<int>(shown->buttons().size())};
                shown->button(QMessageBox::Ok)->click();
            });
            poll.start(10);
            QTimer::singleShot(5000, qApp, [] {
                if (QWidget* w = QApplication::activeModalWidget()) w->close();
            });
            plat::message_box(text, caption);
            return box;
        };
        const Box warning = shown_box("新しいデータを作成できませんでした: /tmp/", "警告");
        QVERIFY(warning.seen);
        QCOMPARE(warning.text, QStringLiteral("新しいデータを作成できませんでした: /tmp/"));
        QCOMPARE(warning.title, QStringLiteral("警告"));
        QCOMPARE(warning.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(warning.button_count, 1);
        QCOMPARE(warning.icon, QMessageBox::Warning);
        QVERIFY(warning.pixmap);
        const Box news = shown_box("旧データを移しました", std::string(form::kCaption));
        plat::set_message_box_handler(nullptr);
        QVERIFY(news.seen);
        QCOMPARE(news.title, QString::fromUtf8(form::kCaption.data(), static_cast<qsizetype>(form::kCaption.size())));
        QCOMPARE(news.icon, QMessageBox::Information);
        QVERIFY(news.pixmap);
    }

    // The window program has no command line: options that Qt would take
    // from it (a window title, a layout direction) change nothing.
    void command_line_is_ignored() {
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kProbeVariable, "1");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        probe.setProcessEnvironment(env);
        probe.start(QCoreApplication::applicationFilePath(),
                    {"-qwindowtitle", "Other", "-reverse", "-style", "Windows", "extra"});
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        const QStringList report = QString::fromUtf8(probe.readAllStandardOutput()).split('\n');
        QVERIFY2(report.size() >= 4, qPrintable(report.join('|')));
        QCOMPARE(report[0], QStringLiteral("Scribbletonコンバータ"));
        QCOMPARE(report[1], QStringLiteral("Scribbletonコンバータ"));
        QCOMPARE(report[2], QStringLiteral("left-to-right"));
        QCOMPARE(report[3], QStringLiteral("1"));
    }

    // The message of a run with news as the window shows it, saved as a
    // picture when SCRAP_MESSAGE_SCREENSHOT names a file.
    void message_picture() {
        QByteArray out = qgetenv("SCRAP_MESSAGE_SCREENSHOT");
        if (out.isEmpty()) QSKIP("SCRAP_MESSAGE_SCREENSHOT not set");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string path = dir.path().toStdString() + "/";
        QCOMPARE(samples::write_demo(5, path), 0);
        QVERIFY(plat::file_remove(path + "scribl5.ix0") == 0);
        plat::set_test_program_dir(path);
        install_message_box();
        TMainFm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        bool saved = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!shown || !shown->isVisible()) return;
            poll.stop();
            QTest::qWait(200);
            saved = shown->grab().save(QString::fromLocal8Bit(out));
            shown->button(QMessageBox::Ok)->click();
        });
        poll.start(50);
        QTimer::singleShot(10000, qApp, [] {
            if (QWidget* w = QApplication::activeModalWidget()) w->close();
        });
        form.From5Click();
        plat::set_message_box_handler(nullptr);
        plat::set_test_program_dir("");
        QVERIFY(saved);
    }

    // Before a run into a new set that holds notes, the window asks in a
    // message box with its caption, no icon, the count of notes, and the
    // buttons 追加, 置き換え (the default) and キャンセル; each answer is what
    // the run is given, and キャンセル runs nothing: the status line, the
    // buttons and the folder stay as they were. The question is saved as a
    // picture when SCRAP_MERGE_SCREENSHOT names a file.
    void merge_question_answered_each_way() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string path = dir.path().toStdString() + "/";
        QCOMPARE(samples::write_demo(5, path), 0);
        uint32_t tick = 0;
        plat::set_test_program_dir(path);
        plat::set_tick_source([&] { return ++tick; });
        struct Restore {
            ~Restore() {
                plat::set_test_program_dir("");
                plat::set_tick_source(nullptr);
                plat::set_message_box_handler(nullptr);
            }
        } restore;
        plat::set_message_box_handler([](const std::string&, const std::string&) {});
        {
            TMainFm first;
            first.From5Click();
            QCOMPARE(first.Status->text(), QStringLiteral("変換終了"));
        }
        const int32_t notes = runs::notes_in_new_set(path);
        QVERIFY(notes > 0);
        const QByteArray picture = qgetenv("SCRAP_MERGE_SCREENSHOT");

        QTimer::singleShot(20000, qApp, [] {
            if (QWidget* w = QApplication::activeModalWidget()) w->close();
        });

        struct Case {
            QString button;
            bool runs, merge;
        };
        const Case cases[] = {{QStringLiteral("追加"), true, true},
                              {QStringLiteral("置き換え"), true, false},
                              {QStringLiteral("キャンセル"), false, false}};
        for (const Case& c : cases) {
            TMainFm form;
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            ShownQuestion shown;
            answer_next_question(c.button, &shown, picture);
            int runs_made = 0;
            runs::RunFolders given;
            given.merge = !c.merge;
            static std::function<void(const runs::RunFolders&)> record;
            record = [&](const runs::RunFolders& folders) {
                ++runs_made;
                given = folders;
            };
            form.run([](RunSink&, const runs::RunFolders& folders) {
                record(folders);
                return RunOutcome{};
            });
            QVERIFY2(shown.seen, qPrintable(c.button));
            QCOMPARE(shown.title, QStringLiteral("Scribbletonコンバータ"));
            QVERIFY(shown.text.contains(QStringLiteral("すでに %1 件のノートがあります").arg(notes)));
            QCOMPARE(shown.buttons, (QStringList{QStringLiteral("キャンセル"), QStringLiteral("置き換え"),
                                                 QStringLiteral("追加")}));
            QCOMPARE(shown.default_button, QStringLiteral("置き換え"));
            QVERIFY(!shown.icon);
            QCOMPARE(runs_made, c.runs ? 1 : 0);
            if (c.runs) {
                QCOMPARE(given.merge, c.merge);
                QCOMPARE(given.data, path);
            }
        }

        // キャンセル through a real button: the status line, the buttons and
        // the folder stay as they were.
        const auto listing = [&] {
            QStringList names;
            for (const auto& e : std::filesystem::directory_iterator(path)) names << QString::fromStdString(e.path().filename().string());
            names.sort();
            return names;
        };
        const QStringList before = listing();
        QFile table(QString::fromStdString(path + "scribl7.dat"));
        QVERIFY(table.open(QIODevice::ReadOnly));
        const QByteArray bytes = table.readAll();
        table.close();
        TMainFm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QString status = form.Status->text();
        ShownQuestion shown;
        answer_next_question(QStringLiteral("キャンセル"), &shown);
        QTest::mouseClick(form.From5, Qt::LeftButton);
        QVERIFY(shown.seen);
        QCOMPARE(form.Status->text(), status);
        for (QPushButton* b : {form.Convert, form.From4, form.From5, form.From6, form.Fin}) QVERIFY(b->isEnabled());
        QCOMPARE(listing(), before);
        QVERIFY(table.open(QIODevice::ReadOnly));
        QCOMPARE(table.readAll(), bytes);
    }

    void picture() {
        QByteArray out = qgetenv("SCRAP_SCREENSHOT");
        if (out.isEmpty()) QSKIP("SCRAP_SCREENSHOT not set");
        TMainFm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(form.grab().save(QString::fromLocal8Bit(out)));
    }
};

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsSet(kProbeVariable)) return probe_application(argc, argv);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    MainFormTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_main_form.moc"
