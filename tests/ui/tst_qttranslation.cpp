// Qt's own texts as the launcher shows them: the catalogue the build puts
// beside the programs, loaded by the launcher's own function, turns the
// buttons of a question box and of the folder dialog into Chinese.
#include "ui/QtTranslation.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

using namespace Orvane;

class TestQtTranslation : public QObject
{
    Q_OBJECT

    // A button's text without its keyboard hint: "是(&Y)" reads "是".
    static QString shown(const QAbstractButton *button)
    {
        QString text = button ? button->text() : QStringLiteral("<no button>");
        text.remove(QRegularExpression(QStringLiteral("\\(&.\\)|&")));
        return text;
    }

private slots:
    void catalogueTravelsWithThePrograms()
    {
        QVERIFY2(QFileInfo(QtTranslation::catalogue(ORVANE_PROGRAM_DIR)).isFile(),
                 qPrintable(QtTranslation::catalogue(ORVANE_PROGRAM_DIR)));
        // No such catalogue: nothing installed, Qt's texts stay.
        QVERIFY(!QtTranslation::install(QDir::tempPath() + "/no launcher here"));
        QMessageBox box(QMessageBox::Question, "t", "x", QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(shown(box.button(QMessageBox::Yes)), QString("Yes"));
    }

    void boxAndFolderDialogInChinese()
    {
        QVERIFY(QtTranslation::install(ORVANE_PROGRAM_DIR));
        QMessageBox question(QMessageBox::Question, "更新启动器", "有新版本的启动器可用，是否现在更新？",
                             QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(shown(question.button(QMessageBox::Yes)), QString("是"));
        QCOMPARE(shown(question.button(QMessageBox::No)), QString("否"));
        QMessageBox notice(QMessageBox::Critical, "提示", "x", QMessageBox::Ok);
        QCOMPARE(shown(notice.button(QMessageBox::Ok)), QString("确定"));

        // The folder dialog as the launcher opens it (Qt's own, no desktop's).
        QFileDialog dialog(nullptr, "选择安装位置", QDir::homePath());
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        auto *buttons = dialog.findChild<QDialogButtonBox *>();
        QVERIFY(buttons);
        QCOMPARE(shown(buttons->button(QDialogButtonBox::Cancel)), QString("取消"));
        QCOMPARE(dialog.windowTitle(), QString("选择安装位置"));
    }
};

QTEST_MAIN(TestQtTranslation)
#include "tst_qttranslation.moc"
