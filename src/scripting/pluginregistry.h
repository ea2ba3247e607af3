// The plugin registries as C++ sees them: loading plugin files, the classes
// of each family in registry order with their descriptive attributes, and
// the input fields of an instance. The plugin package is imported on first
// use, never at start-up.
#pragma once

#include "utils/value.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>
#include <vector>

namespace plugins {

enum class Family { Dataset, Import, Tools };

// A plugin could not be loaded, listed or instantiated; the message is for
// the user.
class PluginError : public std::runtime_error {
public:
    explicit PluginError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// One plugin class of a registry. Classes whose name or menu is not what a
// plugin must have are left out of the listing.
struct PluginInfo {
    QString name;
    QString author;
    QString description_short;
    QString description_full; // import plugins: their `description`
    QStringList menu;         // empty for import plugins
    bool has_parameters = true;
    int index = 0; // position in the registry
};

// The kinds of input field, in the order of the field table.
enum class FieldKind {
    Text,
    TextEdit,
    Combo,
    Widget,
    Bool,
    Int,
    Float,
    FloatOrAuto,
    Color,
    FillStyle,
    LineStyle,
    Marker,
    Arrow,
    ErrorStyle,
    Distance,
    FloatList,
    Dataset,
    TextMulti,
    DatasetMulti,
    LineMulti,
    FillMulti,
    FontFamily,
    Filename,
    Colormap
};
// "FieldText" ... "FieldColormap".
QString fieldKindName(FieldKind kind);
// Fields from FieldBool on own a setting of the matching type.
inline bool isSettingBacked(FieldKind kind) {
    return int(kind) >= int(FieldKind::Bool);
}

struct FieldInfo {
    FieldKind kind = FieldKind::Text;
    QString name;
    QString descr;
    Value defaultValue; // None when the field has none
    // The kind's options: items, editable (Combo); widgettypes (Widget);
    // minval, maxval (Int, Float); dims, datatype (Dataset, DatasetMulti).
    ValueList items;
    bool editable = true;
    QStringList widgettypes;
    Value minval, maxval;
    Value dims = 1;
    QString datatype = QStringLiteral("numeric");
};
// One row of the dialog: the fields shown side by side.
using FieldRow = std::vector<FieldInfo>;

// The classes of a family, in registry order.
std::vector<PluginInfo> pluginClasses(Family family);
// The class of that name (the first one with it); throws PluginError when
// there is none.
PluginInfo findPlugin(Family family, const QString& name);
// Makes an instance of the named plugin and describes its `fields`. Throws
// PluginError when the instance cannot be made or a field is not a field.
std::vector<FieldRow> pluginFields(Family family, const QString& name);

// Runs each file in a fresh namespace, in order. The first failure stops
// the loading with PluginError "Error loading plugin %s\n\n<traceback>".
void loadPlugins(const QStringList& files);

// The files of the preference "plugins" are loaded once per process: the
// first call loads them (up to the first failure) and later calls do
// nothing. Returns the error message, or an empty text.
QString loadPreferencePlugins();
// Whether the preference plugins have been loaded.
bool preferencePluginsLoaded();

} // namespace plugins
