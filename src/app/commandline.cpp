/*
 * Turns the program's arguments into a CommandLineResult. The result is either text and an exit
 * code (2 for errors, 0 for help or version) or the parsed options and document list.
 * QCommandLineParser is set to read single-dash words as long options. Each exported image must
 * pair with one document, matched by position.
 */
#include "app/commandline.h"
#include "utils/translate.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace {

constexpr const TrContext& tr = trctx::OrlixApp;

// This is the text appended to the version output.
const char* kLegal = "Copyright (C) the Orlix developers.\n"
                     "This program comes with ABSOLUTELY NO WARRANTY.\n"
                     "Orlix is free software, and you are welcome to redistribute it\n"
                     "under certain conditions. See the file COPYING for details.";

} // namespace

QString legalNotice() {
    return QString::fromLatin1(kLegal);
}

CommandLineResult parseCommandLine(const QStringList& args, const QString& versionText) {
    CommandLineResult res;
    QCommandLineParser p;
    p.setApplicationDescription(tr("Orlix scientific plotting package"));
    // With this mode, "-listen" means "--listen" rather than a group of one-letter flags, so short
    // options cannot be combined.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{"h", "help"}, tr("show this help message and exit"));
    const QCommandLineOption ver(QStringLiteral("version"),
                                 tr("show program's version number and exit"));
    const QCommandLineOption unsafe(QStringLiteral("unsafe-mode"),
                                    tr("disable safety checks when running documents or scripts"));
    const QCommandLineOption listen(
        QStringLiteral("listen"),
        tr("read and execute Orlix commands from stdin, replacing orlix_listen"));
    const QCommandLineOption quiet(
        QStringLiteral("quiet"),
        tr("if in listening mode, do not open a window but execute commands quietly"));
    const QCommandLineOption exportOpt(
        QStringLiteral("export"),
        tr("export the next document to this output image file, exiting when finished"),
        QStringLiteral("FILE"));
    const QCommandLineOption exportOption(QStringLiteral("export-option"),
                                          tr("add option when exporting file"),
                                          QStringLiteral("VAL"));
    const QCommandLineOption embed(QStringLiteral("embed-remote"),
                                   tr("(internal - not for external use)"));
    const QCommandLineOption plugin(QStringLiteral("orlix-plugin"),
                                    tr("load the plugin from the file given for the session"),
                                    QStringLiteral("FILE"));
    const QCommandLineOption translation(QStringLiteral("translation"),
                                         tr("load the translation .qm file given"),
                                         QStringLiteral("FILE"));
    // The order of registration is the order the help text lists the options in.
    for (const auto& o :
         {help, ver, unsafe, listen, quiet, exportOpt, exportOption, embed, plugin, translation})
        p.addOption(o);
    p.addPositionalArgument(QStringLiteral("FILE"), tr("document to load"),
                            QStringLiteral("[FILE...]"));

    // For example, "/usr/bin/prog" gives "prog". An empty list falls back to a fixed name.
    const QString prog = args.isEmpty() ? QStringLiteral("orlix") : QFileInfo(args[0]).fileName();
    const QString usage = tr("Usage: %1 [options] [FILE...]").arg(prog);
    // parse() treats args[0] as the program name, so callers pass the full argument list. An error
    // gives the usage line followed by "prog: error: …".
    if (!p.parse(args)) {
        res.exitCode = 2;
        res.err = usage + QLatin1Char('\n') + prog + QStringLiteral(": error: ") + p.errorText() +
                  QLatin1Char('\n');
        return res;
    }
    // Help is checked before version, so it wins when both are given. A trailing newline is added
    // if the help text lacks one.
    if (p.isSet(help)) {
        res.exitCode = 0;
        res.out = p.helpText();
        if (!res.out.endsWith(QLatin1Char('\n'))) res.out += QLatin1Char('\n');
        return res;
    }
    if (p.isSet(ver)) {
        res.exitCode = 0;
        res.out = QStringLiteral("Orlix ") + versionText + QLatin1Char('\n') + legalNotice() +
                  QLatin1Char('\n');
        return res;
    }
    auto& a = res.args;
    a.unsafeMode = p.isSet(unsafe);
    a.listen = p.isSet(listen);
    a.quiet = p.isSet(quiet);
    a.embedRemote = p.isSet(embed);
    // Repeated options collect every value in order. For the translation option, value() returns
    // the last one given.
    a.exports = p.values(exportOpt);
    a.exportOptions = p.values(exportOption);
    a.plugins = p.values(plugin);
    a.translation = p.value(translation);
    a.docs = p.positionalArguments();
    // With no exports, any number of documents is accepted. Two exports with one document fail
    // with exit code 2. The parsed args stay filled in even then.
    if (!a.exports.isEmpty() && a.exports.size() != a.docs.size()) {
        res.exitCode = 2;
        res.err = usage + QLatin1Char('\n') + prog + QStringLiteral(": error: ") +
                  tr("export option needs same number of documents and output files") +
                  QLatin1Char('\n');
    }
    return res;
}
