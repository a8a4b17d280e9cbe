/*
 * Checks SafeName's two filters against table-driven rows: isSafe for a single file name a server
 * sends, and isSafeRelativePath for a path of several components. Each _data slot fills rows of
 * input and expected verdict, and its paired slot fetches one row and compares the result of a
 * single call, so a new case needs only a new row. The relative-path rows show that the launcher's
 * reserved names are refused only as the top component, while the same name one folder down
 * passes.
 */
#include "platform/SafeName.h"

#include <QtTest>

using Orvane::SafeName;

// Names as a hostile or careless server could send them; each row is a way a
// name could leave its folder or stand for one of the launcher's files.
class TestSafeName : public QObject
{
    Q_OBJECT
private slots:
    // Names that must pass, such as inner or leading dots and non-Latin letters, sit beside the
    // refusals. Device names are refused with or without an extension, but a longer word that only
    // starts like one passes.
    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "Veyrun.7z.001" << true;
        QTest::newRow("chinese") << QStringLiteral("游戏包.7z") << true;
        QTest::newRow("inner dots") << "a..b" << true;
        QTest::newRow("leading dot") << ".hidden" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("backslash traversal") << "..\\..\\x.exe" << false;
        QTest::newRow("absolute unix") << "/etc/passwd" << false;
        QTest::newRow("drive letter") << "C:x.exe" << false;
        QTest::newRow("stream") << "a.txt:evil" << false;
        QTest::newRow("wildcard") << "a*.pak" << false;
        QTest::newRow("control char") << QString("a\nb") << false;
        QTest::newRow("trailing dot") << "game.exe." << false;
        QTest::newRow("trailing blank") << "game.exe " << false;
        QTest::newRow("device") << "NUL" << false;
        QTest::newRow("device with extension") << "com1.txt" << false;
        QTest::newRow("device-like but longer") << "console.txt" << true;
        // A 256-character name is refused; the rows show only that this length is past the limit,
        // not where the limit lies.
        QTest::newRow("too long") << QString(256, QLatin1Char('a')) << false;
        // The launcher's own files are refused in any letter case and with or without an
        // extension, so that no downloaded name can stand for one of them.
        QTest::newRow("launcher program") << "OrvaneLauncher" << false;
        QTest::newRow("launcher program any case") << "orvanelauncher.EXE" << false;
        QTest::newRow("updater") << "SelfUpdater.exe" << false;
        QTest::newRow("archiver") << "7z" << false;
        QTest::newRow("archiver library") << "7Z.DLL" << false;
        QTest::newRow("configuration") << "configure.dll" << false;
        QTest::newRow("configuration upper") << "CONFIGURE.DLL" << false;
        QTest::newRow("launcher log") << "OrvaneLauncher.log" << false;
        QTest::newRow("local log") << "orvane.log" << false;
        QTest::newRow("installation lock") << "OrvaneLauncher.lock" << false;
    }
    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(SafeName::isSafe(name), safe);
    }

    void relativePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("safe");
        QTest::newRow("top file") << "Tessel.exe" << true;
        QTest::newRow("nested") << "data/maps/a.pak" << true;
        QTest::newRow("own name below the top") << "bin/7z.dll" << true;
        QTest::newRow("own name at the top") << "configure.dll" << false;
        // Each component must be a plain name, so dot-dot, a dot, a backslash, a drive prefix and
        // the empty components made by doubled, leading or trailing slashes each refuse the whole
        // path.
        QTest::newRow("parent inside") << "data/../../x" << false;
        QTest::newRow("leading slash") << "/data/a" << false;
        QTest::newRow("trailing slash") << "data/" << false;
        QTest::newRow("double slash") << "data//a" << false;
        QTest::newRow("backslash") << "data\\a" << false;
        QTest::newRow("drive") << "C:/a" << false;
        QTest::newRow("dot component") << "./a" << false;
        QTest::newRow("empty") << "" << false;
    }
    void relativePaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, safe);
        QCOMPARE(SafeName::isSafeRelativePath(path), safe);
    }
};

// No application object is created, because the rows need only static checks on strings.
QTEST_APPLESS_MAIN(TestSafeName)
#include "tst_safename.moc"
