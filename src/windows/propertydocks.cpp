#include "windows/propertydocks.h"

#include "document/document.h"
#include "document/widget.h"
#include "qtwidgets/propertylist.h"

#include <QScrollArea>

#include <algorithm>
#include <set>

using namespace qtwidgets;

SelectionDock::SelectionDock(Document* doc, const QString& title, const QString& objectname,
                             QWidget* parent)
    : QDockWidget(title, parent), doc_(doc) {
    setObjectName(objectname);
    // connected before any row of the views, so that a stale selection is
    // dropped before the rows would look at it
    connect(doc_, &Document::signalModified, this, [this] { documentChanged(); });
    connect(doc_, &Document::sigWiped, this, [this] { setWidgets({}); });
}

void SelectionDock::setWidgets(const std::vector<Widget*>& widgets) {
    widgets_ = widgets;
    proxy_ = makeSelectionProxy(doc_, widgets_);
    rebuild();
}

void SelectionDock::documentChanged() {
    if (!proxy_ || proxy_->alive())
        return;
    // widgets moved, were renamed or went away: keep those still in the
    // document, telling them by address only, since the others are gone
    std::vector<Widget*> all;
    doc_->basewidget()->buildFlatWidgetList(all);
    const std::set<Widget*> present(all.begin(), all.end());
    std::vector<Widget*> found;
    for (Widget* w : widgets_)
        if (present.count(w))
            found.push_back(w);
    setWidgets(found);
}

// ---------------------------------------------------------------- properties

PropertiesDock::PropertiesDock(Document* doc, QWidget* parent)
    : SelectionDock(doc, tr("Properties - Orlix"), QStringLiteral("orlixpropertiesdock"), parent),
      scroll_(new QScrollArea(this)), list_(new PropertyList(doc, false, false)) {
    scroll_->setWidgetResizable(true);
    scroll_->setWidget(list_);
    setWidget(scroll_);
}

void PropertiesDock::rebuild() {
    list_->setActionRunner(runner_);
    list_->updateProperties(proxy_);
}

// ---------------------------------------------------------------- formatting

FormatDock::FormatDock(Document* doc, QWidget* parent)
    : SelectionDock(doc, tr("Formatting - Orlix"), QStringLiteral("orlixformattingdock"), parent) {
    setWidget(new QWidget(this));
}

void FormatDock::rebuild() {
    QWidget* old = widget();
    if (tabs_) {
        tabindex_ = tabs_->currentIndex();
        tabs_->detach();
        tabs_ = nullptr;
    }
    QWidget* next = nullptr;
    if (proxy_) {
        tabs_ = new TabbedFormatting(proxy_, runner_, this);
        if (tabs_->count() > 0)
            tabs_->setCurrentIndex(std::clamp(tabindex_, 0, tabs_->count() - 1));
        next = tabs_;
    } else {
        next = new QWidget(this);
    }
    setWidget(next);
    next->show();
    if (old) {
        // it may be inside a signal of one of its own controls
        old->hide();
        old->deleteLater();
    }
}
