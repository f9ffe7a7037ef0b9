// processfile: one picture through the platform's file processing.
#include <QCoreApplication>
#include <QTextStream>

#include <csignal>

#include "tools/processfile/process_command.h"

int main(int argc, char* argv[])
{
    // A write past the file-size limit fails with its reason (EFBIG) and the tool says so, rather
    // than ending without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return runProcessFileCommand(arguments, out, err);
}
