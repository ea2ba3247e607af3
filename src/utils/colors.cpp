/*
 * Keeps a document's colour table as a map from names to colour texts, and offers its names, each
 * with a swatch, to colour choosers. Colors fills the map in three layers: fixed entries set by
 * wipe, custom colours added by addColor and recorded in definednames_, and numbered themeN
 * entries that applyTheme writes for the current theme. get looks a name up in the map; when the
 * text it finds is itself a themeN name, it resolves once more through getIndex. wipe and
 * setColorTheme end with updateModel, which rebuilds the ColorModel rows and emits
 * sigColorsModified. addColor does not, so callers run updateModel after their additions.
 */
#include "utils/colors.h"
#include "utils/translate.h"

#include <QPainter>
#include <QSet>

#include <algorithm>
#include <vector>

namespace {

// Translation context for the user-visible message that setColorTheme throws.
constexpr const TrContext& trColors = trctx::Colors;

// Colour texts of each theme in theme order: entry i becomes the colour theme(i+1).
const char* const theme_default1[] = {
    "#e41a1c", "#377eb8", "#4daf4a", "#984ea3", "#ff7f00", "#a65628", "#f781bf", "#999999",
    "#66c2a5", "#fc8d62", "#8da0cb", "#e78ac3", "#a6d854", "#ffd92f", "#e5c494", "#b3b3b3",
};
const char* const theme_colorbrewer1[] = {
    "#e41a1c", "#377eb8", "#4daf4a", "#984ea3", "#ff7f00",
    "#ffff33", "#a65628", "#f781bf", "#999999",
};
const char* const theme_colorbrewer2[] = {
    "#66c2a5", "#fc8d62", "#8da0cb", "#e78ac3", "#a6d854", "#ffd92f", "#e5c494", "#b3b3b3",
};
const char* const theme_rgb6[] = {
    "#ff0000", "#00ff00", "#0000ff", "#ffff00", "#00ffff", "#ff00ff",
};
// A published list of 128 mutually distinct colours.
const char* const theme_max128[] = {
    "#000000", "#FFFF00", "#1CE6FF", "#FF34FF", "#FF4A46", "#008941", "#006FA6", "#A30059",
    "#FFDBE5", "#7A4900", "#0000A6", "#63FFAC", "#B79762", "#004D43", "#8FB0FF", "#997D87",
    "#5A0007", "#809693", "#FEFFE6", "#1B4400", "#4FC601", "#3B5DFF", "#4A3B53", "#FF2F80",
    "#61615A", "#BA0900", "#6B7900", "#00C2A0", "#FFAA92", "#FF90C9", "#B903AA", "#D16100",
    "#DDEFFF", "#000035", "#7B4F4B", "#A1C299", "#300018", "#0AA6D8", "#013349", "#00846F",
    "#372101", "#FFB500", "#C2FFED", "#A079BF", "#CC0744", "#C0B9B2", "#C2FF99", "#001E09",
    "#00489C", "#6F0062", "#0CBD66", "#EEC3FF", "#456D75", "#B77B68", "#7A87A1", "#788D66",
    "#885578", "#FAD09F", "#FF8A9A", "#D157A0", "#BEC459", "#456648", "#0086ED", "#886F4C",
    "#34362D", "#B4A8BD", "#00A6AA", "#452C2C", "#636375", "#A3C8C9", "#FF913F", "#938A81",
    "#575329", "#00FECF", "#B05B6F", "#8CD0FF", "#3B9700", "#04F757", "#C8A1A1", "#1E6E00",
    "#7900D7", "#A77500", "#6367A9", "#A05837", "#6B002C", "#772600", "#D790FF", "#9B9700",
    "#549E79", "#FFF69F", "#201625", "#72418F", "#BC23FF", "#99ADC0", "#3A2465", "#922329",
    "#5B4534", "#FDE8DC", "#404E55", "#0089A3", "#CB7E98", "#A4E804", "#324E72", "#6A3A4C",
    "#83AB58", "#001C1E", "#D1F7CE", "#004B28", "#C8D0F6", "#A3A489", "#806C66", "#222800",
    "#BF5650", "#E83000", "#66796D", "#DA007C", "#FF1A59", "#8ADBB4", "#1E0200", "#5B4E51",
    "#C895C5", "#320033", "#FF6832", "#66E1D3", "#CFCDAC", "#D0AC94", "#7ED379", "#012C58",
};

// Turns one of the fixed theme arrays into a list; N comes from the array's type, so every entry
// is copied.
template <std::size_t N> QStringList toList(const char* const (&arr)[N]) {
    QStringList out;
    for (const char* c : arr)
        out << QString::fromLatin1(c);
    return out;
}

// Names whose swatches are drawn as patterns rather than as a solid fill.
const QString autoName = QStringLiteral("auto");
const QString transparentName = QStringLiteral("transparent");

} // namespace

// ----------------------------------------------------------------- Colors

Colors::Colors(QObject* parent)
    : QObject(parent), defaultnames_{QStringLiteral("auto"),       QStringLiteral("foreground"),
                                     QStringLiteral("background"), QStringLiteral("transparent"),
                                     QStringLiteral("white"),      QStringLiteral("black"),
                                     QStringLiteral("red"),        QStringLiteral("green"),
                                     QStringLiteral("blue"),       QStringLiteral("cyan"),
                                     QStringLiteral("magenta"),    QStringLiteral("yellow"),
                                     QStringLiteral("grey"),       QStringLiteral("darkred"),
                                     QStringLiteral("darkgreen"),  QStringLiteral("darkblue"),
                                     QStringLiteral("darkcyan"),   QStringLiteral("darkmagenta")},
      model_(new ColorModel(this, this)) {
    // Runs in the body, once model_ exists, because wipe ends with updateModel, which refreshes
    // the model.
    wipe();
}

Colors::~Colors() = default;

QColor Colors::makeColor(const QString& text) {
    // QColor reads eight digits as #aarrggbb; documents write #rrggbbaa.
    if (text.size() == 9 && text.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        // Example: "#ff000080" gives v = 0xff000080, so red 255, green 0, blue 0 and alpha 128. A
        // text that does not parse as hex falls through to QColor, which may return an invalid
        // colour.
        const uint v = text.midRef(1).toUInt(&ok, 16);
        if (ok)
            return QColor(int((v >> 24) & 0xff), int((v >> 16) & 0xff), int((v >> 8) & 0xff),
                          int(v & 0xff));
    }
    return QColor(text);
}

QStringList Colors::colorThemes() {
    return {QStringLiteral("black"),         QStringLiteral("default1"),
            QStringLiteral("colorbrewer1"),  QStringLiteral("colorbrewer2"),
            QStringLiteral("rgb6"),          QStringLiteral("max128"),
            QStringLiteral("default-latest")};
}

QStringList Colors::themeColors(const QString& theme) {
    if (theme == QLatin1String("black")) return {QStringLiteral("black")};
    // "default-latest" uses the same list as default1.
    if (theme == QLatin1String("default1") || theme == QLatin1String("default-latest"))
        return toList(theme_default1);
    if (theme == QLatin1String("colorbrewer1")) return toList(theme_colorbrewer1);
    if (theme == QLatin1String("colorbrewer2")) return toList(theme_colorbrewer2);
    if (theme == QLatin1String("rgb6")) return toList(theme_rgb6);
    if (theme == QLatin1String("max128")) return toList(theme_max128);
    // setColorTheme recognises an unknown theme by this empty list.
    return {};
}

// Examples: "theme12" gives 12, while "theme", "theme01", "theme1a" and a number too large for int
// give 0. Callers treat 0 as "not a theme name".
int Colors::themeIndex(const QString& name) {
    if (!name.startsWith(QLatin1String("theme")) || name.size() < 6) return 0;
    const QStringRef digits = name.midRef(5);
    // digits is not empty here, because the size check above needs at least one character after
    // "theme".
    if (digits.front() == QLatin1Char('0')) return 0;
    for (QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return 0;
    bool ok = false;
    const int n = digits.toInt(&ok);
    return ok ? n : 0;
}

// definednames_ is cleared before applyTheme, so no custom themeN entry survives and every theme
// slot gets the theme's own colour again. The theme itself stays colortheme_.
void Colors::wipe() {
    colors_.clear();
    colors_.insert(QStringLiteral("foreground"), QStringLiteral("#000000"));
    colors_.insert(QStringLiteral("background"), QStringLiteral("#ffffff"));
    colors_.insert(QStringLiteral("transparent"), QStringLiteral("#ffffff00"));
    // a value no real colour uses, by which drawing code knows "auto"
    colors_.insert(QStringLiteral("auto"), QStringLiteral("#31323334"));
    definednames_.clear();
    applyTheme(themeColors(colortheme_));
    updateModel();
}

void Colors::addColor(const QString& name, const QString& value) {
    colors_.insert(name, value);
    if (!definednames_.contains(name)) definednames_ << name;
    // A custom "theme20" makes getIndex wrap after 20 at the earliest. It also leaves themenames_,
    // so the model lists it once, among the custom names. The model is not refreshed here.
    if (const int idx = themeIndex(name)) {
        maxthemeidx_ = std::max(maxthemeidx_, idx);
        themenames_.removeAll(name);
    }
}

void Colors::setColorTheme(const QString& theme) {
    const QStringList themecolors = themeColors(theme);
    // This check comes before any state changes, so a failed call leaves the theme and the table
    // as they were.
    if (themecolors.isEmpty()) throw ColorThemeError(trColors("Unknown color theme").toStdString());
    colortheme_ = theme;
    applyTheme(themecolors);
    updateModel();
}

void Colors::applyTheme(const QStringList& themecolors) {
    // The previous theme's entries are dropped first, so switching to a shorter theme leaves no
    // stale slots: rgb6 after max128 removes theme7 to theme128. erase returns the next iterator.
    for (auto it = colors_.begin(); it != colors_.end();) {
        if (themeIndex(it.key()) > 0 && !definednames_.contains(it.key()))
            it = colors_.erase(it);
        else
            ++it;
    }
    themenames_.clear();
    for (int i = 0; i < themecolors.size(); ++i) {
        const QString name = QStringLiteral("theme%1").arg(i + 1);
        // A custom colour in this slot wins over the theme's colour.
        if (definednames_.contains(name)) continue;
        colors_.insert(name, themecolors[i]);
        themenames_ << name;
    }
    // The wrap point is the larger of the theme's length and the highest custom themeN. With rgb6
    // and a custom theme9 it is 9, so getIndex resolves slots 7 and 8 to "foreground".
    maxthemeidx_ = themecolors.size();
    for (const QString& name : definednames_)
        maxthemeidx_ = std::max(maxthemeidx_, themeIndex(name));
}

QColor Colors::get(const QString& name) const {
    // A name not in the table stands for itself, so "red" or "#123456" go straight to makeColor.
    // Example: with rgb6, "theme9" is not in the table, its own text has index 9, and getIndex
    // wraps it to theme3's colour.
    QString col = colors_.value(name, name);
    if (const int idx = themeIndex(col)) {
        // A theme colour may be undefined ("foreground") or a custom colour
        // may name another entry: resolve that one step further.
        col = getIndex(idx);
        col = colors_.value(col, col);
    }
    return makeColor(col);
}

QString Colors::getIndex(int n) const {
    if (maxthemeidx_ <= 0) return QStringLiteral("foreground");
    // Maps any n, zero and negatives included, into 1..maxthemeidx_: with 6 colours, n = 7 gives 1
    // and n = 0 gives 6.
    const int wrapped = ((n - 1) % maxthemeidx_ + maxthemeidx_) % maxthemeidx_ + 1;
    return colors_.value(QStringLiteral("theme%1").arg(wrapped), QStringLiteral("foreground"));
}

// The signal comes after the rows are current, so listeners see the new names.
void Colors::updateModel() {
    model_->refresh();
    Q_EMIT sigColorsModified();
}

// ------------------------------------------------------------- ColorModel

ColorModel::ColorModel(Colors* colors, QObject* parent)
    : QAbstractListModel(parent), colors_(colors) {}

int ColorModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : names_.size();
}

QVariant ColorModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= names_.size()) return {};
    const QString& name = names_[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return name;
    case Qt::DecorationRole:
        return swatch(name);
    default:
        return {};
    }
}

// Renames one row to any text. refresh keeps such typed names after the table names unless they
// are empty or start with "theme".
bool ColorModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() >= names_.size() || role != Qt::EditRole) return false;
    names_[index.row()] = value.toString();
    Q_EMIT dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole, Qt::DecorationRole});
    return true;
}

Qt::ItemFlags ColorModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemNeverHasChildren;
}

// New rows start empty, and refresh drops empty rows.
bool ColorModel::insertRows(int row, int count, const QModelIndex& parent) {
    if (parent.isValid() || row < 0 || row > names_.size() || count <= 0) return false;
    beginInsertRows(QModelIndex(), row, row + count - 1);
    for (int i = 0; i < count; ++i)
        names_.insert(row, QString());
    endInsertRows();
    return true;
}

bool ColorModel::removeRows(int row, int count, const QModelIndex& parent) {
    // A range that reaches past the last row is rejected, not clamped.
    if (parent.isValid() || row < 0 || count <= 0 || row + count > names_.size()) return false;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    names_.erase(names_.begin() + row, names_.begin() + row + count);
    endRemoveRows();
    return true;
}

void ColorModel::refresh() {
    // Table names come first, with duplicates removed, since a custom colour may reuse a default
    // name.
    const QStringList table =
        colors_->defaultnames() + colors_->definednames() + colors_->themenames();
    QStringList target;
    QSet<QString> seen;
    for (const QString& n : table) {
        if (!seen.contains(n)) {
            seen.insert(n);
            target << n;
        }
    }
    // Rows that came from the previous table are not carried over as typed names, so a custom
    // colour cleared by wipe also leaves the list.
    const QSet<QString> oldtable(tablenames_.begin(), tablenames_.end());
    for (const QString& n : qAsConst(names_)) {
        if (n.isEmpty() || oldtable.contains(n) || n.startsWith(QLatin1String("theme")) ||
            seen.contains(n))
            continue;
        seen.insert(n);
        target << n;
    }
    // Saved so that the next refresh can tell table rows from typed ones.
    tablenames_ = table;
    changeRowsTo(target);
    // the same name may stand for another colour now
    if (!names_.isEmpty())
        Q_EMIT dataChanged(index(0), index(names_.size() - 1), {Qt::DecorationRole});
}

void ColorModel::changeRowsTo(const QStringList& target) {
    // Longest common subsequence of the old and new rows: those stay, the
    // rest are removed and inserted in blocks.
    const int n = names_.size(), m = target.size();
    std::vector<int> lcs(std::size_t(n + 1) * std::size_t(m + 1), 0);
    auto at = [m, &lcs](int i, int j) -> int& { return lcs[std::size_t(i) * (m + 1) + j]; };
    // at(i, j) is the length of the longest common subsequence of names_ from i and target from j,
    // filled backwards from the ends.
    for (int i = n - 1; i >= 0; --i)
        for (int j = m - 1; j >= 0; --j)
            at(i, j) = names_[i] == target[j] ? at(i + 1, j + 1) + 1
                                              : std::max(at(i + 1, j), at(i, j + 1));
    std::vector<bool> keepold(std::size_t(n), false), keepnew(std::size_t(m), false);
    // Walks from the start, keeping equal pairs; otherwise it skips on the side whose skip keeps
    // the longer subsequence. Example: old a, b, c and new a, c, d keep a and c, remove b and
    // insert d.
    for (int i = 0, j = 0; i < n && j < m;) {
        if (names_[i] == target[j]) {
            keepold[std::size_t(i++)] = true;
            keepnew[std::size_t(j++)] = true;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            ++i;
        } else {
            ++j;
        }
    }

    // Removals run from the last row backwards, one block of adjacent rows per call, so the
    // indices of rows still to visit do not shift.
    for (int i = n - 1; i >= 0;) {
        if (keepold[std::size_t(i)]) {
            --i;
            continue;
        }
        int first = i;
        while (first > 0 && !keepold[std::size_t(first - 1)])
            --first;
        beginRemoveRows(QModelIndex(), first, i);
        names_.erase(names_.begin() + first, names_.begin() + i + 1);
        endRemoveRows();
        i = first - 1;
    }
    // After the removals, names_ holds exactly the kept rows in target order. Inserting each
    // missing block at its target index, left to right, therefore leaves names_ equal to target.
    for (int j = 0; j < m;) {
        if (keepnew[std::size_t(j)]) {
            ++j;
            continue;
        }
        int last = j;
        while (last + 1 < m && !keepnew[std::size_t(last + 1)])
            ++last;
        beginInsertRows(QModelIndex(), j, last);
        for (int k = j; k <= last; ++k)
            names_.insert(k, target[k]);
        endInsertRows();
        j = last + 1;
    }
}

QPixmap ColorModel::swatch(const QString& name) const {
    constexpr int width = 16, height = 12, square = 4;
    QString key;
    // auto and transparent are cached by name and every other name by its ARGB text, so names with
    // the same colour share one pixmap.
    if (name == autoName || name == transparentName)
        key = name;
    else
        key = colors_->get(name).name(QColor::HexArgb);
    auto cached = swatches_.constFind(key);
    if (cached != swatches_.constEnd()) return *cached;

    QImage img(width, height, QImage::Format_ARGB32);
    if (name == autoName || name == transparentName) {
        const std::vector<QColor> cycle =
            name == autoName ? std::vector<QColor>{QColor(QStringLiteral("orange")),
                                                   QColor(QStringLiteral("skyblue")),
                                                   QColor(QStringLiteral("green"))}
                             : std::vector<QColor>{QColor(QStringLiteral("lightgrey")),
                                                   QColor(QStringLiteral("darkgrey"))};
        // A diagonal checker of 4-pixel squares that cycles through the colours. Pixel (5, 9) lies
        // in square column 1 and row 2, sum 3, so with three colours it takes the first.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                img.setPixelColor(
                    x, y, cycle[std::size_t((x / square + y / square) % int(cycle.size()))]);
    } else {
        const QColor c = colors_->get(name);
        // An invalid colour text gives a transparent swatch.
        img.fill(c.isValid() ? c : QColor(Qt::transparent));
    }
    QPixmap pix = QPixmap::fromImage(img);
    swatches_.insert(key, pix);
    return pix;
}

QColor Colors::fixedColor(const QString& name) {
    // Built on first use and never changed: no custom colours and the default theme, so theme
    // slots follow that theme.
    static const Colors fixed;
    return fixed.get(name);
}
