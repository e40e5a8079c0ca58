// The main window: captions, geometry, fonts, tab chain, enabled states and
// the ways it closes, on the offscreen platform.
#include <QApplication>
#include <QFontInfo>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "app/main_form.h"
#include "platform/platform.h"
#include "scrapsets/sample_sets.h"

#include <QTemporaryDir>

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

    void geometry() {
        TMainFm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.frameGeometry(), QRect(218, 222, 305, 329));
        const struct { QWidget* w; QRect r; } cases[] = {
            {form.Status, {48, 40, 196, 12}},  {form.Label1, {24, 248, 242, 12}},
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
    // directory; without old data only that button is disabled.
    void conversion_buttons() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string path = dir.path().toStdString() + "/";
        uint32_t tick = 0;
        plat::set_program_dir(path);
        plat::set_tick_source([&] { return ++tick; });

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
        for (QPushButton* b : {form.Convert, form.From4, form.From5, form.From6}) QVERIFY(!b->isEnabled());
        QVERIFY(form.Fin->isEnabled());
        QVERIFY(plat::file_exists(path + "scribl7.dat"));

        plat::set_program_dir("");
        plat::set_tick_source(nullptr);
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

QTEST_MAIN(MainFormTest)
#include "test_main_form.moc"
