// The helper functions that expressions may call (dates, file names,
// escaping, translations, settings), shared by the program's own namespace
// and the sealed evaluator's, which reads the document's state by asking the
// program. Includes pybind11: for .cpp files only.
#pragma once

#include <QString>

#include <pybind11/pybind11.h>

#include <functional>

namespace exprhelpers __attribute__((visibility("default"))) {

// Where the helpers read the document's state.
struct Sources {
    std::function<QString()> fileName;
    std::function<QString()> localeName;
    // The value of the setting at an absolute path; raises ValueError.
    std::function<pybind11::object(const QString& path)> setting;
};

// Adds os_path_join, os_path_dirname, orlix_markercodes, DATE, TIME,
// FILENAME, BASENAME, ESCAPE, LANG and SETTING to `ctx`, and ENVIRON when
// the document is trusted.
void addTextHelpers(pybind11::dict& ctx, const Sources& sources, bool trusted);

} // namespace exprhelpers
