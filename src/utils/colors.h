// The colour table of a document: fixed names, the user's custom colours and
// the numbered colours theme1, theme2, ... of the document's theme. Settings
// store names, so redefining a colour or changing the theme recolours the
// whole document.
#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPixmap>
#include <QStringList>

#include <stdexcept>

class Colors;

// Raised by Colors::setColorTheme for a theme name that does not exist.
class ColorThemeError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
    QString message() const { return QString::fromUtf8(what()); }
};

// The colour names offered by colour choosers, with a swatch for each.
class ColorModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ColorModel(Colors* colors, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    const QStringList& names() const { return names_; }

    // Rebuilds the rows from the colour table: default names, custom names,
    // theme names, then names the user typed that are none of these. Rows
    // are moved with as few removals and insertions as possible, so that
    // views keep their selection.
    void refresh();

    // 16 by 12 pixel swatch for a colour name.
    QPixmap swatch(const QString& name) const;

private:
    void changeRowsTo(const QStringList& target);

    Colors* colors_;
    QStringList names_;
    // names that came from the table at the last refresh; the other rows
    // were typed in by the user
    QStringList tablenames_;
    mutable QHash<QString, QPixmap> swatches_;
};

class Colors : public QObject {
    Q_OBJECT
public:
    explicit Colors(QObject* parent = nullptr);
    ~Colors() override;

    // "#rrggbbaa" is a colour with alpha; any other text goes to QColor
    // ("#rrggbb" or an SVG colour name).
    static QColor makeColor(const QString& text);
    // Theme names in the order they are offered.
    static QStringList colorThemes();
    // The colour texts of a theme; empty for an unknown name.
    static QStringList themeColors(const QString& theme);
    // N for "themeN" (N from 1, no leading zero), else 0.
    static int themeIndex(const QString& name);
    // The colour a name stands for in a table with no custom colours and
    // the default theme.
    static QColor fixedColor(const QString& name);

    // Restores the fixed entries, clears the custom colours and reapplies
    // the current theme.
    void wipe();
    // Defines or redefines a custom colour; "themeN" also makes automatic
    // colours wrap after N at the earliest.
    void addColor(const QString& name, const QString& value);
    // Throws ColorThemeError "Unknown color theme" and changes nothing for an
    // unknown name. Custom theme colours survive a theme change.
    void setColorTheme(const QString& theme);
    // The colour a name stands for.
    QColor get(const QString& name) const;
    // Colour text of theme colour n (from 1), wrapping after maxthemeidx;
    // "foreground" where that theme colour is not defined.
    QString getIndex(int n) const;
    void updateModel();

    const QMap<QString, QString>& colors() const { return colors_; }
    const QStringList& defaultnames() const { return defaultnames_; }
    const QStringList& definednames() const { return definednames_; }
    const QStringList& themenames() const { return themenames_; }
    const QString& colortheme() const { return colortheme_; }
    int maxthemeidx() const { return maxthemeidx_; }
    ColorModel* model() const { return model_; }

Q_SIGNALS:
    void sigColorsModified();

private:
    void applyTheme(const QStringList& themecolors);

    QMap<QString, QString> colors_;
    QStringList defaultnames_;
    QStringList definednames_;
    QStringList themenames_;
    QString colortheme_ = QStringLiteral("black");
    int maxthemeidx_ = 1;
    ColorModel* model_;
};
