// The document colour table: themes, custom colours, wrapping of automatic
// colours and the list model behind colour choosers.
#include "utils/colors.h"

#include <QImage>
#include <QPersistentModelIndex>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// Builds a QString from UTF-8 text.
QString q(const char* s) {
    return QString::fromUtf8(s);
}

// Colour of the k-th automatic colour (from 0) of a page.
QColor autoColor(const Colors& c, int k) {
    // The first automatic colour is theme index 1, so k is shifted by one before lookup.
    return c.get(c.getIndex(k + 1));
}

// Each theme gives its colour count and its first and last entries; the first assert also fixes
// the number of themes.
TEST(Colors, EveryThemeFillsTheNumberedColours) {
    struct Case {
        const char* theme;
        int count;
        const char* first;
        const char* last;
    };
    const Case cases[] = {
        {"black", 1, "black", "black"},
        {"default1", 16, "#e41a1c", "#b3b3b3"},
        {"colorbrewer1", 9, "#e41a1c", "#999999"},
        {"colorbrewer2", 8, "#66c2a5", "#b3b3b3"},
        {"rgb6", 6, "#ff0000", "#ff00ff"},
        {"max128", 128, "#000000", "#012C58"},
        {"default-latest", 16, "#e41a1c", "#b3b3b3"},
    };
    ASSERT_EQ(Colors::colorThemes().size(), int(std::size(cases)));
    Colors c;
    for (const auto& t : cases) {
        SCOPED_TRACE(t.theme);
        c.setColorTheme(q(t.theme));
        EXPECT_EQ(c.colortheme(), q(t.theme));
        EXPECT_EQ(c.maxthemeidx(), t.count);
        EXPECT_EQ(c.themenames().size(), t.count);
        EXPECT_EQ(c.getIndex(1), q(t.first));
        EXPECT_EQ(c.getIndex(t.count), q(t.last));
        // wraps back to the first
        EXPECT_EQ(c.getIndex(t.count + 1), q(t.first));
        EXPECT_EQ(c.get(QStringLiteral("theme%1").arg(t.count)), Colors::makeColor(q(t.last)));
        // no theme entry is left over from the previous theme
        EXPECT_FALSE(c.colors().contains(QStringLiteral("theme%1").arg(t.count + 1)));
    }
    // default-latest resolves to the same list as default1.
    EXPECT_EQ(Colors::themeColors(q("default-latest")), Colors::themeColors(q("default1")));
}

TEST(Colors, Max128HoldsDistinctColours) {
    const QStringList cols = Colors::themeColors(q("max128"));
    ASSERT_EQ(cols.size(), 128);
    const QStringList start{q("#000000"), q("#FFFF00"), q("#1CE6FF"), q("#FF34FF"),
                            q("#FF4A46"), q("#008941"), q("#006FA6"), q("#A30059")};
    EXPECT_EQ(cols.mid(0, 8), start);
    // The colours are compared through QRgb, so two spellings of one colour count as a duplicate.
    QSet<QRgb> seen;
    for (const QString& c : cols) {
        const QColor col = Colors::makeColor(c);
        ASSERT_TRUE(col.isValid()) << c.toStdString();
        seen.insert(col.rgba());
    }
    EXPECT_EQ(seen.size(), 128);
}

TEST(Colors, AutomaticColoursWrapAroundTheTheme) {
    Colors c;
    c.setColorTheme(q("rgb6"));
    // The seventh automatic colour wraps around to the first of six.
    const Qt::GlobalColor expected[] = {Qt::red,  Qt::green,   Qt::blue, Qt::yellow,
                                        Qt::cyan, Qt::magenta, Qt::red};
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(autoColor(c, k), QColor(expected[k])) << k;
    // the default theme draws everything automatic in black
    Colors fresh;
    // A new table uses the one-colour black theme, so every automatic colour is black.
    EXPECT_EQ(fresh.colortheme(), q("black"));
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(autoColor(fresh, k), QColor(Qt::black));
}

// A user's theme2 overrides every theme, leaving the other indices to the theme.
TEST(Colors, CustomThemeColourSurvivesThemeChanges) {
    Colors c;
    c.addColor(q("theme2"), q("#123456"));
    for (const QString& theme : Colors::colorThemes()) {
        SCOPED_TRACE(theme.toStdString());
        c.setColorTheme(theme);
        EXPECT_EQ(c.get(q("theme2")), QColor(q("#123456")));
        EXPECT_EQ(c.getIndex(2), q("#123456"));
        // themenames() lists only the names the theme supplies, while definednames() holds the
        // user's own.
        EXPECT_FALSE(c.themenames().contains(q("theme2")));
        EXPECT_TRUE(c.definednames().contains(q("theme2")));
        // the theme colours around it are the theme's own
        EXPECT_EQ(c.getIndex(1), Colors::themeColors(theme).first());
    }
    // a wipe drops custom colours: theme2 is the theme's again
    c.setColorTheme(q("rgb6"));
    c.wipe();
    // After wipe(), theme2 comes from rgb6 again (green), and the theme choice stays.
    EXPECT_EQ(c.get(q("theme2")), QColor(Qt::green));
    EXPECT_TRUE(c.themenames().contains(q("theme2")));
    EXPECT_EQ(c.colortheme(), q("rgb6"));
}

// A user-defined theme index above the theme's count raises maxthemeidx, so the wrap point moves
// up to it.
TEST(Colors, HigherCustomThemeColourExtendsWrapping) {
    Colors c;
    c.setColorTheme(q("default1"));
    c.addColor(q("theme20"), q("#010203"));
    EXPECT_EQ(c.maxthemeidx(), 20);
    EXPECT_EQ(c.getIndex(20), q("#010203"));
    EXPECT_EQ(c.getIndex(21), q("#e41a1c"));
    // With 20 slots, 21 and 41 both fold back to theme1.
    EXPECT_EQ(c.getIndex(41), q("#e41a1c"));
    for (int n = 17; n <= 19; ++n) {
        // Gaps between the theme's last entry and the user's index read as "foreground", which
        // resolves to black.
        EXPECT_EQ(c.getIndex(n), q("foreground")) << n;
        EXPECT_EQ(c.get(QStringLiteral("theme%1").arg(n)), QColor(Qt::black)) << n;
        EXPECT_EQ(autoColor(c, n - 1), QColor(Qt::black)) << n;
    }
    // a theme change keeps the wrapping at the user's highest number
    c.setColorTheme(q("rgb6"));
    // The user's theme20 keeps the wrap at 20 even when the theme has only 6 colours.
    EXPECT_EQ(c.maxthemeidx(), 20);
    EXPECT_EQ(c.getIndex(7), q("foreground"));
    c.setColorTheme(q("max128"));
    // A theme longer than the user's index sets the wrap point instead.
    EXPECT_EQ(c.maxthemeidx(), 128);
}

TEST(Colors, UnknownThemeChangesNothing) {
    Colors c;
    c.setColorTheme(q("rgb6"));
    c.addColor(q("mine"), q("#abcdef"));
    // The model is refreshed first, so its rows can be compared after the failed call.
    c.updateModel();
    const auto colors = c.colors();
    const QStringList rows = c.model()->names();
    try {
        // An unknown theme must throw before changing anything; the checks below cover the table,
        // theme name, wrap point and model rows.
        c.setColorTheme(q("nosuchtheme"));
        ADD_FAILURE() << "accepted";
    } catch (const ColorThemeError& e) {
        EXPECT_EQ(e.message(), q("Unknown color theme"));
    }
    EXPECT_EQ(c.colors(), colors);
    EXPECT_EQ(c.colortheme(), q("rgb6"));
    EXPECT_EQ(c.maxthemeidx(), 6);
    EXPECT_EQ(c.model()->names(), rows);
}

TEST(Colors, ColourTexts) {
    struct Case {
        const char* text;
        int r, g, b, a; // r < 0: invalid
    };
    // Eight hex digits are read as red, green, blue, alpha; a bad digit makes the colour invalid.
    const Case cases[] = {
        {"#ff000080", 255, 0, 0, 128}, // rgba, not Qt's argb
        {"#ff0000", 255, 0, 0, 255},     {"#31323334", 0x31, 0x32, 0x33, 0x34},
        {"#FFFFFF00", 255, 255, 255, 0}, {"darkgrey", 169, 169, 169, 255},
        {"red", 255, 0, 0, 255},         {"nonsense", -1, 0, 0, 0},
        {"#12345g78", -1, 0, 0, 0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.text);
        const QColor col = Colors::makeColor(q(t.text));
        if (t.r < 0) {
            EXPECT_FALSE(col.isValid());
            continue;
        }
        EXPECT_EQ(col, QColor(t.r, t.g, t.b, t.a));
    }
}

TEST(Colors, NamesResolveThroughTheTable) {
    Colors c;
    c.setColorTheme(q("rgb6"));
    EXPECT_EQ(c.get(q("foreground")), QColor(Qt::black));
    EXPECT_EQ(c.get(q("background")), QColor(Qt::white));
    EXPECT_EQ(c.get(q("transparent")), QColor(255, 255, 255, 0));
    // The table's "auto" entry resolves through makeColor to these RGBA bytes, and it survives
    // wipe().
    EXPECT_EQ(c.get(q("auto")), QColor(0x31, 0x32, 0x33, 0x34));
    EXPECT_EQ(c.get(q("darkcyan")), QColor(q("darkcyan")));
    // a custom colour may name a theme colour, and follows the theme
    c.addColor(q("mine"), q("theme3"));
    EXPECT_EQ(c.get(q("mine")), QColor(Qt::blue));
    c.setColorTheme(q("colorbrewer2"));
    EXPECT_EQ(c.get(q("mine")), QColor(q("#8da0cb")));
    // redefining a colour replaces it without a second entry
    c.addColor(q("mine"), q("#ff000080"));
    EXPECT_EQ(c.get(q("mine")), QColor(255, 0, 0, 128));
    EXPECT_EQ(c.definednames(), QStringList{q("mine")});
    c.wipe();
    EXPECT_TRUE(c.definednames().isEmpty());
    EXPECT_FALSE(c.colors().contains(q("mine")));
    EXPECT_EQ(c.colors().value(q("auto")), q("#31323334"));
}

TEST(Colors, ThemeIndexNames) {
    // Only "theme" followed by digits without a leading zero gives an index; every other form
    // gives 0.
    const std::pair<const char*, int> cases[] = {
        {"theme1", 1}, {"theme20", 20}, {"theme128", 128}, {"theme0", 0},  {"theme01", 0},
        {"theme", 0},  {"themex", 0},   {"theme1a", 0},    {"xtheme1", 0}, {"theme-1", 0},
    };
    for (const auto& [name, idx] : cases)
        EXPECT_EQ(Colors::themeIndex(q(name)), idx) << name;
    // only numbered names extend the wrapping
    Colors c;
    // theme01 is not a numbered name, so the wrap point stays at the black theme's 1.
    c.addColor(q("theme01"), q("red"));
    EXPECT_EQ(c.maxthemeidx(), 1);
}

TEST(Colors, ChangesAreSignalled) {
    Colors c;
    int signals = 0;
    // The counter sees every emission of sigColorsModified.
    QObject::connect(&c, &Colors::sigColorsModified, [&signals] { ++signals; });
    c.setColorTheme(q("rgb6"));
    EXPECT_EQ(signals, 1);
    c.addColor(q("a"), q("red"));
    c.addColor(q("b"), q("blue"));
    c.updateModel();
    // One theme change gives one signal, and the two addColor calls plus updateModel add only one
    // more.
    EXPECT_EQ(signals, 2);
}

// ------------------------------------------------------------------ model

// Counts the rows a model inserts and removes while it lives.
struct RowChanges {
    // Sums the sizes of inserted and removed row ranges, b - a + 1 each.
    int inserted = 0, removed = 0;
    // Receiver for both connections; Qt drops them when context is destroyed, so a counter stops
    // counting once it goes out of scope.
    QObject context;
    explicit RowChanges(QAbstractItemModel* m) {
        QObject::connect(m, &QAbstractItemModel::rowsInserted, &context,
                         [this](const QModelIndex&, int a, int b) { inserted += b - a + 1; });
        QObject::connect(m, &QAbstractItemModel::rowsRemoved, &context,
                         [this](const QModelIndex&, int a, int b) { removed += b - a + 1; });
    }
};

TEST(ColorModel, RowsInOrderWithoutDuplicates) {
    Colors c;
    c.setColorTheme(q("rgb6"));
    c.addColor(q("mine"), q("#123456"));
    // red is already a default name, so it must not get a second row.
    c.addColor(q("red"), q("#ee0000"));    // also a default name
    c.addColor(q("theme3"), q("#000001")); // defined, so listed as custom
    c.updateModel();
    // Order of rows: the default names, then defined names that are not default names, then the
    // theme names not already listed.
    QStringList expected = c.defaultnames();
    expected << q("mine") << q("theme3") << q("theme1") << q("theme2") << q("theme4") << q("theme5")
             << q("theme6");
    ColorModel* m = c.model();
    EXPECT_EQ(m->names(), expected);
    ASSERT_EQ(m->rowCount(), expected.size());
    for (int row = 0; row < expected.size(); ++row) {
        EXPECT_EQ(m->data(m->index(row), Qt::DisplayRole).toString(), expected[row]);
        EXPECT_EQ(m->data(m->index(row), Qt::EditRole).toString(), expected[row]);
    }
    EXPECT_TRUE(m->flags(m->index(0)) & Qt::ItemIsEditable);
    // A row past the end yields an invalid QVariant.
    EXPECT_FALSE(m->data(m->index(expected.size())).isValid());
}

// Theme changes must insert or remove only the rows that differ, so persistent indexes on
// surviving rows stay valid.
TEST(ColorModel, RefreshKeepsRowsAndSelections) {
    Colors c;
    c.setColorTheme(q("default1"));
    ColorModel* m = c.model();
    const QPersistentModelIndex red(m->index(c.defaultnames().indexOf(q("red"))));
    const QPersistentModelIndex theme3(m->index(m->names().indexOf(q("theme3"))));

    struct Step {
        const char* theme;
        int inserted, removed;
        bool theme3kept;
    };
    // From 16 to 6 colours removes 10 rows; black then leaves 1 (15 removed), max128 adds 127, and
    // default1 removes 112.
    const Step steps[] = {
        {"rgb6", 0, 10, true},     // theme7 .. theme16 go
        {"default1", 10, 0, true}, // and come back
        {"black", 0, 15, false},   {"max128", 127, 0, false}, {"default1", 0, 112, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.theme);
        RowChanges changes(m);
        c.setColorTheme(q(s.theme));
        EXPECT_EQ(changes.inserted, s.inserted);
        EXPECT_EQ(changes.removed, s.removed);
        // After each change the model holds one row per default name plus one per theme index up
        // to the wrap point.
        EXPECT_EQ(m->rowCount(), c.defaultnames().size() + c.maxthemeidx());
        ASSERT_TRUE(red.isValid());
        EXPECT_EQ(red.data().toString(), q("red"));
        // theme3 is gone once the black theme removes it, so later steps don't check it.
        if (s.theme3kept) {
            ASSERT_TRUE(theme3.isValid());
            EXPECT_EQ(theme3.data().toString(), q("theme3"));
        }
    }

    // a new custom colour is one insertion after the default names
    RowChanges changes(m);
    const QPersistentModelIndex theme1(m->index(m->names().indexOf(q("theme1"))));
    const int before = theme1.row();
    c.addColor(q("mine"), q("#123456"));
    c.updateModel();
    EXPECT_EQ(changes.inserted, 1);
    EXPECT_EQ(changes.removed, 0);
    // The new custom name goes right after the default names, which pushes every theme row down by
    // one.
    EXPECT_EQ(m->names().indexOf(q("mine")), c.defaultnames().size());
    EXPECT_EQ(theme1.row(), before + 1);
    EXPECT_EQ(theme1.data().toString(), q("theme1"));
}

TEST(ColorModel, TypedNamesStayUntilTheyBecomeTableNames) {
    Colors c;
    c.setColorTheme(q("rgb6"));
    ColorModel* m = c.model();
    const int n = m->rowCount();
    // what an editable colour chooser does with a typed name
    ASSERT_TRUE(m->insertRows(n, 3));
    EXPECT_TRUE(m->setData(m->index(n), q("#abcdef")));
    EXPECT_TRUE(m->setData(m->index(n + 1), q("theme99")));
    EXPECT_TRUE(m->setData(m->index(n + 2), q("red")));
    EXPECT_EQ(m->data(m->index(n)).toString(), q("#abcdef"));

    c.setColorTheme(q("colorbrewer2"));
    // kept after the theme names; a theme name and a duplicate are dropped
    EXPECT_EQ(m->names().last(), q("#abcdef"));
    EXPECT_EQ(m->names().count(q("red")), 1);
    EXPECT_FALSE(m->names().contains(q("theme99")));
    // The 8 is colorbrewer2's count, plus one row for the kept typed name.
    EXPECT_EQ(m->rowCount(), c.defaultnames().size() + 8 + 1);

    // defining it moves it to the custom names
    c.addColor(q("#abcdef"), q("#abcdef"));
    c.updateModel();
    EXPECT_EQ(m->names().indexOf(q("#abcdef")), c.defaultnames().size());
    EXPECT_EQ(m->names().count(q("#abcdef")), 1);
    // and once undefined it is gone: it was the table's, not typed
    c.wipe();
    // wipe() removes it for good, because it now counts as a table name and no longer as a typed
    // one.
    EXPECT_FALSE(m->names().contains(q("#abcdef")));

    ASSERT_TRUE(m->removeRows(0, 2));
    EXPECT_EQ(m->names().first(), q("background"));
    // Ranges past the end and negative rows are refused.
    EXPECT_FALSE(m->removeRows(0, m->rowCount() + 1));
    EXPECT_FALSE(m->insertRows(-1, 1));
}

TEST(ColorModel, Swatches) {
    Colors c;
    c.setColorTheme(q("rgb6"));
    ColorModel* m = c.model();
    // Fetches the swatch pixmap of a named row as an image.
    const auto image = [m](const QString& name) {
        const QVariant v = m->data(m->index(m->names().indexOf(name)), Qt::DecorationRole);
        return v.value<QPixmap>().toImage();
    };

    const QImage plain = image(q("theme3"));
    // A plain colour gives a 16×12 pixmap filled with that colour.
    ASSERT_EQ(plain.size(), QSize(16, 12));
    EXPECT_EQ(plain.pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(plain.pixelColor(15, 11), QColor(Qt::blue));

    // checkerboards of 4-pixel squares
    const QImage autoimg = image(q("auto"));
    // The "auto" swatch uses 4-pixel squares in the cycle orange, skyblue, green, chosen by
    // (column + row) % 3, so the square at (3, 2) takes 5 % 3 = 2.
    const QColor orange(q("orange")), sky(q("skyblue")), green(q("green"));
    EXPECT_EQ(autoimg.pixelColor(0, 0), orange);
    EXPECT_EQ(autoimg.pixelColor(3, 3), orange);
    EXPECT_EQ(autoimg.pixelColor(4, 0), sky);
    EXPECT_EQ(autoimg.pixelColor(8, 0), green);
    EXPECT_EQ(autoimg.pixelColor(12, 0), orange);
    EXPECT_EQ(autoimg.pixelColor(0, 4), sky);
    EXPECT_EQ(autoimg.pixelColor(4, 4), green);
    EXPECT_EQ(autoimg.pixelColor(15, 11), green); // (3 + 2) % 3
    // The "transparent" swatch alternates lightgrey and darkgrey squares.
    const QImage transp = image(q("transparent"));
    EXPECT_EQ(transp.pixelColor(0, 0), QColor(q("lightgrey")));
    EXPECT_EQ(transp.pixelColor(4, 0), QColor(q("darkgrey")));
    EXPECT_EQ(transp.pixelColor(4, 4), QColor(q("lightgrey")));

    // the swatch follows the colour a name stands for
    int decorationChanges = 0;
    QObject::connect(
        m, &QAbstractItemModel::dataChanged,
        [&decorationChanges](const QModelIndex&, const QModelIndex&, const QVector<int>& roles) {
            if (roles.contains(Qt::DecorationRole)) ++decorationChanges;
        });
    // A theme change must report DecorationRole in dataChanged so views redraw the swatch.
    c.setColorTheme(q("colorbrewer1"));
    EXPECT_GE(decorationChanges, 1);
    EXPECT_EQ(image(q("theme3")).pixelColor(0, 0), QColor(q("#4daf4a")));

    // one swatch per colour value
    c.addColor(q("myred"), q("#ff0000"));
    c.updateModel();
    // Names with the same colour value share one cached pixmap, so their cache keys match.
    EXPECT_EQ(m->swatch(q("myred")).cacheKey(), m->swatch(q("red")).cacheKey());
}

} // namespace
