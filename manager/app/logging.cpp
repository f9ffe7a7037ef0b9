// Log categories, the file message handler and the start-up of the log.
#include "manager/app/logging.h"

#include "manager/app/environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cstdio>
#include <cstdlib>
#include <vector>

// Both categories pass messages from debug level up unless logging rules say otherwise.
Q_LOGGING_CATEGORY(managerLogCategory, "kivomanager.lib", QtDebugMsg)
Q_LOGGING_CATEGORY(coreLogCategory, "core.lib", QtDebugMsg)

namespace {

// Base name until `main` names the log.
QString g_logBaseName = QStringLiteral("Solvane");

const char* levelWord(QtMsgType type) {
    switch (type) {
    case QtDebugMsg: return "Debug";
    case QtWarningMsg: return "Warning";
    case QtCriticalMsg: return "Critical";
    case QtFatalMsg: return "Fatal";
    case QtInfoMsg: return "Info";
    }
    // A type that none of the cases names is logged as Debug.
    return "Debug";
}

// The C runtime's text for a null string argument, written explicitly so that the line does
// not depend on undefined printf behaviour.
const char* orNull(const char* text) { return text ? text : "(null)"; }

}  // namespace

// logFilePath reads the base name at every message, so lines logged after a change go to the new
// file.
void setLogBaseName(const QString& baseName) { g_logBaseName = baseName; }

QString logBaseName() { return g_logBaseName; }

QString logFilePath() {
    return AppEnvironment::sharedDataPath(false) + QLatin1Char('/') + g_logBaseName + QStringLiteral(".log");
}

QByteArray formatLogLine(QtMsgType type, const QMessageLogContext& context, const QString& message, const QDateTime& when) {
    const QByteArray time = when.toString(Qt::ISODate).toLatin1();
    const QByteArray text = message.toLocal8Bit();
    static const char kFormat[] = "%s %s: %s (%s:%u, %s)\n";
    // This first call, with a null buffer, only measures; the second writes into length + 1 bytes
    // so the terminating null fits, and the returned array leaves it out. The message goes in as
    // an argument, so a % in it is printed as is.
    const int length = std::snprintf(nullptr, 0, kFormat, time.constData(), levelWord(type), text.constData(),
                                     orNull(context.file), unsigned(context.line), orNull(context.function));
    // A negative length (an encoding error) gives an empty line, so the handler writes nothing.
    if (length < 0)
        return QByteArray();
    std::vector<char> line(std::size_t(length) + 1);
    std::snprintf(line.data(), line.size(), kFormat, time.constData(), levelWord(type), text.constData(),
                  orNull(context.file), unsigned(context.line), orNull(context.function));
    return QByteArray(line.data(), length);
}

void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QByteArray line = formatLogLine(type, context, message, QDateTime::currentDateTime());
    const QByteArray path = QDir::toNativeSeparators(logFilePath()).toUtf8();
    if (FILE* file = std::fopen(path.constData(), "a")) {
        std::fwrite(line.constData(), 1, std::size_t(line.size()), file);
        std::fclose(file);
    }
    // The file is closed before the abort, so the fatal line is already written.
    if (type == QtFatalMsg)
        std::abort();
}

void initLogging(bool ownsLog) {
    const QFileInfo log(logFilePath());
    if (ownsLog && log.exists() && log.size() > kMaxLogFileSize)
        QFile::remove(log.absoluteFilePath());
    // The handler goes in before the start-up lines below, so they reach the file as well.
    qInstallMessageHandler(logMessageHandler);

    const QPair<QString, QString> scope = AppEnvironment::languageSettingsScope();
    const QSettings languageSettings(scope.first, scope.second);
    // The scope pair is the organization and application of QSettings; the locale line is logged
    // only when the key is set.
    if (languageSettings.contains(QStringLiteral("SelectedLocale")))
        qCDebug(managerLogCategory) << "LOCALE from settings" << languageSettings.value(QStringLiteral("SelectedLocale")).toString();
    qCDebug(managerLogCategory) << "Product Patchset" << "unknown";
}
