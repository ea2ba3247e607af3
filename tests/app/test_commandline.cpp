/*
 * Tests the command-line parser with a table of argument lists. Each row gives the exit code
 * parseCommandLine must return and an optional check of the parsed arguments or of the usage and
 * version text. Every argv that parses into arguments expects -1, usage errors expect 2, and
 * --version expects 0. A second test flattens the --help output and looks for each option's text.
 * A third checks how SettingDB::splitSearchPath splits a colon-separated path list while keeping
 * drive-letter paths whole.
 */
#include "app/commandline.h"
#include "setting/preferences.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Replaces every run of whitespace, newlines included, with one space, so help text can be matched
// against one-line expectations however it is wrapped or aligned; e.g. "--quiet\n      if in"
// becomes "--quiet if in".
QString squeeze(QString s) {
    return s.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
}

// One row of the parse table: a label for SCOPED_TRACE, the full argv with the program name first,
// the expected exit code, and a check that may be nullptr when only the exit code matters.
struct ParseCase {
    const char* name;
    QStringList argv;
    int exitCode;
    std::function<void(const CommandLineResult&)> check;
};

TEST(CommandLine, ParsesTable) {
    // The failing export cases capture this by reference, which holds because the loop that runs
    // the checks ends before exportMsg leaves scope.
    const QString exportMsg =
        QStringLiteral("export option needs same number of documents and output files");
    const std::vector<ParseCase> cases = {
        {"no arguments",
         {"orlix"},
         -1,
         [](const CommandLineResult& r) {
             EXPECT_FALSE(r.args.unsafeMode);
             EXPECT_FALSE(r.args.listen);
             EXPECT_TRUE(r.args.docs.isEmpty());
             EXPECT_TRUE(r.args.exports.isEmpty());
         }},
        {"flags and a title",
         {"orlix", "--unsafe-mode", "--listen", "--quiet", "My plot"},
         -1,
         [](const CommandLineResult& r) {
             EXPECT_TRUE(r.args.unsafeMode);
             EXPECT_TRUE(r.args.listen);
             EXPECT_TRUE(r.args.quiet);
             EXPECT_EQ(r.args.docs, QStringList{"My plot"});
         }},
        {"exports pair with documents in order",
         {"orlix", "--export", "a.png", "--export=b.pdf", "--export-option", "dpi=300",
          "--export-option", "color=False", "x.orx", "y.orx"},
         -1,
         [](const CommandLineResult& r) {
             // Both --export spellings, separate and with '=', are accepted, and exports, options
             // and documents each keep their command-line order; two exports for two documents
             // lets parsing succeed.
             EXPECT_EQ(r.args.exports, (QStringList{"a.png", "b.pdf"}));
             EXPECT_EQ(r.args.exportOptions, (QStringList{"dpi=300", "color=False"}));
             EXPECT_EQ(r.args.docs, (QStringList{"x.orx", "y.orx"}));
         }},
        {"plugins repeat, translation once",
         {"orlix", "--orlix-plugin", "p1.py", "--orlix-plugin", "p2.py", "--translation", "fr.qm",
          "doc.orx"},
         -1,
         [](const CommandLineResult& r) {
             EXPECT_EQ(r.args.plugins, (QStringList{"p1.py", "p2.py"}));
             EXPECT_EQ(r.args.translation, "fr.qm");
             EXPECT_EQ(r.args.docs, QStringList{"doc.orx"});
         }},
        {"embed-remote elsewhere is accepted",
         {"orlix", "a.orx", "--embed-remote"},
         -1,
         [](const CommandLineResult& r) {
             // The flag is still set when it follows a positional document, so options need not
             // come before documents.
             EXPECT_TRUE(r.args.embedRemote);
             EXPECT_EQ(r.args.docs, QStringList{"a.orx"});
         }},
        {"more documents than exports",
         {"orlix", "--export", "a.png", "x.orx", "y.orx"},
         2,
         [&](const CommandLineResult& r) {
             // One export for two documents fails with exit 2, the usage line first on stderr, and
             // nothing on stdout.
             EXPECT_TRUE(r.err.startsWith("Usage: orlix")) << r.err.toStdString();
             EXPECT_TRUE(r.err.contains(exportMsg));
             EXPECT_TRUE(r.out.isEmpty());
         }},
        {"export without a document",
         {"orlix", "--export", "a.png"},
         2,
         [&](const CommandLineResult& r) { EXPECT_TRUE(r.err.contains(exportMsg)); }},
        {"unknown option",
         {"orlix", "--frobnicate"},
         2,
         [](const CommandLineResult& r) {
             // The usage error names the offending option.
             EXPECT_TRUE(r.err.startsWith("Usage: orlix"));
             EXPECT_TRUE(r.err.contains("frobnicate"));
         }},
        {"missing option value", {"orlix", "--translation"}, 2, nullptr},
        {"version",
         {"/usr/bin/orlix", "--version", "x.orx"},
         0,
         [](const CommandLineResult& r) {
             // The version line uses the version string passed to parseCommandLine, not the full
             // path in argv[0], and --version exits 0 despite the trailing document.
             EXPECT_TRUE(r.out.startsWith("Orlix 9.8.7\n")) << r.out.toStdString();
             EXPECT_TRUE(r.out.contains("COPYING"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses the version 9.8.7 so the version case can check it.
        const CommandLineResult r = parseCommandLine(c.argv, QStringLiteral("9.8.7"));
        // The stderr text is printed on a mismatch to show why parsing failed or passed
        // unexpectedly.
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        if (c.check) c.check(r);
    }
}

TEST(CommandLine, HelpListsEveryOptionWithItsText) {
    const CommandLineResult r = parseCommandLine({"orlix", "--help"}, QStringLiteral("1.0"));
    ASSERT_EQ(r.exitCode, 0);
    // Help goes to stdout with exit 0; squeezing lets each expected entry be written as one line,
    // however the output lays out option and description.
    const QString help = squeeze(r.out);
    const QStringList expected = {
        "Orlix scientific plotting package",
        "--unsafe-mode disable safety checks when running documents or scripts",
        "--listen read and execute Orlix commands from stdin, replacing orlix_listen",
        "--quiet if in listening mode, do not open a window but execute commands quietly",
        "--export <FILE> export the next document to this output image file, exiting when "
        "finished",
        "--export-option <VAL> add option when exporting file",
        "--embed-remote (internal - not for external use)",
        "--orlix-plugin <FILE> load the plugin from the file given for the session",
        "--translation <FILE> load the translation .qm file given",
        "FILE document to load",
    };
    for (const QString& e : expected)
        EXPECT_TRUE(help.contains(e)) << e.toStdString() << "\nin:\n" << r.out.toStdString();
}

TEST(CommandLine, ExternalPythonPathKeepsDrivePathsWhole) {
    // Colons separate entries, except one that follows a single drive letter opening an entry, as
    // in C:\lib or e:\z; an empty entry between two colons is dropped, and the empty string yields
    // no entries.
    const std::vector<std::pair<QString, QStringList>> cases = {
        {"C:\\lib:/opt/x", {"C:\\lib", "/opt/x"}},
        {"/usr/lib/a:/home/me/b", {"/usr/lib/a", "/home/me/b"}},
        {"D:/x/y:e:\\z", {"D:/x/y", "e:\\z"}},
        {"rel::other", {"rel", "other"}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingDB::splitSearchPath(c.first), c.second) << c.first.toStdString();
}

} // namespace
