// The manager's start-up and command dispatch (the body of `main`).
//
// Exit codes: -1 the start-up lock cannot be taken, or a later start without a command;
// 1 the shared block cannot be made or joined, or the command line is rejected; 0 "quit" and a
// normal end; a later start with a command ends with the first instance's answer (0), or with
// kNoAnswerExitCode when the command could not be delivered or no answer came (see
// kFirstInstanceIdleMs). Every start that ends without carrying out its command says why in the
// log. The first instance carries out a delivered command even when its sender no longer waits.
#pragma once

#include <QByteArray>
#include <QString>

class MainWindow;
class QLocalSocket;

// A later start waits for the first instance's answer as long as the first instance works, itself
// or through the processes it started; it gives up on one that is stopped, or that with those
// processes runs no instruction, for this long (hung waiting) ...
constexpr int kFirstInstanceIdleMs = 5000;
// ... and on one that has not answered after this long, whatever it does.
constexpr int kForwardAnswerCeilingMs = 120000;
// Exit code of a later start whose command got no answer.
constexpr int kNoAnswerExitCode = 2;

// "/SolvaneManager.lock" in the user's private runtime folder (winuser::privateRuntimeFolder);
// empty, with *noFolder saying why, when there is no such folder.
QString startupLockPath(QString* noFolder = nullptr);

// The first instance's reaction to a command forwarded by a later start: "quit" answers "0" and
// ends the event loop with 0; any other word brings the window forward, runs doCommand with the
// word's code and the product key, and answers "0".
void handleForwardedCommand(MainWindow* window, const QByteArray& message, QLocalSocket* socket);

// Runs the manager with its command line; returns the process exit code.
int runManager(int argc, char** argv);
