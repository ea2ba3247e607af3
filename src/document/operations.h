// The operations that change settings and widgets. Each keeps paths, not
// objects, so undo and redo work after the objects it first saw are gone.
#pragma once

#include "document/operation.h"
#include "setting/setting.h"
#include "utils/value.h"

#include <memory>
#include <optional>
#include <vector>

class Widget;
class Node;

// Sets one setting, found by path, to a plain value or a reference; do_ saves whichever form the
// setting held before.
class OperationSettingSet : public Operation {
public:
    // The value may be a plain value or, with ref set, a reference.
    OperationSettingSet(const QString& settingpath, const Value& value);
    OperationSettingSet(const QString& settingpath, ReferencePtr ref);
    OperationSettingSet(const Setting* setting, const Value& value);
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;

private:
    QString path_;
    Value value_;
    // Non-null selects setting the reference; value_ is then not used.
    ReferencePtr ref_;
    Value oldvalue_;
    // Set only when the setting held a reference before do_; otherwise oldvalue_ holds its
    // previous value.
    ReferencePtr oldref_;
};

// Copies one setting's value to the same setting of every widget of that setting's widget type
// below root, limited to widgets named widgetname when it is given, and to maxlevels levels
// (negative means no limit).
class OperationSettingPropagate : public Operation {
public:
    OperationSettingPropagate(const Setting* setting, const QString& widgetname = QString(),
                              const Widget* root = nullptr, int maxlevels = -1);
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;

private:
    Value value_;
    // Names from a widget's settings root down to the setting, used to find the same setting in
    // each target.
    QStringList groupchain_;
    QString widgettype_;
    QString widgetname_;
    QString rootpath_;
    int maxlevels_;
    // Path and previous value of each setting changed by the last do_, in the order set.
    std::vector<std::pair<QString, Value>> restore_;
};

class OperationWidgetRename : public Operation {
public:
    OperationWidgetRename(const QString& widgetpath, const QString& newname);
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;

private:
    QString path_, newname_, oldname_, newpath_;
};

class OperationWidgetDelete : public Operation {
public:
    explicit OperationWidgetDelete(const QString& widgetpath);
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;

private:
    QString path_, parentpath_;
    int index_ = -1;
    // Owns the removed widget between do_ and undo.
    std::unique_ptr<Widget> widget_;
};

class OperationWidgetsDelete : public Operation {
public:
    explicit OperationWidgetsDelete(const QStringList& widgetpaths);
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;

private:
    QStringList paths_;
    // One removed widget with the parent path and index it had when removed, kept in removal
    // order.
    struct Saved {
        QString parentpath;
        int index;
        std::unique_ptr<Widget> widget;
    };
    std::vector<Saved> saved_;
};

class OperationWidgetMoveUpDown : public Operation {
public:
    OperationWidgetMoveUpDown(const QString& widgetpath, int direction);
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;
    bool moved() const { return moved_; }

private:
    QString path_, newpath_;
    int direction_;
    bool moved_ = false;
};

class OperationWidgetMove : public Operation {
public:
    OperationWidgetMove(const QString& childpath, const QString& newparentpath, int newindex);
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;

private:
    // oldname_ is empty unless do_ renamed the widget to avoid a clash in the new parent.
    QString childpath_, newparentpath_, oldparentpath_, newpath_, oldname_;
    // oldindex_ is the place in the old parent before removal; insertedindex_ the place finally
    // given in the new one.
    int newindex_, oldindex_ = -1, insertedindex_ = -1;
};

class OperationWidgetAdd : public Operation {
public:
    OperationWidgetAdd(const QString& parentpath, const QString& widgettype, bool autoadd = true,
                       const QString& name = QString(), int index = -1,
                       std::vector<std::pair<QString, Value>> settings = {});
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;
    // The widget made by the last do.
    Widget* widget() const { return widget_; }
    const QString& createdName() const { return createdname_; }

private:
    QString parentpath_, type_, name_, createdname_;
    bool autoadd_;
    int index_;
    std::vector<std::pair<QString, Value>> settings_;
    // Not owning, since the parent owns the widget; null after undo or a failed do_.
    Widget* widget_ = nullptr;
};

#include "document/evaluate.h"

// Replaces the custom list of one kind in the document's evaluation context, keeping the previous
// list for undo and for a failed set.
class OperationSetCustom : public Operation {
public:
    OperationSetCustom(const QString& kind, const CustomList& list);
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;

private:
    QString kind_;
    CustomList list_, old_;
};
