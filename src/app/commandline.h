// The program's command line.
#pragma once

#include <QString>
#include <QStringList>

struct CommandLineArgs {
    bool unsafeMode = false;
    bool listen = false;
    bool quiet = false;
    bool embedRemote = false;
    QStringList exports;
    QStringList exportOptions;
    QStringList plugins;
    QString translation;
    QStringList docs;
};

struct CommandLineResult {
    CommandLineArgs args;
    // -1 to go on; otherwise exit with this status after printing out and err
    int exitCode = -1;
    QString out;
    QString err;
};

// The legal notice shown by --version and the splash screen.
QString legalNotice();

// Parses arguments (without the program name in front of them handled
// specially: args[0] is the program name, as in argv).
CommandLineResult parseCommandLine(const QStringList& args, const QString& versionText);
