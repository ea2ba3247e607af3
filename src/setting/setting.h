// Setting: a named, typed value with a default, or a reference to another
// setting. Value types derive from it and override normalisation and text.
#pragma once

#include "setting/node.h"
#include "utils/value.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

class Settings;
class Setting;
struct SettingListeners;

// A listener added with Setting::setOnModified. Disconnecting it, by hand or
// by destroying the connection, also removes what was forwarded to reference
// targets for it. Safe to outlive the setting and the targets: the owner of
// the callback keeps the connection and lets it go before it goes itself.
class [[nodiscard]] SettingConnection {
public:
    SettingConnection() = default;
    SettingConnection(SettingConnection&& o) noexcept;
    SettingConnection& operator=(SettingConnection&& o) noexcept;
    SettingConnection(const SettingConnection&) = delete;
    SettingConnection& operator=(const SettingConnection&) = delete;
    ~SettingConnection();

    void disconnect();
    // Whether the listener is still registered with a living setting.
    bool connected() const;

private:
    friend class Setting;
    SettingConnection(std::weak_ptr<SettingListeners> listeners, int id)
        : listeners_(std::move(listeners)), id_(id) {}
    std::weak_ptr<SettingListeners> listeners_;
    int id_ = 0;
};

// A value or text that a setting does not accept.
class InvalidType : public std::invalid_argument {
public:
    explicit InvalidType(const QString& msg = QString())
        : std::invalid_argument(msg.toStdString()), msg_(msg) {}
    const QString& message() const { return msg_; }

private:
    QString msg_;
};

// Scale for turning distances into drawing pixels: what the paint helper
// of a page knows about its device.
struct PaintScale {
    double pixperpt = 1.0; // vertical dots per inch / 72
    double maxdim = 1.0;   // larger page dimension in pixels
};

class ReferenceBase {
public:
    // A path that does not lead to a setting.
    class ResolveException : public std::invalid_argument {
    public:
        using std::invalid_argument::invalid_argument;
    };

    virtual ~ReferenceBase() = default;
    // The path text, or a list of path texts.
    virtual Value value() const = 0;
    virtual QStringList getPaths() const = 0;
    virtual Setting* resolve(const Setting* from) const = 0;
    virtual std::shared_ptr<ReferenceBase> clone() const = 0;
};

class Reference : public ReferenceBase {
public:
    explicit Reference(const QString& path);
    // One shared object per absolute path (stylesheet links are made for
    // every setting of every widget); a fresh one for relative paths.
    static std::shared_ptr<Reference> shared(const QString& path);
    Value value() const override { return Value(path_); }
    QStringList getPaths() const override { return {path_}; }
    Setting* resolve(const Setting* from) const override;
    std::shared_ptr<ReferenceBase> clone() const override;
    const QString& path() const { return path_; }

    // Resolve a path from a setting without caching.
    // `top`, when given, is the top of the tree `from` is in, for absolute
    // paths, so that many lookups from deep in a tree climb it only once.
    static Setting* resolvePath(const Setting* from, const QStringList& parts,
                                Node* top = nullptr);

private:
    QString path_;
    QStringList parts_;
    bool cacheable_;
    mutable Setting* resolved_ = nullptr;
    mutable const Node* resolvedRoot_ = nullptr;
    mutable quint64 resolvedGeneration_ = 0;
};

class ReferenceMultiple : public ReferenceBase {
public:
    explicit ReferenceMultiple(const QStringList& paths);
    Value value() const override { return Value::strings(paths_); }
    QStringList getPaths() const override { return paths_; }
    Setting* resolve(const Setting* from) const override;
    std::shared_ptr<ReferenceBase> clone() const override;

private:
    QStringList paths_;
    std::vector<Reference> refs_;
};

using ReferencePtr = std::shared_ptr<ReferenceBase>;

class Setting : public Node {
public:
    Setting(const QString& name, const Value& defaultValue, const QString& descr = QString(),
            const QString& usertext = QString(), bool formatting = false, bool hidden = false);
    ~Setting() override;

    Kind nodeKind() const override { return Kind::Setting; }
    QString nodeName() const override { return name; }
    Node* parentNode() const override;
    Node* pathChild(const QString&) const override { return nullptr; }

    virtual QString typeName() const { return QStringLiteral("setting"); }

    // A new setting of the same type, parameters, value and default.
    std::unique_ptr<Setting> copy() const;

    virtual Value get() const;
    Value val() const { return get(); }
    virtual void set(const Value& v);
    void set(const ReferencePtr& ref);
    void setSilent(const Value& v);
    bool isReference() const { return bool(ref_); }
    const ReferencePtr& getReference() const;

    QString getStylesheetLink() const;
    void linkToStylesheet();
    bool isDefaultLink() const;

    QString path() const;

    virtual QString toUIText() const;
    virtual Value fromUIText(const QString& text) const;
    virtual Value normalize(const Value& v) const;

    virtual QString saveText(bool saveall, const QString& rootname = QString()) const;

    using Callback = std::function<void()>;
    // Call fn on every set, and on every change of the targets of the
    // reference the setting holds (following chains). The listener moves with
    // the reference: a new reference or a plain value drops it from the old
    // targets. It lasts as long as the returned connection.
    SettingConnection setOnModified(Callback fn);

    void newDefault(const Value& v);
    void newDefault(const ReferencePtr& ref);
    virtual bool isDefault() const;
    bool defaultIsReference() const { return bool(defaultRef_); }
    const Value& defaultValue() const { return default_; }
    const ReferencePtr& defaultReference() const { return defaultRef_; }

    // The document of the owning widget, or null.
    SettingContext* context() const;
    // The owning widget, or null.
    WidgetNode* getWidget() const;

    // Bring the stored default and value into normal form. Groups call this
    // when the setting is added, once the type is fully constructed.
    void normalizeStored();

    // Evaluate text as an expression of the document, for numeric types.
    double safeEvalHelper(const QString& text) const;

    // Hook for the property editor, supplied by the interface layer.
    using ControlFactory = std::function<void*(Setting*)>;

    // fields
    bool readonly = false;
    Settings* parent = nullptr;
    QString name;
    QString descr;
    QString usertext;
    bool formatting = false;
    bool hidden = false;

protected:
    // Copies everything but the listeners; used by cloneEmpty.
    Setting(const Setting& o);
    Setting& operator=(const Setting&) = delete;
    // Types with parameters copy them here.
    virtual std::unique_ptr<Setting> cloneEmpty() const;
    void emitModified();

private:
    SettingConnection addListener(Callback fn, int depth);
    // Register listener id with the current reference targets.
    void forwardListener(int id);
    // After ref_ changed: listeners leave the old targets for the new ones.
    void repointListeners();

    Value default_;
    ReferencePtr defaultRef_;
    Value value_;
    ReferencePtr ref_;
    // shared so that connections can tell whether the setting still lives
    std::shared_ptr<SettingListeners> listeners_;
};

// Keeps old setting names working by forwarding to another setting.
class SettingBackwardCompat : public Setting {
public:
    using Translate = std::function<Value(const Value&)>;
    SettingBackwardCompat(const QString& name, const QString& relpath, const Value& defaultValue,
                          Translate translate = {});
    QString typeName() const override { return QStringLiteral("backward-compat"); }

    Setting* target() const;
    Value get() const override;
    void set(const Value& v) override;
    bool isDefault() const override;
    QString saveText(bool, const QString& = QString()) const override { return QString(); }
    Value normalize(const Value& v) const override;
    QString toUIText() const override;
    Value fromUIText(const QString& text) const override;

    const QString relpath;

protected:
    std::unique_ptr<Setting> cloneEmpty() const override;

private:
    Translate translate_;
};

// Incremented whenever settings groups go away, so cached reference targets
// are looked up again.
quint64 settingsGeneration();
void bumpSettingsGeneration();
