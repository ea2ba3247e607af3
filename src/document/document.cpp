/*
 * Keeps a document's datasets by name, its widget tree and its undo and redo history, and turns
 * changes into a change count and the modified signal. Changes normally arrive as operations:
 * applyOperation runs an operation's do_ inside a DocSuspend, then files it in the open batch or
 * in the undo list. Suspensions nest; only the outermost one, when it ends, compares the change
 * count with the value stored when it began, and then counts a change and signals modified once.
 * Paths are resolved by walking widgets and settings by name, with absolute widget paths cached
 * until Widget reports departures.
 */
#include "document/document.h"
#include "document/constructionhook.h"

#include "datasets/datasetbase.h"
#include "utils/colors.h"
#include "document/evaluate.h"
#include "document/operation.h"
#include "setting/settingtypes.h"

using namespace setting;
#include "utils/dates.h"
#include "utils/numformat.h"
#include "document/painthelper.h"
#include "document/root.h"
#include "utils/colors.h"
#include "utils/translate.h"

#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace {

constexpr const TrContext& tr = trctx::Document;

} // namespace

// Pairs suspendUpdates with enableUpdates for a scope, so updates are enabled again even when the
// scope is left by an exception.
DocSuspend::DocSuspend(Document& doc) : doc_(doc) {
    doc_.suspendUpdates();
}

DocSuspend::~DocSuspend() {
    doc_.enableUpdates();
}

namespace {
// A function-local static, so the hook exists before any Document is built; it stays empty until
// setDocumentConstructionHook is called.
std::function<void(Document*)>& constructionHook() {
    static std::function<void(Document*)> hook;
    return hook;
}
} // namespace

Document::Document(QObject* parent)
    : QObject(parent), locale(QLocale::system()), evaluate_(new Evaluate(this)) {
    // History and contents start empty; the hook runs last, on a complete document.
    clearHistory();
    wipe();
    if (const auto& hook = constructionHook()) hook(this);
}

void setDocumentConstructionHook(std::function<void(Document*)> hook) {
    constructionHook() = std::move(hook);
}

Document::~Document() = default;

void Document::wipe() {
    data_.clear();
    // The new root replaces the whole widget tree, and its stylesheet follows the current
    // compatibility level.
    basewidget_ = WidgetFactory::instance().makeRoot(this);
    static_cast<Root*>(basewidget_.get())->makeStylesheet(compatlevel_);
    setModified(false);
    filename.clear();
    evaluate_->wipe();
    Q_EMIT sigWiped();
}

void Document::clearHistory() {
    historyundo_.clear();
    historyredo_.clear();
    historybatch_.clear();
}

void Document::makeDefaultDoc(const QString& mode) {
    static const QStringList modes{"graph", "polar", "ternary", "graph3d"};
    if (!modes.contains(mode))
        throw std::invalid_argument("Invalid default document mode");
    // A negative level selects the newest compatibility level.
    setCompatLevel(-1);
    auto& f = WidgetFactory::instance();
    Widget* page = f.makeWidget(QStringLiteral("page"), basewidget(), this);
    if (mode == QLatin1String("graph3d")) {
        Widget* scene = f.makeWidget(QStringLiteral("scene3d"), page, this);
        f.makeWidget(QStringLiteral("graph3d"), scene, this);
    } else {
        f.makeWidget(mode, page, this);
    }
    // Signals modified and then unmodified, each call counting a change; the change count is then
    // set back to 0.
    setModified(true);
    setModified(false);
    changeset_ = 0;
    evaluate_->setSecurity(true);
}

void Document::setCompatLevel(int level) {
    // A negative level means the newest; a level above it is refused before anything changes.
    if (level < 0)
        level = maxcompatlevel;
    if (level > maxcompatlevel)
        throw std::invalid_argument(
            tr("Compatibility level greater than supported by this Orlix version").toStdString());
    compatlevel_ = level;
    static_cast<Root*>(basewidget_.get())->makeStylesheet(level);
}

// ---------------------------------------------------------------- history

Operation* Document::applyOperation(std::unique_ptr<Operation> op, bool redoing) {
    // When do_ throws, the operation is not recorded and is destroyed along with the unique_ptr.
    runOperation(*op);
    return recordOperation(std::move(op), redoing);
}

void Document::runOperation(Operation& op) {
    // While the scope is open setModified emits nothing; closing it signals modified once if the
    // change count moved.
    DocSuspend scope(*this);
    const quint64 before = changeset_;
    const bool wasmodified = modified_;
    // evaluations inside the operation must not reuse what was cached before it
    countChange();
    try {
        op.do_(*this);
    } catch (...) {
        // an operation that fails leaves the document as it was, so it is no
        // change: the scope closes without notifying and nothing looks modified
        changeset_ = before;
        modified_ = wasmodified;
        throw;
    }
}

// Returns a raw pointer to the operation, which the history or the batch now owns.
Operation* Document::recordOperation(std::unique_ptr<Operation> op, bool redoing) {
    Operation* raw = op.get();
    if (!historybatch_.empty()) {
        // part of the operation that opened the batch, which settles the
        // history once it has succeeded as a whole
        historybatch_.back()->addOperation(std::move(op));
        return raw;
    }
    historyundo_.push_back(std::move(op));
    // The oldest operations are dropped first once the undo list is longer than historyLimit.
    while (historyundo_.size() > std::size_t(historyLimit))
        historyundo_.erase(historyundo_.begin());
    // A new operation makes the redo list stale; a redo keeps the rest of it.
    if (!redoing)
        historyredo_.clear();
    return raw;
}

void Document::undoOperation() {
    if (historyundo_.empty())
        throw std::logic_error("Nothing to undo");
    // Taken off the list before undo runs, and put back if undo throws.
    std::unique_ptr<Operation> op = std::move(historyundo_.back());
    historyundo_.pop_back();
    {
        DocSuspend scope(*this);
        try {
            op->undo(*this);
        } catch (...) {
            historyundo_.push_back(std::move(op));
            // A failed undo may have changed part of the document, so the count moves and cached
            // evaluations are not reused.
            countChange();
            throw;
        }
        // Counting inside the scope makes the change count differ from the one DocSuspend stored,
        // so closing the scope marks the document modified.
        countChange();
    }
    historyredo_.push_back(std::move(op));
}

Operation* Document::redoOperation() {
    if (historyredo_.empty())
        throw std::logic_error("Nothing to redo");
    std::unique_ptr<Operation> op = std::move(historyredo_.back());
    historyredo_.pop_back();
    try {
        // Runs do_ again through runOperation, so a redo is counted and signalled as the first run
        // was.
        runOperation(*op);
    } catch (...) {
        // a redo that fails stays where it was, to be tried again
        historyredo_.push_back(std::move(op));
        throw;
    }
    return recordOperation(std::move(op), true);
}

void Document::batchHistory(OperationMultiple* batch) {
    // A non-null batch becomes the innermost and receives the operations recorded after it; null
    // closes the innermost, and a close with none open is ignored.
    if (batch)
        historybatch_.push_back(batch);
    else if (!historybatch_.empty())
        historybatch_.pop_back();
}

// ---------------------------------------------------------------- changes

void Document::suspendUpdates() {
    // Each suspension stores the change count at its start.
    suspendupdates_.push_back(changeset_);
}

void Document::enableUpdates() {
    if (suspendupdates_.empty())
        return;
    const quint64 before = suspendupdates_.back();
    suspendupdates_.pop_back();
    // Only the outermost enable reports. Example: suspended at count 5 twice, an operation counts
    // to 7; the inner enable pops and does nothing, the outer pops 5, sees 7 and counts a change
    // and signals modified.
    if (suspendupdates_.empty() && changeset_ != before) {
        countChange();
        setModified(true);
    }
}

void Document::setModified(bool flag) {
    // Every call counts a change, whatever the flag; the signal waits while updates are suspended.
    modified_ = flag;
    countChange();
    if (suspendupdates_.empty())
        Q_EMIT signalModified(flag);
}

void Document::log(const QString& message) {
    Q_EMIT sigLog(message);
}

QStringList Document::formatValsWithDatatypeToText(const std::vector<double>& values,
                                                   const QString& datatype) const {
    QStringList out;
    // Numbers use the document's locale; any datatype other than "numeric" or "date" throws.
    if (datatype == QLatin1String("numeric")) {
        for (double v : values)
            out << formatNumber(v, QStringLiteral("%Vg"), locale);
    } else if (datatype == QLatin1String("date")) {
        for (double v : values)
            out << dateFloatToString(v);
    } else {
        throw DocumentError("Invalid data type");
    }
    return out;
}

Colors* Document::colors() const {
    return evaluate_->colors();
}

QColor Document::lookupColor(const QString& name) const {
    return evaluate_->colors()->get(name);
}

QColor Document::defaultColor(const QString& name) {
    return Colors::fixedColor(name);
}

double Document::evaluateToFloat(const QString& text) const {
    return evaluate_->evaluateToFloat(text);
}

std::shared_ptr<DatasetBase> Document::evalDatasetExpression(const QString& expr,
                                                             const QString& datatype,
                                                             int dimensions) {
    // Dataset references in the expression default to their "data" column.
    return evaluate_->evalDatasetExpression(expr, QStringLiteral("data"), datatype, dimensions);
}

// ---------------------------------------------------------------- datasets

void Document::setData(const QString& name, std::shared_ptr<DatasetBase> ds) {
    // The dataset learns its owner, and any dataset already under the name is replaced.
    ds->owner = this;
    data_[name] = std::move(ds);
    setModified();
}

void Document::deleteData(const QString& name) {
    auto it = data_.find(name);
    if (it == data_.end())
        throw DocumentError(QString("No dataset named '" + name + "'").toStdString());
    data_.erase(it);
    setModified();
}

void Document::modifiedData(const DatasetBase* ds) {
    // datasetName throws DocumentError when the dataset is not stored in this document, so only
    // its own datasets can mark it modified.
    datasetName(ds); // must be one of ours
    setModified();
}

void Document::renameDataset(const QString& oldname, const QString& newname) {
    auto it = data_.find(oldname);
    if (it == data_.end())
        throw DocumentError(QString("No dataset named '" + oldname + "'").toStdString());
    auto ds = it->second;
    data_.erase(it);
    // A dataset already under newname is replaced; callers that must not lose it check first.
    data_[newname] = std::move(ds);
    setModified();
}

// getData throws for an unknown name; findData below returns null instead.
std::shared_ptr<DatasetBase> Document::getData(const QString& name) const {
    auto it = data_.find(name);
    if (it == data_.end())
        throw DocumentError(QString("No dataset named '" + name + "'").toStdString());
    return it->second;
}

std::shared_ptr<DatasetBase> Document::findData(const QString& name) const {
    auto it = data_.find(name);
    return it == data_.end() ? nullptr : it->second;
}

// Searches every entry and returns the first name stored with this very object.
QString Document::datasetName(const DatasetBase* ds) const {
    for (const auto& kv : data_)
        if (kv.second.get() == ds)
            return kv.first;
    throw DocumentError("Cannot find dataset");
}

QStringList Document::datasetNames() const {
    QStringList out;
    for (const auto& kv : data_)
        out << kv.first;
    return out;
}

QStringList Document::datasetTags() const {
    // Each tag appears once however many datasets carry it; the list comes back sorted.
    QSet<QString> tags;
    for (const auto& kv : data_)
        tags.unite(kv.second->tags);
    QStringList out(tags.begin(), tags.end());
    out.sort();
    return out;
}

// ---------------------------------------------------------------- pages

int Document::getNumberPages() const {
    return basewidget_->childCount();
}

Widget* Document::getPage(int n) const {
    return static_cast<Root*>(basewidget_.get())->getPage(n);
}

std::vector<int> Document::getVisiblePages() const {
    std::vector<int> out;
    for (int i = 0; i < basewidget_->childCount(); ++i) {
        // A page with no "hide" setting counts as visible.
        Node* hide = basewidget_->child(i)->settings->find(QStringLiteral("hide"));
        if (!hide || !static_cast<Setting*>(hide)->get().toBool())
            out.push_back(i);
    }
    return out;
}

void Document::paintTo(PaintHelper& helper, int page) {
    // Only a Root draws; finishDrawing is called on the helper either way.
    if (auto* root = dynamic_cast<Root*>(basewidget_.get())) root->draw(helper, page);
    helper.finishDrawing();
}

QSizeF Document::pageSize(int pagenum, std::optional<double> dpi, double scaling,
                          bool integer) const {
    // an invalid index falls back to the root's size
    Widget* page = pagenum >= 0 && pagenum < getNumberPages() ? getPage(pagenum) : nullptr;
    return widgetSize(page ? page : basewidget_.get(), dpi, scaling, integer);
}

QSizeF Document::docSize(std::optional<double> dpi, double scaling, bool integer) const {
    return widgetSize(basewidget_.get(), dpi, scaling, integer);
}

QSizeF Document::widgetSize(Widget* widget, std::optional<double> dpi, double scaling,
                            bool integer) const {
    // Without a given resolution, the logical vertical DPI of a 1 by 1 pixmap is used.
    double dpiy;
    if (dpi) {
        dpiy = *dpi;
    } else {
        QPixmap pix(1, 1);
        dpiy = pix.logicalDpiY();
    }
    PaintScale scale;
    // 72 points to the inch, so 96 DPI gives about 1.333 pixels per point.
    scale.pixperpt = dpiy / 72.0;
    scale.maxdim = 1.0; // a 1 by 1 paint helper
    auto dist = [&](const char* name) {
        return static_cast<Distance*>(widget->settings->setting(QLatin1String(name)))
            ->convert(scale);
    };
    double w = dist("width") * scaling;
    double h = dist("height") * scaling;
    // Truncation toward zero: 100.9 by 50.2 becomes 100 by 50.
    if (integer) {
        w = std::trunc(w);
        h = std::trunc(h);
    }
    return QSizeF(w, h);
}

// ---------------------------------------------------------------- paths

Node* Document::resolvePath(Node* fromobj, const QString& path) const {
    // A null start object makes every path absolute. Relative paths and paths with dotted parts
    // are walked part by part and never cached.
    const bool absolute = path.startsWith(QLatin1Char('/')) || !fromobj;
    // "." and ".." (and names that start with a dot) take the walk below
    if (!absolute || path.startsWith(QLatin1Char('.')) || path.contains(QLatin1String("/.")))
        return walkPath(absolute ? basewidget_.get() : fromobj, path, 0);

    // When Widget::departuresAnywhere no longer returns the value the cache was filled at, every
    // cached entry is dropped.
    if (widgetPathsStamp_ != Widget::departuresAnywhere()) {
        widgetPaths_.clear();
        widgetPathsStamp_ = Widget::departuresAnywhere();
    }
    // Normalised to one leading slash and no trailing slash: "page1/graph1/" becomes
    // "/page1/graph1".
    QString full = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    while (full.size() > 1 && full.endsWith(QLatin1Char('/')))
        full.chop(1);
    // start from the widget itself or its parent when found before
    Node* start = basewidget_.get();
    int from = 0;
    int cut = int(full.size());
    // Tries the full path, then the path up to its last slash. Example: "/page1/graph1/x" misses,
    // "/page1/graph1" hits, and the walk starts at that widget from the character after "graph1".
    for (int tries = 0; tries < 2 && cut > 1; ++tries) {
        if (Widget* const* hit = widgetPaths_.find(full.left(cut))) {
            start = *hit;
            from = cut;
            break;
        }
        cut = int(full.lastIndexOf(QLatin1Char('/'), cut - 1));
    }
    Node* found = walkPath(start, full, from);
    // Only widgets are cached, under the normalised full path.
    if (found->iswidget()) widgetPaths_.insert(full, static_cast<Widget*>(found));
    return found;
}

// Walks the parts of path from its character `from` on, starting at obj.
Node* Document::walkPath(Node* obj, const QString& path, int from) const {
    const QStringView all(path);
    // The loop also runs at pos equal to the length, so a trailing slash gives an empty part,
    // which is skipped.
    for (int pos = from; pos <= int(all.size());) {
        int end = int(path.indexOf(QLatin1Char('/'), pos));
        if (end < 0) end = int(all.size());
        const QStringView part = all.mid(pos, end - pos);
        pos = end + 1;
        // ".." climbs to the parent and fails at the top of the tree; empty and "." parts stay
        // put.
        if (part == QLatin1String("..")) {
            Node* p = obj->parentNode();
            if (!p)
                throw DocumentError("Base graph has no parent");
            obj = p;
        } else if (part == QLatin1String(".") || part.isEmpty()) {
            continue;
        } else if (obj->iswidget() || obj->issettings()) {
            const QString name = part.toString();
            Node* next = obj->pathChild(name);
            if (!next)
                throw DocumentError(QString((obj->iswidget() ? "Widget has no child "
                                                             : "Settings has no child ") +
                                            name)
                                        .toStdString());
            obj = next;
        } else {
            throw DocumentError("Item has no children");
        }
    }
    return obj;
}

Widget* Document::resolveWidgetPath(Node* fromobj, const QString& path) const {
    // resolvePath either returns a node or throws, so n is never null here.
    Node* n = resolvePath(fromobj, path);
    if (!n->iswidget())
        throw DocumentError("Not path to widget");
    return static_cast<Widget*>(n);
}

Setting* Document::resolveSettingPath(Node* fromobj, const QString& path) const {
    Node* n = resolvePath(fromobj, path);
    if (!n->issetting())
        throw DocumentError("Not path to setting");
    return static_cast<Setting*>(n);
}

void Document::walkNodes(const NodeVisitor& tocall, Node* root,
                         const QStringList& nodetypes) const {
    // The node types only choose which nodes are reported; the walk visits every node below the
    // root either way.
    const bool wantW = nodetypes.contains(QLatin1String("widget"));
    const bool wantG = nodetypes.contains(QLatin1String("settings"));
    const bool wantS = nodetypes.contains(QLatin1String("setting"));

    std::function<void(const QString&, Node*)> visit = [&](const QString& path, Node* node) {
        switch (node->nodeKind()) {
        case Node::Kind::Widget: {
            if (wantW)
                tocall(path, node);
            auto* w = static_cast<Widget*>(node);
            // Under the root path "/" children get "/name" rather than "//name".
            const QString prefix = path == QLatin1String("/") ? QString() : path;
            for (const auto& c : w->childList())
                visit(prefix + QLatin1Char('/') + c->name, c.get());
            // A widget's settings are visited after its child widgets, under the widget's own
            // path.
            visit(path, w->settings.get());
            break;
        }
        case Node::Kind::Settings: {
            if (wantG)
                tocall(path, node);
            auto* g = static_cast<Settings*>(node);
            QStringList names = g->getNames();
            // Settings are visited in sorted name order, so the walk is the same each time.
            names.sort();
            const QString prefix = path == QLatin1String("/") ? QString() : path;
            for (const auto& n : names)
                visit(prefix + QLatin1Char('/') + n, g->find(n));
            break;
        }
        case Node::Kind::Setting:
            if (wantS)
                tocall(path, node);
            break;
        }
    };
    Node* start = root ? root : basewidget_.get();
    QString startpath;
    // A start that is neither a widget nor a setting, such as a settings group, is reported under
    // the path "/".
    if (start->iswidget())
        startpath = static_cast<Widget*>(start)->path();
    else if (start->issetting())
        startpath = static_cast<Setting*>(start)->path();
    else
        startpath = QStringLiteral("/");
    visit(startpath, start);
}
