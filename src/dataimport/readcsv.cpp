/*
 * Reads delimited text into named datasets. splitLines cuts the text into records of string_view
 * cells, and ReadCSV::readText passes each record to Private::line. There each column position
 * maps to an Entry named by a header or generated as colN/rowN, typed as number, date or text from
 * its first non-blank cell. Column mode has a fast path that converts whole lines of plain
 * numbers; row mode gathers all records first and then feeds them column by column. setData turns
 * entries into text, date or numeric datasets, attaching "+-", "+" and "-" columns as errors of
 * the data column to their left.
 */
#include "dataimport/readcsv.h"

#include "dataimport/growbuffer_p.h"
#include "dataimport/numberparse_p.h"

#include "dataimport/simpleread.h" // parseImportNumber
#include "datasets/dataset1d.h"
#include "datasets/datasettext.h"
#include "utils/dates.h"
#include "utils/translate.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <map>

namespace {

constexpr const TrContext& tr = trctx::Import;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isWhite(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isWhite(s.back()))
        s.remove_suffix(1);
    return s;
}

QString qstr(std::string_view s) {
    return QString::fromUtf8(s.data(), int(s.size()));
}

// Unknown stays until a header code or the first non-blank cell decides the type.
enum class CType { Unknown, Float, Date, String };

QString tooManyDatasets() {
    return tr("Too many datasets: the data would make more than %1").arg(SimpleRead::maxDatasets);
}

} // namespace

// ------------------------------------------------------------ splitting

namespace {

constexpr std::size_t kNoLimit = std::size_t(-1);

// Splits the text into records; a record of more than maxcells cells fails
// with ImportingError(toomany) before the rest of it is split.
struct NoFastLine {
    // The default hook never takes a line, so every record goes through the general splitter.
    bool operator()(const char*&, const char*) const { return false; }
};

// fast(p, end) may take a whole record at p in a way of its own, moving p
// past its line end; when it returns false the record is split here.
template <class F, class Fast = NoFastLine>
void splitLines(std::string_view text, char delim, char quote, bool skipws, F&& online,
                std::size_t maxcells = kNoLimit, const QString& toomany = QString(),
                Fast&& fast = Fast()) {
    const char* p = text.data();
    const char* const end = p + text.size();
    std::vector<std::string_view> cells;
    std::deque<std::string> scratch; // fields that had to be rewritten
    // Bytes that end an unquoted field: the delimiter, LF and CR. The quote is not among them, so
    // a quote inside an unquoted field stays part of it.
    bool stops[256] = {};
    stops[static_cast<unsigned char>(delim)] = stops[static_cast<unsigned char>('\n')] =
        stops[static_cast<unsigned char>('\r')] = true;
    // Counts physical lines for error messages, including newlines inside quoted fields.
    int line = 0;
    const auto fail = [&](const QString& why) {
        throw ImportingError(tr("Error in line %1: %2").arg(line).arg(why));
    };
    const auto tooLong = [&] {
        fail(QStringLiteral("field larger than field limit (%1)").arg(ReadCSV::fieldLimit));
    };
    while (p < end) {
        ++line;
        if (fast(p, end)) continue;
        cells.clear();
        scratch.clear();
        // a blank line is a record without cells
        if (*p == '\n' || *p == '\r') {
            // CRLF counts as one line end, as does a lone CR or LF.
            p += (*p == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
            online(cells, line, std::size_t(p - text.data()));
            continue;
        }
        for (;;) { // one field per pass
            // Checked before each field, so a record throws as soon as it would hold maxcells + 1
            // cells, without splitting the rest.
            if (cells.size() >= maxcells) throw ImportingError(toomany);
            // Only spaces are skipped here, not tabs.
            if (skipws)
                while (p < end && *p == ' ')
                    ++p;
            if (p < end && *p == quote) {
                // quoted: copy unless it is one plain run
                ++p;
                const char* start = p;
                std::string* buf = nullptr;
                bool closed = false;
                // memchr jumps from quote to quote. At the first doubled quote the text so far
                // goes into a scratch string, and each later run plus one quote is appended. For
                // example, "a""b" becomes a"b. A deque never moves its elements on emplace_back,
                // so the views into scratch stay valid.
                for (;;) {
                    const char* q =
                        static_cast<const char*>(std::memchr(p, quote, std::size_t(end - p)));
                    // A quote that is never closed takes everything up to the end of the text,
                    // newlines included.
                    if (!q) {
                        // runs to the end of the text: taken as it is
                        if (buf) buf->append(p, std::size_t(end - p));
                        p = end;
                        break;
                    }
                    for (const char* n = p; n < q; ++n)
                        if (*n == '\n') ++line;
                    if (q + 1 < end && q[1] == quote) { // a doubled quote
                        if (!buf) {
                            scratch.emplace_back(start, std::size_t(q - start));
                            buf = &scratch.back();
                        } else {
                            buf->append(p, std::size_t(q - p));
                        }
                        buf->push_back(quote);
                        p = q + 2;
                        continue;
                    }
                    if (buf) buf->append(p, std::size_t(q - p));
                    p = q + 1;
                    closed = true;
                    break;
                }
                // Without a copy, the field is a view into the text between the quotes; closed
                // drops the closing quote from its length.
                std::string_view field =
                    buf ? std::string_view(*buf)
                        : std::string_view(start, std::size_t(p - start - (closed ? 1 : 0)));
                // text after the closing quote up to the delimiter joins the field
                const char* rest = p;
                while (p < end && *p != delim && *p != '\n' && *p != '\r')
                    ++p;
                // For example, "ab"cd, yields the copied field abcd.
                if (p > rest) {
                    if (!buf) {
                        scratch.emplace_back(field);
                        buf = &scratch.back();
                    }
                    buf->append(rest, std::size_t(p - rest));
                    field = *buf;
                }
                if (field.size() > std::size_t(ReadCSV::fieldLimit)) tooLong();
                cells.push_back(field);
            } else {
                const char* start = p;
                // characters up to a delimiter or line end; checked in one
                // table so the common cells cost one look-up per byte
                while (p < end && !stops[static_cast<unsigned char>(*p)])
                    ++p;
                if (std::size_t(p - start) > std::size_t(ReadCSV::fieldLimit)) tooLong();
                cells.emplace_back(start, std::size_t(p - start));
            }
            // After a delimiter the loop reads another field. A delimiter before a newline gives
            // an empty last field through the unquoted branch, because the stop table ends it at
            // once: "1,2,\n" yields 1, 2 and an empty cell.
            if (p < end && *p == delim) {
                ++p;
                if (p >= end) { // a delimiter ending the text: one more empty field
                    cells.emplace_back();
                    break;
                }
                continue;
            }
            break;
        }
        if (p < end) p += (*p == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
        // The byte offset reached is passed on and used to estimate the final column length.
        online(cells, line, std::size_t(p - text.data()));
    }
}

} // namespace

// Public form: no cell limit and no fast path.
void splitCSV(
    std::string_view text, char delim, char quote, bool skipws,
    const std::function<void(const std::vector<std::string_view>&, int, std::size_t)>& online) {
    splitLines(text, delim, quote, skipws, online);
}

// ------------------------------------------------------------ parameters

const ImportFieldDefaults& ImportParamsCSV::fields() {
    static const ImportFieldDefaults f{
        {QStringLiteral("readrows"), Value(false)},
        {QStringLiteral("delimiter"), Value(",")},
        {QStringLiteral("skipwhitespace"), Value(false)},
        {QStringLiteral("textdelimiter"), Value("\"")},
        {QStringLiteral("headerignore"), Value(0)},
        {QStringLiteral("rowsignore"), Value(0)},
        {QStringLiteral("blanksaredata"), Value(false)},
        {QStringLiteral("numericlocale"), Value("en_US")},
        {QStringLiteral("dateformat"), Value("YYYY-MM-DD|T|hh:mm:ss")},
        {QStringLiteral("headermode"), Value("multi")},
    };
    return f;
}

ImportParamsCSV::ImportParamsCSV(const ValueDict& given) : ImportParamsBase(fields(), given) {}

// ------------------------------------------------------------ reader

struct ReadCSV::Private {
    // Multi makes a text cell in an untyped column a header. First makes the first non-blank cell
    // of each column a header. In both Multi and None, a later cell that fails to convert starts a
    // new header in its column.
    enum class Mode { Multi, First, None } mode = Mode::Multi;
    ImportParamsBase params;
    QString prefix, suffix;
    bool readrows = false, blanksaredata = false;
    int headerignore = 0, rowsignore = 0;
    char delimiter = ',', quote = '"';
    bool skipwhitespace = false;
    QRegularExpression datere;
    QLocale locale;
    bool plainNumbers = true; // the locale reads numbers as the language does

    struct Entry {
        QString name;   // dataset name
        QString marker; // "" for a data column, else its error marker
        CType type = CType::Unknown;
        importbuffers::DoubleBuilder nums;
        QStringList texts;
        int errors[3] = {-1, -1, -1}; // entries of +-, +, -
    };
    std::vector<Entry> entries;
    // The key joins name and marker with a NUL, so a column and its error columns are separate
    // entries. A repeated header name maps to the same entry, and its cells append to that entry.
    std::map<QString, int> byKey; // name + marker

    // entry of -1 means the position has no header yet. skip counts the cells still to drop after
    // a header (headerignore). waiting counts the blank cells seen before the type was known.
    struct Position {
        int entry = -1;
        int skip = 0;
        int waiting = 0;
    };
    std::vector<Position> positions;
    // The widest line so far; shorter lines are padded with blank cells up to it.
    std::size_t longest = 0;

    explicit Private(const ImportParamsBase& p) : params(p) {}

    // Returns the existing index for the same name and marker whatever type is asked for; a new
    // entry beyond maxDatasets throws.
    int entryFor(const QString& name, const QString& marker, CType type) {
        const QString key = name + QChar(0) + marker;
        auto it = byKey.find(key);
        if (it != byKey.end()) return it->second;
        if (entries.size() >= SimpleRead::maxDatasets)
            throw ImportingError(tr("Too many datasets: the data would make more than %1")
                                     .arg(SimpleRead::maxDatasets));
        Entry e;
        e.name = name;
        e.marker = marker;
        e.type = type;
        entries.push_back(std::move(e));
        byKey.emplace(key, int(entries.size() - 1));
        return int(entries.size() - 1);
    }

    // Positions start at 0, so pos 2 with prefix "a" and suffix "_x" gives "acol3_x", or "arow3_x"
    // when reading rows.
    QString generatedName(std::size_t pos) const {
        return prefix + (readrows ? QStringLiteral("row") : QStringLiteral("col")) +
               QString::number(pos + 1) + suffix;
    }

    bool toNumber(std::string_view cell, double& out) const {
        const std::string_view t = trimmed(cell);
        if (plainNumbers && parseImportNumber(t, out)) return true;
        if (t.empty()) return false;
        bool ok = false;
        out = locale.toDouble(qstr(t), &ok);
        return ok;
    }
    bool toDate(std::string_view cell, double& out) const {
        const QRegularExpressionMatch m = datere.match(qstr(cell));
        if (!m.hasMatch()) return false;
        try {
            out = dateREMatchToDate(m);
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }
    // A cell that parses as a number is never taken as a date.
    CType guess(std::string_view cell) const {
        double v;
        if (toNumber(cell, v)) return CType::Float;
        if (toDate(cell, v)) return CType::Date;
        return CType::String;
    }

    void setPosition(std::size_t p, int entry) {
        positions[p].entry = entry;
        positions[p].skip = headerignore;
        positions[p].waiting = 0;
    }

    // A marker walks left over error columns to the nearest data column; an untyped data column
    // becomes Float. If the nearest data column is not Float, or no column to the left has an
    // entry, the marker becomes an ordinary column with a generated name. With headers x,+-,y,+,-
    // the "+-" attaches to x; "+" and "-" both attach to y, the "-" skipping the "+" column.
    void header(std::size_t p, std::string_view cell) {
        const QString h = qstr(trimmed(cell));
        if (h == QLatin1String("+") || h == QLatin1String("-") || h == QLatin1String("+-")) {
            for (std::size_t q = p; q-- > 0;) {
                const int qe = positions[q].entry;
                if (qe < 0) break;
                if (!entries[std::size_t(qe)].marker.isEmpty()) continue; // an error column itself
                Entry& data = entries[std::size_t(qe)];
                if (data.type == CType::Unknown) data.type = CType::Float;
                if (data.type != CType::Float) break;
                const int slot = h == QLatin1String("+-") ? 0 : h == QLatin1String("+") ? 1 : 2;
                const QString dataname = data.name;
                const int e = entryFor(dataname, h, CType::Float);
                entries[std::size_t(qe)].errors[slot] = e;
                setPosition(p, e);
                return;
            }
            setPosition(p, entryFor(generatedName(p), QString(), CType::Unknown));
            return;
        }
        QString name = h;
        CType type = CType::Unknown;
        // A trailing code sets the type and is cut off with the spaces before it, so "t (date)"
        // names t as a Date. Only the first matching code counts.
        static const std::pair<const char*, CType> codes[] = {
            {"(string)", CType::String}, {"(text)", CType::String}, {"(date)", CType::Date},
            {"(time)", CType::Date},     {"(float)", CType::Float}, {"(numeric)", CType::Float},
            {"(number)", CType::Float},
        };
        for (const auto& [code, t] : codes) {
            if (name.endsWith(QLatin1String(code))) {
                name.chop(int(qstrlen(code)));
                while (!name.isEmpty() && name.back().isSpace())
                    name.chop(1);
                type = t;
                break;
            }
        }
        // Header names get the prefix and suffix too.
        const int e = entryFor(prefix + name + suffix, QString(), type);
        // the first type given to a name stays; a name still untyped takes this one
        if (entries[std::size_t(e)].type == CType::Unknown) entries[std::size_t(e)].type = type;
        setPosition(p, e);
    }

    void append(Entry& e, std::string_view cell) {
        // the caller has converted numbers; this adds texts
        e.texts << qstr(cell);
    }

    // Keeps rows aligned: an empty string in text columns, NaN in others.
    void addMissing(Entry& e) {
        if (e.type == CType::String)
            e.texts << QString();
        else
            e.nums.push_back(kNaN);
    }

    // In a position without a header, blanks are ignored. In First mode any cell becomes the
    // header; otherwise a text cell in Multi mode becomes the header, and any other cell gets a
    // generated name.
    void cell(std::size_t p, std::string_view c) {
        Position& pos = positions[p];
        if (pos.entry < 0) {
            if (trimmed(c).empty()) return;
            if (mode == Mode::First) {
                header(p, c);
                return;
            }
            const CType t = guess(c);
            if (mode == Mode::Multi && t == CType::String) {
                header(p, c);
                return;
            }
            setPosition(p, entryFor(generatedName(p), QString(), t));
            // setPosition set skip to headerignore, but this cell is data, not a header, so
            // nothing is skipped.
            pos.skip = 0;
        }
        if (pos.skip > 0) {
            --pos.skip;
            return;
        }
        Entry* e = &entries[std::size_t(pos.entry)];
        const bool blank = trimmed(c).empty();
        // While untyped, blanks are only counted, and only when blanksaredata is set. The first
        // real cell sets the type, and the counted blanks are stored first. For example, two
        // blanks then "3" give NaN, NaN, 3.
        if (e->type == CType::Unknown) {
            if (blank) {
                if (blanksaredata) ++pos.waiting;
                return;
            }
            e->type = guess(c);
            for (; pos.waiting > 0; --pos.waiting)
                addMissing(*e);
        }
        double v;
        switch (e->type) {
        // Text columns keep every cell, blank ones included.
        case CType::String:
            e->texts << qstr(c);
            return;
        case CType::Float:
            if (toNumber(c, v)) {
                e->nums.push_back(v);
                return;
            }
            break;
        case CType::Date:
            if (!blank && toDate(c, v)) {
                e->nums.push_back(v);
                return;
            }
            break;
        case CType::Unknown:
            break;
        }
        // A blank that fails to convert becomes NaN only when blanksaredata is set. In First mode
        // a bad cell is NaN; in the other modes it starts a new header.
        if (blank) {
            if (blanksaredata) e->nums.push_back(kNaN);
        } else if (mode == Mode::First) {
            e->nums.push_back(kNaN);
        } else {
            header(p, c);
        }
    }

    void line(const std::vector<std::string_view>& cells) {
        // Positions grow with the widest record, up to maxDatasets columns.
        if (cells.size() > positions.size()) {
            if (cells.size() > SimpleRead::maxDatasets)
                throw ImportingError(tr("Too many datasets: the data would make more than %1")
                                         .arg(SimpleRead::maxDatasets));
            positions.resize(cells.size());
        }
        longest = std::max(longest, cells.size());
        for (std::size_t p = 0; p < cells.size(); ++p) {
            // the common case first: a number in a numeric column
            const Position& pos = positions[p];
            if (pos.entry >= 0 && pos.skip == 0 && plainNumbers) {
                Entry& e = entries[std::size_t(pos.entry)];
                double v;
                if (e.type == CType::Float && parseImportNumber(cells[p], v)) {
                    e.nums.push_back(v);
                    continue;
                }
            }
            cell(p, cells[p]);
        }
        // Missing trailing cells pass through cell() as blanks, so blank handling applies to them.
        for (std::size_t p = cells.size(); p < longest; ++p)
            cell(p, std::string_view());
    }
};

// Reads the settings once: headermode must be "multi", "1st" or "none". The delimiter and text
// delimiter must each be one UTF-8 byte, so a two-byte character fails.
ReadCSV::ReadCSV(const ImportParamsBase& params) : d(new Private(params)) {
    const QString hm = params.text(QStringLiteral("headermode"));
    if (hm == QLatin1String("multi"))
        d->mode = Private::Mode::Multi;
    else if (hm == QLatin1String("1st"))
        d->mode = Private::Mode::First;
    else if (hm == QLatin1String("none"))
        d->mode = Private::Mode::None;
    else
        throw ImportingError(tr("Invalid headermode"));
    d->datere = dateStrToRegularExpression(params.text(QStringLiteral("dateformat")));
    if (!d->datere.isValid()) throw ImportingError(tr("Invalid date regular expression"));
    d->datere.optimize();
    const auto oneChar = [&](const char* field) {
        const QByteArray b = params.text(QLatin1String(field)).toUtf8();
        if (b.size() != 1)
            throw ImportingError(tr("%1 must be one character").arg(QLatin1String(field)));
        return b[0];
    };
    d->delimiter = oneChar("delimiter");
    d->quote = oneChar("textdelimiter");
    d->skipwhitespace = params.flag(QStringLiteral("skipwhitespace"));
    d->readrows = params.flag(QStringLiteral("readrows"));
    d->blanksaredata = params.flag(QStringLiteral("blanksaredata"));
    d->headerignore = params.integer(QStringLiteral("headerignore"));
    d->rowsignore = params.integer(QStringLiteral("rowsignore"));
    d->prefix = params.prefix();
    d->suffix = params.suffix();
    const QString loc = params.text(QStringLiteral("numericlocale"));
    // An empty locale name or "System" selects the system locale.
    d->locale = loc.isEmpty() || loc == QLatin1String("System") ? QLocale::system() : QLocale(loc);
    d->plainNumbers = d->locale.decimalPoint() == QLatin1Char('.');
}

ReadCSV::~ReadCSV() = default;

void ReadCSV::readData() {
    const ImportText text =
        readTextFile(d->params.filename(), d->params.text(QStringLiteral("encoding")));
    readText(text.view());
}

void ReadCSV::readText(std::string_view text) {
    if (!d->readrows) {
        // In column mode rowsignore drops leading lines; in row mode it drops leading columns.
        int skip = d->rowsignore;
        std::size_t lines = 0;
        // once the first lines are read, room for the rest, so that columns
        // grow in place once
        const auto counted = [&](std::size_t done) {
            // After 4096 lines the total is extrapolated from the bytes consumed. For example,
            // 4096 lines in the first 100000 of 1000000 bytes gives 1000000 / 100000 * 4096 * 1.02
            // + 16 = 41795 slots reserved per numeric or date column.
            if (++lines == 4096 && done) {
                const auto expected =
                    std::size_t(double(text.size()) / double(done) * double(lines) * 1.02) + 16;
                for (auto& e : d->entries)
                    if (e.type == CType::Float || e.type == CType::Date) e.nums.reserve(expected);
            }
        };
        // A line of numbers in numeric columns, as many as the longest line:
        // scanned and converted in one pass. Anything else (quotes, blanks,
        // text, headers, other lengths) goes the general way.
        std::vector<double> values;
        const char delim = d->delimiter;
        // a delimiter or quote that can be part of a number splits it there
        static const std::string_view numberChars = "0123456789.+-eE";
        const bool fastable = numberChars.find(delim) == std::string_view::npos &&
                              numberChars.find(d->quote) == std::string_view::npos;
        // Takes a line only when nothing is skipped, every position is a Float entry past its
        // header, and the widest line equals the number of positions. Values are parsed into a
        // temporary vector and pushed only when the whole line succeeds, so a rejected line leaves
        // the columns untouched and is split again from its start.
        const auto fast = [&](const char*& p, const char* end) {
            const std::size_t n = d->positions.size();
            if (!fastable || skip > 0 || n == 0 || d->longest != n || !d->plainNumbers)
                return false;
            values.resize(n);
            const char* q = p;
            for (std::size_t i = 0; i < n; ++i) {
                const Private::Position& pos = d->positions[i];
                if (pos.entry < 0 || pos.skip > 0 ||
                    d->entries[std::size_t(pos.entry)].type != CType::Float)
                    return false;
                const char* stop = importnumbers::fastDecimal(q, end, values[i]);
                if (!stop) return false;
                if (i + 1 < n) {
                    if (stop >= end || *stop != delim) return false;
                    q = stop + 1;
                } else {
                    // The last number must end at a line end or at the end of the text.
                    if (stop < end && *stop != '\n' && *stop != '\r') return false;
                    q = stop;
                }
            }
            for (std::size_t i = 0; i < n; ++i)
                d->entries[std::size_t(d->positions[i].entry)].nums.push_back(values[i]);
            if (q < end) q += (*q == '\r' && q + 1 < end && q[1] == '\n') ? 2 : 1;
            p = q;
            counted(std::size_t(q - text.data()));
            return true;
        };
        splitLines(
            text, d->delimiter, d->quote, d->skipwhitespace,
            [&](const std::vector<std::string_view>& cells, int, std::size_t done) {
                if (skip > 0) {
                    --skip;
                    return;
                }
                d->line(cells);
                counted(done);
            },
            SimpleRead::maxDatasets, tooManyDatasets(), fast);
        return;
    }
    // rows: the whole file first, then its columns are the lines. Cells
    // point into the text; only those rewritten (doubled quotes) are kept
    // apart.
    std::vector<std::vector<std::string_view>> rows;
    std::deque<std::string> rewritten;
    std::size_t width = 0, cells = 0;
    const char* const tb = text.data();
    const char* const te = tb + text.size();
    splitLines(
        text, d->delimiter, d->quote, d->skipwhitespace,
        [&](const std::vector<std::string_view>& line, int, std::size_t) {
            if (rows.size() >= SimpleRead::maxDatasets) throw ImportingError(tooManyDatasets());
            cells += line.size();
            if (cells > maxRowCells)
                throw ImportingError(
                    tr("Too many cells to read as rows (more than %1)").arg(maxRowCells));
            rows.emplace_back();
            auto& row = rows.back();
            row.reserve(line.size());
            for (std::string_view c : line) {
                // Cells outside the text live in splitLines' scratch strings, which are cleared
                // for the next record, so they are copied into rewritten.
                if (!c.empty() && (c.data() < tb || c.data() >= te)) {
                    rewritten.emplace_back(c);
                    c = rewritten.back();
                }
                row.push_back(c);
            }
            width = std::max(width, line.size());
        },
        maxRowCells + 1, tr("Too many cells to read as rows (more than %1)").arg(maxRowCells));
    std::vector<std::string_view> line(rows.size());
    // Each original column becomes one line. Rows "a,1,2" and "b,3,4" give the lines (a,b), (1,3)
    // and (2,4), so in Multi mode a and b become headers with a = [1, 2] and b = [3, 4].
    for (std::size_t c = std::size_t(d->rowsignore); c < width; ++c) {
        for (std::size_t r = 0; r < rows.size(); ++r)
            line[r] = c < rows[r].size() ? rows[r][c] : std::string_view();
        d->line(line);
    }
}

// Only entries without a marker become datasets, in name order through std::map, and their names
// are returned.
QStringList ReadCSV::setData(NamedDatasets& out,
                             const std::shared_ptr<LinkedFileBase>& linkedfile) {
    std::map<QString, Private::Entry*> byName;
    for (auto& e : d->entries)
        if (e.marker.isEmpty()) byName.emplace(e.name, &e);
    QStringList names;
    for (const auto& [name, e] : byName) {
        names << name;
        if (e->type == CType::String) {
            out.emplace_back(name, std::make_shared<DatasetText>(e->texts, linkedfile));
            continue;
        }
        if (e->type == CType::Date) {
            out.emplace_back(name, std::make_shared<DatasetDateTime>(
                                       NDArray(e->nums.take(0, e->nums.size())), linkedfile));
            continue;
        }
        // A numeric column and its error columns are padded with NaN to the longest of them; the
        // errors are passed in the order +-, -, +.
        std::size_t len = e->nums.size();
        for (int idx : e->errors)
            if (idx >= 0) len = std::max(len, d->entries[std::size_t(idx)].nums.size());
        const auto padded = [&](importbuffers::DoubleBuilder& b) {
            b.padTo(len, kNaN);
            return NDArray(b.take(0, len));
        };
        const auto err = [&](int slot) {
            const int idx = e->errors[slot];
            return idx >= 0 ? padded(d->entries[std::size_t(idx)].nums) : NDArray();
        };
        out.emplace_back(
            name, std::make_shared<Dataset>(padded(e->nums), err(0), err(2), err(1), linkedfile));
    }
    return names;
}

// ------------------------------------------------------------ operation

OperationDataImportCSV::OperationDataImportCSV(const ImportParamsBase& params)
    : OperationDataImportBase(params) {}

QString OperationDataImportCSV::descr() const {
    return tr("import CSV data");
}

// Reads the file, then creates the datasets, each tied to this operation's linked file.
void OperationDataImportCSV::doImport() {
    ReadCSV reader(params);
    reader.readData();
    reader.setData(outdatasets, linkedFile());
}

std::shared_ptr<LinkedFile> OperationDataImportCSV::makeLinkedFile() const {
    return std::make_shared<LinkedFileCSV>(params);
}

std::unique_ptr<OperationDataImportBase> LinkedFileCSV::createOperation() const {
    return std::make_unique<OperationDataImportCSV>(params);
}
