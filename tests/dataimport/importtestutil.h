// Helpers of the import tests: datasets written as one line of text with
// every value (shortest exact form), and import commands called by name.
#pragma once

#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "datasets/datasetnd.h"
#include "datasets/datasettext.h"
#include "document/document.h"
#include "scripting/commandinterface.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace importtest {

// Writes every value in its shortest exact form, joined inside brackets, so {1, 0.5} becomes
// "[1.0, 0.5]".
inline QString numbers(const Column& c) {
    QStringList out;
    for (double v : c)
        out << Value::floatRepr(v);
    return QLatin1Char('[') + out.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Writes "(min, max)", or "-" when there is no range.
inline QString rangeText(const std::optional<std::pair<double, double>>& r) {
    return r ? QStringLiteral("(%1, %2)")
                   .arg(Value::floatRepr(r->first), Value::floatRepr(r->second))
             : QStringLiteral("-");
}

// "[1.0, 2.0] +-[0.5, 0.5]", "date[0.0]", "text['a']",
// "2d 2x2 [..] x=(0.0, 1.0) y=- xcent=[..]", "nd 2x2x2 [..]".
inline QString describe(const DatasetBase& ds) {
    // The kinds are tried in turn and the first match decides. A dataset that matches none of the
    // four gives "?".
    if (auto* t = dynamic_cast<const DatasetText*>(&ds)) {
        QStringList q;
        for (const QString& s : t->data())
            q << Value(s).repr();
        return QStringLiteral("text[") + q.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    if (auto* d2 = dynamic_cast<const Dataset2DBase*>(&ds)) {
        // Shows rows x cols, all values in stored order, and both ranges.
        QString s = QStringLiteral("2d %1x%2 ").arg(d2->rows()).arg(d2->cols()) +
                    numbers(d2->data().values()) + QStringLiteral(" x=") + rangeText(d2->xrange()) +
                    QStringLiteral(" y=") + rangeText(d2->yrange());
        const std::pair<const char*, Column> extra[] = {{"xcent", d2->xcent()},
                                                        {"ycent", d2->ycent()},
                                                        {"xedge", d2->xedge()},
                                                        {"yedge", d2->yedge()}};
        // Only the centre and edge columns that are present are appended, each under its own name.
        for (const auto& [name, c] : extra)
            if (c) s += QLatin1Char(' ') + QLatin1String(name) + QLatin1Char('=') + numbers(c);
        return s;
    }
    if (auto* nd = dynamic_cast<const DatasetNDBase*>(&ds)) {
        QStringList dims;
        const NDArray values = nd->data();
        for (std::size_t d : values.shape())
            dims << QString::number(d);
        return QStringLiteral("nd ") + dims.join(QLatin1Char('x')) + QLatin1Char(' ') +
               numbers(values.values());
    }
    auto* d = dynamic_cast<const Dataset1DBase*>(&ds);
    if (!d) return QStringLiteral("?");
    // A date dataset shows only its values; error columns are not shown.
    if (ds.displaytype() == QLatin1String("date"))
        return QStringLiteral("date") + numbers(d->data());
    QString s = numbers(d->data());
    // The symmetric, positive and negative errors follow the values as " +-", " +" and " -", each
    // only when present.
    if (d->serr()) s += QStringLiteral(" +-") + numbers(d->serr());
    if (d->perr()) s += QStringLiteral(" +") + numbers(d->perr());
    if (d->nerr()) s += QStringLiteral(" -") + numbers(d->nerr());
    return s;
}

// Every dataset of the document in name order, one per line: "name=...".
inline QString contents(const Document& doc) {
    QStringList out;
    // Follows the order of doc.data(), with one line per dataset.
    for (const auto& [name, ds] : doc.data())
        out << name + QLatin1Char('=') + describe(*ds);
    return out.join(QLatin1Char('\n'));
}

inline QString describeData(const Document& doc, const QString& name) {
    auto ds = doc.getData(name);
    // A missing dataset gives "(absent)" rather than failing, so a comparison shows what was
    // missing.
    return ds ? describe(*ds) : QStringLiteral("(absent)");
}

// Looks up the import command by name among the registered commands and runs it. An unknown name
// records a test failure and returns an empty Value.
inline Value call(CommandInterface& ci, const char* command, ValueList args,
                  ValueDict kwargs = {}) {
    for (const auto& e : CommandInterface::importCommands())
        if (e.name == QLatin1String(command)) return e.function(ci, args, kwargs);
    ADD_FAILURE() << "no command " << command;
    return Value();
}

// Keeps the pairs in the order given, with each key turned into a Value.
inline ValueDict kw(std::initializer_list<std::pair<const char*, Value>> items) {
    ValueDict d;
    for (const auto& [k, v] : items)
        d.emplace_back(Value(k), v);
    return d;
}

inline Value strs(std::initializer_list<const char*> items) {
    ValueList l;
    for (const char* s : items)
        l.push_back(Value(s));
    return Value::list(std::move(l));
}

} // namespace importtest
