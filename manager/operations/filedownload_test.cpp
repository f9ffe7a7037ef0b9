#include "manager/operations/filedownload.h"

#include "tools/catalogserver/catalogserver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A name of exactly `bytes` bytes in UTF-8, of two-byte letters where it can.
QString nameOfBytes(int bytes)
{
    return QString(bytes / 2, QChar(0x00E9)) + QString(bytes % 2, QLatin1Char('x'));
}

class FileDownloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QFile body(m_site.filePath("installer.msi"));
        ASSERT_TRUE(body.open(QIODevice::WriteOnly));
        body.write(m_body);
        body.close();
        m_server.setRoot(m_site.path());
        ASSERT_TRUE(m_server.start());
    }

    QTemporaryDir m_site;
    QTemporaryDir m_folder;
    CatalogServer m_server;
    const QByteArray m_body = QByteArray("installer ").repeated(1000);
};

} // namespace

// An installer whose name takes the whole file name limit ("<251 bytes>.msi") downloads like any
// other: its working files leave out the start of its name, never the limit.
TEST_F(FileDownloadTest, TargetsAtTheNameLimitDownload)
{
    for (const QString &name : {QStringLiteral("Tool.msi"), nameOfBytes(251) + ".msi", QString(251, 'a') + ".msi",
                                nameOfBytes(240) + ".msi"}) {
        SCOPED_TRACE(name.toUtf8().size());
        FileDownload download;
        download.url = m_server.url("/installer.msi");
        download.target = m_folder.filePath(name);
        EXPECT_TRUE(downloadToFile(download));
        EXPECT_EQ(readFile(download.target), m_body);
        EXPECT_EQ(QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
        QFile::remove(download.target);
    }
}

// Working files of long names stay within the limit, keep their kind's ending whole, and are
// still known as a killed run's leftovers.
TEST_F(FileDownloadTest, WorkingFilesOfLongNamesAreWithinTheLimitAndFoundAfterAKill)
{
    QProcess gone;
    gone.start("true", QStringList());
    ASSERT_TRUE(gone.waitForStarted());
    const QString deadPid = QString::number(gone.processId());
    ASSERT_TRUE(gone.waitForFinished());
    for (const QString &name : {nameOfBytes(251) + ".msi", QStringLiteral("Tool.msi")}) {
        const QString target = m_folder.filePath(name);
        const QString download = pathBeside(target, ".dl" + deadPid + "-AbCdEf");
        const QString part = pathBeside(download, ".QwErTy.part");
        for (const QString &path : {download, part}) {
            const QString fileName = QFileInfo(path).fileName();
            EXPECT_LE(fileName.toUtf8().size(), kMaxFileNameBytes) << fileName.toStdString();
            EXPECT_EQ(QFileInfo(path).path(), m_folder.path());
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << fileName.toStdString();
        }
        EXPECT_TRUE(download.endsWith(".msi.dl" + deadPid + "-AbCdEf") || name.size() > 200);
        EXPECT_TRUE(part.endsWith(".dl" + deadPid + "-AbCdEf.QwErTy.part"));
        EXPECT_EQ(removeDeadDownloads(m_folder.path()), 2);
        EXPECT_EQ(QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString(), "");
    }
}
