// The setting value types: each validates, normalises and shows its values.
#pragma once

#include "setting/setting.h"

#include <QStringList>

#include <limits>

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
    Str(const QString& name, const Value& def, const QString& descr = QString(),
        const QString& usertext = QString(), bool formatting = false, bool hidden = false);
    Value normalize(const Value& v) const override;
    QString toUIText() const override;
    Value fromUIText(const QString& text) const override;
};

class Bool : public Setting {
    ORLIX_SETTING_TYPE(Bool, "bool")
    Bool(const QString& name, const Value& def, const QString& descr = QString(),
         const QString& usertext = QString(), bool formatting = false, bool hidden = false);
    Value normalize(const Value& v) const override;
    QString toUIText() const override;
    Value fromUIText(const QString& text) const override;
};

class Int : public Setting {
    ORLIX_SETTING_TYPE(Int, "int")
    Int(const QString& name, const Value& def, const QString& descr = QString(),
        const QString& usertext = QString(), bool formatting = false, bool hidden = false,
        qint64 minval = -1000000, qint64 maxval = 1000000);
    Value normalize(const Value& v) const override;
    QString toUIText() const override;
    Value fromUIText(const QString& text) const override;
    qint64 minval, maxval;
};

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
    Distance(const QString& name, const Value& def, const QString& descr = QString(),
             const QString& usertext = QString(), bool formatting = false, bool hidden = false);
    Value normalize(const Value& v) const override;
    QString toUIText() const override;
    Value fromUIText(const QString& text) const override;

    // Pixels for the current value.
    double convert(const PaintScale& scale) const;
    double convertPts(const PaintScale& scale) const;
    // The pixel length expressed in the unit of the current value.
    QString convertInverse(double pixels, const PaintScale& scale) const;

    static bool isDist(const QString& text);
    // Throws std::invalid_argument "Cannot convert distance in form '%s'".
    static double convertDistance(const PaintScale& scale, const QString& text);
};

class DistancePt : public Distance {
    ORLIX_SETTING_TYPE(DistancePt, "distance")
    using Distance::Distance;
};

class DistancePhysical : public Distance {
    ORLIX_SETTING_TYPE(DistancePhysical, "distance")
    using Distance::Distance;
    Value fromUIText(const QString& text) const override;
};
