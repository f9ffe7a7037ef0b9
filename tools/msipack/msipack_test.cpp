// msipack run as a user runs it: on a source folder given relative to the working folder, and on
// trees holding links.
#include "sys/msi/package.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const char kManifest[] =
    R"({"ProductCode": "{11111111-2222-3333-4444-555555555555}", "ProductName": "Ambrel Set",
        "Publisher": "Solvane Vizoruv Labs", "ProductVersion": "1.0.0.0", "InstallFolder": "Ambrel Set"})";

void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

struct PackRun {
    int exitCode = -1;
    QString errors;
};

PackRun msipack(const QString& workingFolder, const QString& source, const QString& package) {
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    process.start(QStringLiteral(MSIPACK_EXECUTABLE), {source, package});
    EXPECT_TRUE(process.waitForFinished(-1));
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError())};
}

// The packed files, path -> content, read back through the installer's own reader.
QMap<QString, QByteArray> unpack(const QString& package, const QString& scratch) {
    msipackage::PackageReader reader;
    QString reason;
    EXPECT_EQ(reader.open(package, &reason), 0u) << reason.toStdString();
    QDir().mkpath(scratch);
    EXPECT_EQ(reader.extractTo(scratch, &reason), 0u) << reason.toStdString();
    QMap<QString, QByteArray> files;
    for (const msipackage::PackageFile& entry : reader.manifest().files) {
        QFile file(QDir(scratch).filePath(entry.path));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        files.insert(entry.path, file.readAll());
    }
    return files;
}

class Msipack : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(path("src/manifest.json"), kManifest);
        writeFile(path("src/files/bin/ambrel"), "program");
        writeFile(path("src/files/looks/warm.cube"), "LUT_3D_SIZE 2\n");
        writeFile(path("secret"), "outside the folder");
    }
    QString path(const QString& relative) const { return dir_.filePath(relative); }

    QTemporaryDir dir_;
};

TEST_F(Msipack, PacksARelativeSourceFolderAndCopiesLinksThatStayInside) {
    ASSERT_TRUE(QFile::link(QStringLiteral("../looks/warm.cube"), path("src/files/bin/warm.cube")));
    const PackRun run = msipack(dir_.path(), QStringLiteral("src"), QStringLiteral("ambrel.msi"));
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const QMap<QString, QByteArray> files = unpack(path("ambrel.msi"), path("unpacked"));
    const QMap<QString, QByteArray> expected{{"bin/ambrel", "program"},
                                             {"bin/warm.cube", "LUT_3D_SIZE 2\n"},
                                             {"looks/warm.cube", "LUT_3D_SIZE 2\n"}};
    EXPECT_EQ(files, expected);
    EXPECT_FALSE(QFileInfo(path("unpacked/bin/warm.cube")).isSymLink());
}

TEST_F(Msipack, RefusesLinksItCannotPackAndWritesNothing) {
    const struct {
        const char* name;
        const char* linkTarget;  // relative to the link's folder, files/bin
        const char* message;
    } cases[] = {
        {"a file outside the folder", "../../../secret", "secret, outside"},
        {"an absolute link outside", "/etc/hostname", "is a link to /etc/hostname, outside"},
        {"a folder inside", "../looks", "is a link to a folder"},
        {"a folder outside", "/etc", "is a link to /etc, outside"},
        {"nothing", "missing", "is a link to nothing"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QString link = path("src/files/bin/linked");
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(QLatin1String(testCase.linkTarget), link));
        const PackRun run = msipack(dir_.path(), path("src"), path("ambrel.msi"));
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.errors.contains(QLatin1String(testCase.message))) << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains(link)) << run.errors.toStdString();
        EXPECT_FALSE(QFile::exists(path("ambrel.msi")));
    }
}

}  // namespace
