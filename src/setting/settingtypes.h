// The setting value types: each validates, normalises and shows its values.
#pragma once

#include "setting/setting.h"

#include <QStringList>

#include <limits>
#include <optional>

#include <QPen>

#include "utils/extendedfill.h"

// Only named through references and shared_ptr in this header, so a forward declaration is enough.
class DatasetBase;

// The value types and collections live in their own namespace: several of
// their names (Dataset, Axis, Line, Text) are also names of datasets and widgets.
namespace setting {

// Placed first in every class body below. typeName returns the tag, and cloneEmpty copy-constructs
// the concrete class, so per-class fields such as limits and choice lists travel with the copy.
// Several classes share a tag ("bool", "distance", "choice", "str"), so typeName alone does not
// tell them apart. The trailing "public:" makes whatever follows the macro public.
#define ORLIX_SETTING_TYPE(cls, tag)                                                          \
public:                                                                                        \
    QString typeName() const override { return QStringLiteral(tag); }                         \
                                                                                               \
protected:                                                                                     \
    std::unique_ptr<Setting> cloneEmpty() const override { return std::make_unique<cls>(*this); } \
                                                                                               \
public:

class Str : public Setting {
    ORLIX_SETTING_TYPE(Str, "str")
    using Setting::Setting;
    // The three overrides each class supplies: normalize works on stored values, while toUIText
    // and fromUIText turn the current value into editor text and back.
    Value normalize(const Value& v) const override;
    QString toUIText() const override;
    Value fromUIText(const QString& text) const override;
};

class Bool : public Setting {
    ORLIX_SETTING_TYPE(Bool, "bool")
    using Setting::Setting;
    Value normalize(const Value& v) const override;
    QString toUIText() const override;
    Value fromUIText(const QString& text) const override;
};

// Unlike IntOrAuto, it keeps its own bounds; the constructor defaults them to -1000000..1000000.
class Int : public Setting {
    ORLIX_SETTING_TYPE(Int, "int")
    Int(const QString& name, const Value& def, const QString& descr = QString(),
        const QString& usertext = QString(), bool formatting = false, bool hidden = false,
        qint64 minval = -1000000, qint64 maxval = 1000000);
    Value normalize(const Value& v) const override;
    QString toUIText() const override;
    Value fromUIText(const QString& text) const override;
    // Public fields filled by the constructor and carried over by cloneEmpty's copy.
    qint64 minval, maxval;
};

// Default bounds are -1e200..1e200, the same defaults FloatOrAuto takes.
class Float : public Setting {
    ORLIX_SETTING_TYPE(Float, "float")
    Float(const QString& name, const Value& def, const QString& descr = QString(),
          const QString& usertext = QString(), bool formatting = false, bool hidden = false,
          double minval = -1e200, double maxval = 1e200);
    Value normalize(const Value& v) const override;
    QString toUIText() const override;
    Value fromUIText(const QString& text) const override;
    double minval, maxval;
};

class Distance : public Setting {
    ORLIX_SETTING_TYPE(Distance, "distance")
    using Setting::Setting;
    Value normalize(const Value& v) const override;
    QString toUIText() const override;
    Value fromUIText(const QString& text) const override;

    // Pixels for the current value.
    double convert(const PaintScale& scale) const;
    double convertPts(const PaintScale& scale) const;
    // The pixel length expressed in the unit of the current value.
    QString convertInverse(double pixels, const PaintScale& scale) const;

    // Static, so a caller can test text before any setting holds it.
    static bool isDist(const QString& text);
    // Throws std::invalid_argument "Cannot convert distance in form '%s'".
    static double convertDistance(const PaintScale& scale, const QString& text);
};

// Adds no members and reports the same "distance" tag as Distance, so only its dynamic type sets
// it apart.
class DistancePt : public Distance {
    ORLIX_SETTING_TYPE(DistancePt, "distance")
    using Distance::Distance;
};

class DistancePhysical : public Distance {
    ORLIX_SETTING_TYPE(DistancePhysical, "distance")
    using Distance::Distance;
    // The only override here; normalize and toUIText come from Distance unchanged.
    Value fromUIText(const QString& text) const override;
};

// Adds nothing beyond Str except the "str-notes" tag.
class Notes : public Str {
    ORLIX_SETTING_TYPE(Notes, "str-notes")
    using Str::Str;
};

class BoolSwitch : public Bool {
    ORLIX_SETTING_TYPE(BoolSwitch, "bool")
    BoolSwitch(const QString& name, const Value& def, const QStringList& settingsfalse,
               const QStringList& settingstrue, const QString& descr = QString(),
               const QString& usertext = QString(), bool formatting = false, bool hidden = false);
    // Two lists of setting names, one tied to each boolean value; both are stored as the
    // constructor receives them.
    QStringList settingsfalse, settingstrue;
};

class FloatOrAuto : public Float {
    ORLIX_SETTING_TYPE(FloatOrAuto, "float-or-auto")
    FloatOrAuto(const QString& name, const Value& def, const QString& descr = QString(),
                const QString& usertext = QString(), bool formatting = false,
                bool hidden = false, double minval = -1e200, double maxval = 1e200);
    Value normalize(const Value& v) const override;
    QString toUIText() const override;
    Value fromUIText(const QString& text) const override;
    // Any text value counts as auto. Numbers are kept as numbers, so the test is on the value's
    // kind, not its spelling.
    bool isAuto() const { return get().isStr(); }
};

class FloatSlider : public Float {
    ORLIX_SETTING_TYPE(FloatSlider, "float-slider")
    FloatSlider(const QString& name, const Value& def, const QString& descr = QString(),
                const QString& usertext = QString(), bool formatting = false,
                bool hidden = false, double minval = 0, double maxval = 100, double step = 10,
                double tick = 50, double scale = 1);
    // Slider geometry; the constructor defaults to a 0..100 range with step 10, tick 50 and scale
    // 1.
    double step, tick, scale;
};

// Derives from Setting rather than Int, so it has no minval or maxval.
class IntOrAuto : public Setting {
    ORLIX_SETTING_TYPE(IntOrAuto, "int-or-auto")
    using Setting::Setting;
    Value normalize(const Value& v) const override;
    QString toUIText() const override;
    Value fromUIText(const QString& text) const override;
};

class DistanceOrAuto : public Distance {
    ORLIX_SETTING_TYPE(DistanceOrAuto, "distance-or-auto")
    DistanceOrAuto(const QString& name, const Value& def, const QString& descr = QString(),
                   const QString& usertext = QString(), bool formatting = false,
                   bool hidden = false);
    Value normalize(const Value& v) const override;
    // Distance values are themselves text, so auto is told apart by an exact, case-sensitive match
    // on "Auto" rather than by kind.
    bool isAuto() const { return get().toStr() == QLatin1String("Auto"); }
};

class Choice : public Setting {
    ORLIX_SETTING_TYPE(Choice, "choice")
    Choice(const QString& name, const QStringList& vallist, const Value& def,
           const QString& descr = QString(), const QString& usertext = QString(),
           bool formatting = false, bool hidden = false,
           const QStringList& descriptions = {}, const QStringList& uilist = {});
    Value normalize(const Value& v) const override;
    QString toUIText() const override;
    Value fromUIText(const QString& text) const override;
    // descriptions and uilist default to empty lists.
    QStringList vallist, descriptions, uilist;
};

class ChoiceSwitch : public Choice {
    ORLIX_SETTING_TYPE(ChoiceSwitch, "choice")
    // For a value: the sibling settings to show and to hide.
    using ShowFn = std::function<std::pair<QStringList, QStringList>(const QString&)>;
    ChoiceSwitch(const QString& name, const QStringList& vallist, const Value& def, ShowFn showfn,
                 const QString& descr = QString(), const QString& usertext = QString(),
                 bool formatting = false, bool hidden = false);
    ShowFn showfn;
};

// Not a Choice: it keeps its own vallist and descriptions and does not override normalize.
class ChoiceOrMore : public Setting {
    ORLIX_SETTING_TYPE(ChoiceOrMore, "choice-or-more")
    ChoiceOrMore(const QString& name, const QStringList& vallist, const Value& def,
                 const QString& descr = QString(), const QString& usertext = QString(),
                 bool formatting = false, bool hidden = false,
                 const QStringList& descriptions = {});
    QString toUIText() const override;
    Value fromUIText(const QString& text) const override;
    QStringList vallist, descriptions;
};

// Built on ChoiceOrMore, so a value outside vallist can still reach fromUIText.
class FloatChoice : public ChoiceOrMore {
    ORLIX_SETTING_TYPE(FloatChoice, "float-choice")
    FloatChoice(const QString& name, const QStringList& vallist, const Value& def,
                const QString& descr = QString(), const QString& usertext = QString(),
                bool formatting = false, bool hidden = false);
    Value normalize(const Value& v) const override;
    QString toUIText() const override;
    Value fromUIText(const QString& text) const override;
};

class FloatDict : public Setting {
    ORLIX_SETTING_TYPE(FloatDict, "float-dict")
    using Setting::Setting;
    Value normalize(const Value& v) const override;
    QString toUIText() const override;
    Value fromUIText(const QString& text) const override;
};

class FloatList : public Setting {
    ORLIX_SETTING_TYPE(FloatList, "float-list")
    using Setting::Setting;
    Value normalize(const Value& v) const override;
    QString toUIText() const override;
    Value fromUIText(const QString& text) const override;

    // Items of editor text split as the locale wants.
    static QStringList splitItems(const QString& text);
    static QString joinNumbers(const std::vector<double>& values);
};

class WidgetPath : public Str {
    ORLIX_SETTING_TYPE(WidgetPath, "widget-path")
    WidgetPath(const QString& name, const Value& def, const QString& descr = QString(),
               const QString& usertext = QString(), bool formatting = false, bool hidden = false,
               bool relativetoparent = true, const QStringList& allowedwidgets = {});
    // The widget the path names (none for ""), or InvalidType.
    WidgetNode* getReferredWidget(const QString& path) const;
    // The no-argument form resolves the path currently stored in the setting.
    WidgetNode* getReferredWidget() const { return getReferredWidget(get().toStr()); }
    bool relativetoparent;
    // Empty means the constructor was given no restriction list.
    QStringList allowedwidgets; // type tags
};

class Dataset : public Str {
    ORLIX_SETTING_TYPE(Dataset, "dataset")
    Dataset(const QString& name, const Value& def, const QString& descr = QString(),
            const QString& usertext = QString(), bool formatting = false, bool hidden = false,
            const Value& dimensions = 1, const QString& datatype = QStringLiteral("numeric"));
    // The named dataset when its type and dimensions fit, else null.
    std::shared_ptr<DatasetBase> getData(const SettingContext& doc) const;
    // Whether a dataset fits the setting's type and dimensions.
    static bool fits(const DatasetBase& ds, const Value& dimensions, const QString& datatype);
    // Held as a Value because it may be a number or the text "all".
    Value dimensions; // 1, 2 or "all"
    QString datatype;
};

// Its getData takes a non-const context; with that different signature it hides Dataset::getData
// and does not override it, so a call through a Dataset reference never reaches this version.
class DatasetExtended : public Dataset {
    ORLIX_SETTING_TYPE(DatasetExtended, "dataset-extended")
    using Dataset::Dataset;
    Value normalize(const Value& v) const override;
    QString toUIText() const override;
    Value fromUIText(const QString& text) const override;
    bool isEmpty() const;
    // The dataset the text (a name or an expression) stands for, or one made
    // from a list of numbers; null when there is none.
    std::shared_ptr<DatasetBase> getData(SettingContext& doc) const;
    // Its values as numbers, or nothing.
    std::optional<std::vector<double>> getFloatArray(SettingContext& doc) const;
    // The value is text naming an existing dataset.
    bool isDataset(const SettingContext& doc) const;
};

// getData here returns texts, not a dataset, and likewise hides the base getData rather than
// overriding it.
class DatasetOrStr : public Dataset {
    ORLIX_SETTING_TYPE(DatasetOrStr, "dataset-or-str")
    DatasetOrStr(const QString& name, const Value& def, const QString& descr = QString(),
                 const QString& usertext = QString(), bool formatting = false,
                 bool hidden = false);
    // The values of a one-dimensional dataset of that name as texts, else
    // the text itself (nothing for empty text when checknull).
    std::optional<QStringList> getData(const SettingContext& doc, bool checknull = false) const;
};

// The only override is normalize; editor text conversion comes from Setting.
class Strings : public Setting {
    ORLIX_SETTING_TYPE(Strings, "str-multi")
    using Setting::Setting;
    Value normalize(const Value& v) const override;
};

// Derives from Strings, so dimensions and datatype are its own copies of the fields Dataset
// declares, with the same defaults.
class Datasets : public Strings {
    ORLIX_SETTING_TYPE(Datasets, "dataset-multi")
    Datasets(const QString& name, const Value& def, const QString& descr = QString(),
             const QString& usertext = QString(), bool formatting = false, bool hidden = false,
             const Value& dimensions = 1, const QString& datatype = QStringLiteral("numeric"));
    std::vector<std::shared_ptr<DatasetBase>> getData(const SettingContext& doc) const;
    Value dimensions;
    QString datatype;
};

// A ChoiceOrMore, so values outside the offered list can be stored.
class Color : public ChoiceOrMore {
    ORLIX_SETTING_TYPE(Color, "color")
    Color(const QString& name, const Value& def, const QString& descr = QString(),
          const QString& usertext = QString(), bool formatting = false, bool hidden = false);
    // The colour name after "auto" is replaced by the owning widget's choice.
    QString colorName(int dataindex = 0) const;
};

class FillStyle : public Choice {
    ORLIX_SETTING_TYPE(FillStyle, "fill-style")
    FillStyle(const QString& name, const Value& def, const QString& descr = QString(),
              const QString& usertext = QString(), bool formatting = false, bool hidden = false);
    // The static lists give each class one shared list of choices.
    static const QStringList& fillstyles();
    Qt::BrushStyle qtStyle() const;
};

class FillStyleExtended : public ChoiceSwitch {
    ORLIX_SETTING_TYPE(FillStyleExtended, "fill-style-ext")
    FillStyleExtended(const QString& name, const Value& def, const QString& descr = QString(),
                      const QString& usertext = QString(), bool formatting = false,
                      bool hidden = false);
    static const QStringList& fillstyles();
};

class LineStyle : public Choice {
    ORLIX_SETTING_TYPE(LineStyle, "line-style")
    LineStyle(const QString& name, const Value& def, const QString& descr = QString(),
              const QString& usertext = QString(), bool formatting = false, bool hidden = false);
    static const QStringList& linestyles();
    // Qt pen style and, for custom styles, the dash pattern.
    static std::pair<Qt::PenStyle, QVector<qreal>> qtStyle(const QString& name);
    // Forwards the stored text to the static overload.
    std::pair<Qt::PenStyle, QVector<qreal>> qtStyle() const { return qtStyle(get().toStr()); }
};

class Marker : public Choice {
    ORLIX_SETTING_TYPE(Marker, "marker")
    Marker(const QString& name, const Value& def, const QString& descr = QString(),
           const QString& usertext = QString(), bool formatting = false, bool hidden = false);
};

class Arrow : public Choice {
    ORLIX_SETTING_TYPE(Arrow, "arrow")
    Arrow(const QString& name, const Value& def, const QString& descr = QString(),
          const QString& usertext = QString(), bool formatting = false, bool hidden = false);
};

class ErrorStyle : public Choice {
    ORLIX_SETTING_TYPE(ErrorStyle, "errorbar-style")
    ErrorStyle(const QString& name, const Value& def, const QString& descr = QString(),
               const QString& usertext = QString(), bool formatting = false, bool hidden = false);
    static const QStringList& errorstyles();
};

// Declares a whole Choice subclass that has only the common constructor; ORLIX_SETTING_TYPE at the
// top of the body leaves that constructor public.
#define ORLIX_FIXED_CHOICE(cls, tag)                                                          \
    class cls : public Choice {                                                                \
        ORLIX_SETTING_TYPE(cls, tag)                                                           \
        cls(const QString& name, const Value& def, const QString& descr = QString(),           \
            const QString& usertext = QString(), bool formatting = false, bool hidden = false); \
    };

ORLIX_FIXED_CHOICE(AlignHorz, "align-horz")
ORLIX_FIXED_CHOICE(AlignVert, "align-vert")
ORLIX_FIXED_CHOICE(AlignHorzWManual, "align-horz-+manual")
ORLIX_FIXED_CHOICE(AlignVertWManual, "align-vert-+manual")

class RotateInterval : public Choice {
    // Reports the plain "choice" tag, not one of its own.
    ORLIX_SETTING_TYPE(RotateInterval, "choice")
    RotateInterval(const QString& name, const Value& def, const QString& descr = QString(),
                   const QString& usertext = QString(), bool formatting = false,
                   bool hidden = false);
    Value normalize(const Value& v) const override;
};

class Axis : public Str {
    ORLIX_SETTING_TYPE(Axis, "axis")
    Axis(const QString& name, const Value& def, const QString& direction,
         const QString& descr = QString(), const QString& usertext = QString(),
         bool formatting = false, bool hidden = false);
    // Stored as given to the constructor.
    QString direction; // "horizontal", "vertical" or "both"
};

class WidgetChoice : public Str {
    ORLIX_SETTING_TYPE(WidgetChoice, "widget-choice")
    WidgetChoice(const QString& name, const Value& def, const QStringList& widgettypes,
                 const QString& descr = QString(), const QString& usertext = QString(),
                 bool formatting = false, bool hidden = false);
    // Candidates by name, the shallower one winning on clashes.
    std::vector<std::pair<QString, WidgetNode*>> getWidgetList() const;
    // A lookup over the candidates that getWidgetList gathers.
    WidgetNode* findWidget() const;
    QStringList widgettypes;
};

class LineSet : public Setting {
    ORLIX_SETTING_TYPE(LineSet, "line-multi")
    using Setting::Setting;
    Value normalize(const Value& v) const override;
    // The pen of the entry at row (cycling); no pen for an empty set or a
    // hidden entry.
    QPen makePen(const PaintScale& scale, int row) const;
};

class FillSet : public Setting {
    ORLIX_SETTING_TYPE(FillSet, "fill-multi")
    using Setting::Setting;
    Value normalize(const Value& v) const override;
    // The extended brush of the entry at row (cycling); hidden when empty.
    ExtendedBrush returnBrushExtended(const PaintScale& scale, int row) const;
};

class Filename : public Str {
    ORLIX_SETTING_TYPE(Filename, "filename")
    using Str::Str;
    // ImageFilename and SVGFilename below inherit this normalize and differ only in tag.
    Value normalize(const Value& v) const override;
};

class ImageFilename : public Filename {
    ORLIX_SETTING_TYPE(ImageFilename, "filename-image")
    using Filename::Filename;
};

class SVGFilename : public Filename {
    ORLIX_SETTING_TYPE(SVGFilename, "filename-svg")
    using Filename::Filename;
};

class FontFamily : public Str {
    ORLIX_SETTING_TYPE(FontFamily, "font-family")
    using Str::Str;
};

class FontStyle : public Str {
    ORLIX_SETTING_TYPE(FontStyle, "font-style")
    FontStyle(const QString& name, const Value& def, const QString& familysetnname,
              const QString& descr = QString(), const QString& usertext = QString(),
              bool formatting = false, bool hidden = false);
    QString familysetnname;
};

class Colormap : public Str {
    // Shares the "str" tag with Str, so only the class distinguishes it.
    ORLIX_SETTING_TYPE(Colormap, "str")
    using Str::Str;
};

class AxisBound : public FloatOrAuto {
    ORLIX_SETTING_TYPE(AxisBound, "axis-bound")
    using FloatOrAuto::FloatOrAuto;
    // Dates as date-time text while the enclosing group's mode is "datetime".
    QString toUIText() const override;
    Value fromUIText(const QString& text) const override;

private:
    // Private: only the two overrides above consult the enclosing group's mode.
    bool isDateMode() const;
};

// Marker and arrow-end names offered to users, in their display order.
const QStringList& markerCodes();
// References to lists that keep their order, for building choice lists.
const QStringList& arrowCodes();

} // namespace setting
