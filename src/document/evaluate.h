// Evaluate: the namespace in which a document's expressions run, its custom
// definitions, the safety check's trust state and the caches of compiled
// expressions and evaluated dataset expressions.
#pragma once

#include "document/safety.h"
#include "utils/lrucache.h"
#include "utils/colormap.h"
#include "utils/value.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <memory>
#include <optional>

class Colors;
class DatasetBase;
class Document;
class QTextStream;

struct CustomEntry {
    QString name;
    Value value; // text, or for colour maps a list of entries
    bool operator==(const CustomEntry& o) const { return name == o.name && value == o.value; }
};
using CustomList = QList<CustomEntry>;

class Evaluate : public QObject {
    Q_OBJECT
public:
    explicit Evaluate(Document* doc);
    ~Evaluate() override;

    void wipe();
    // Rebuild the namespace from scratch.
    void update();

    // Compiled code, or null (the problem is logged once per change count).
    CompiledCode compileCheckedExpression(const QString& expr, const QString& origexpr = QString(),
                                          bool log = true);

    // Evaluate an expression in the namespace, with extra names for this
    // evaluation only. Null on any problem, which is logged.
    PyObjectHandle evalExpression(const QString& expr, const QString& origexpr = QString(),
                                  const QHash<QString, PyObjectHandle>& extra = {});
    // A number from an expression; throws InvalidType when there is none.
    double evaluateToFloat(const QString& text);

    // Custom lists by kind: "import", "definition" (also "function" and
    // "constant"), "color", "colormap". Unknown kinds throw.
    const CustomList& customList(const QString& kind) const;
    // Throws std::invalid_argument, changing nothing, when a definition
    // binds a name that expressions could not use (a leading underscore, a
    // keyword).
    void setCustomList(const QString& kind, const CustomList& list);
    static QString listKind(const QString& kind); // canonical kind, or empty

    // Checks a custom colour map and returns (blue, green, red, alpha) rows;
    // throws std::invalid_argument with the message.
    static Value validateProcessColormap(const Value& entries);

    void setSecurity(bool secure);
    void updateSecurityFromPath();
    bool inSecureMode() const;
    bool secureDocument() const { return secure_document_; }

    void saveCustomDefinitions(QTextStream& out) const;
    void saveCustomFile(QTextStream& out) const;

    Colors* colors() const { return colors_; }
    // The entries of a colour map, the grey map for unknown names; inverted
    // maps keep a step marker first.
    ColorMap getColormap(const QString& name, bool invert);
    ColorMaps& colormaps() { return colormaps_; }
    // The namespace dict (borrowed while this object lives).
    PyObjectHandle context() const;

    // The dataset an expression stands for (null when none; problems are
    // logged), cached per change count. Defined with the expression
    // datasets (exprdatasets.cpp).
    std::shared_ptr<DatasetBase>
    evalDatasetExpression(const QString& expr, const QString& part = QStringLiteral("data"),
                          const QString& datatype = QStringLiteral("numeric"), int dimensions = 1);

    // Dataset expression results cached per change count.
    struct DatasetCacheKey {
        QString expr, part, datatype;
        int dimensions;
        bool operator==(const DatasetCacheKey& o) const {
            return expr == o.expr && part == o.part && datatype == o.datatype &&
                   dimensions == o.dimensions;
        }
    };
    // The cached result for key if valid for the current change count.
    std::optional<std::shared_ptr<void>> cachedDataset(const DatasetCacheKey& key);
    void cacheDataset(const DatasetCacheKey& key, std::shared_ptr<void> value);

    Document* doc;

    // How many compiled expressions, and how many dataset expression results,
    // are kept.
    static constexpr std::size_t kCompiledCacheSize = 4096;
    static constexpr std::size_t kDatasetCacheSize = 256;

private:
    void runImports();
    // The custom colours and colour maps, into the colour table and maps.
    void applyCustomColors();
    void runDefinitions();
    void reportSealedDefinitionErrors();
    double evaluateToFloatSealed(const QString& text);
    void log(const QString& msg) const;

    CustomList def_imports_, def_definitions_, def_colors_, def_colormaps_;
    Colors* colors_;
    ColorMaps colormaps_;
    struct Private;
    std::unique_ptr<Private> d_;
    // Bounded: every distinct expression text asked for would otherwise stay
    // compiled for the life of the document.
    LruCache<QString, CompiledCode> compiled_{kCompiledCacheSize};
    LruCache<QString, bool> compfailed_{kCompiledCacheSize};
    quint64 compfailedchangeset_ = quint64(-1);
    quint64 exprdscachechangeset_ = quint64(-1);
    bool secure_document_ = false;
};

// The name under which a custom definition is stored and the code that
// makes its value: a constant's text as it is, a function head "f(a, b)"
// as "lambda a, b: text". Nothing when the head is neither.
std::optional<std::pair<QString, QString>> customDefinitionCode(const QString& spec,
                                                                const QString& text);

// The two comment lines and the empty line that begin every text file the
// program writes; kind is "saved document", "exported stylesheet" or
// "custom definitions".
void writeFileHeader(QTextStream& out, const QString& kind);

inline uint qHash(const Evaluate::DatasetCacheKey& k, uint seed = 0) {
    return qHash(k.expr, seed) ^ qHash(k.part) ^ qHash(k.datatype) ^ uint(k.dimensions);
}
